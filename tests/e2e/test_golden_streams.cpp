// Streams from an independent writer (tests/golden/) decode to the size and
// SHA-256 recorded with them: through both decoder loops, in spans and rooms
// of every size, and through the decode routine as the programs run it. The
// project's own test writer codes with the decoder's own models, so a fault in
// adaptation or code lengths would round-trip through it unseen; here it shows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "decode_drivers.h"
#include "lzd_coro.h"
#include "routine_driver.h"
#include "sha256.h"
#include "test_files.h"

namespace {

const std::string golden_dir = STREAM_GOLDEN_DIR;

struct golden_stream {
  std::string file;
  u32 dict_log2 = 0;
  u64 size = 0;
  std::string sha256;
};

std::vector<golden_stream> read_manifest() {
  const bytes raw = read_file(golden_dir + "/manifest.json");
  const nlohmann::json list = nlohmann::json::parse(raw.begin(), raw.end());
  std::vector<golden_stream> entries;
  for (const nlohmann::json& entry : list) {
    golden_stream g;
    g.file = entry.at("file").get<std::string>();
    g.dict_log2 = entry.at("dict_log2").get<u32>();
    g.size = entry.at("size").get<u64>();
    g.sha256 = entry.at("sha256").get<std::string>();
    entries.push_back(g);
  }
  return entries;
}

const std::vector<golden_stream>& manifest() {
  static const std::vector<golden_stream> entries = read_manifest();
  return entries;
}

bytes stream_of(const golden_stream& g) { return read_file(golden_dir + "/" + g.file); }

TEST(Sha256, KnownDigests) {
  const std::string million(1000000, 'a');
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      // Lengths at the edges of the padding: one block or two.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const u8* data = reinterpret_cast<const u8*>(c.input.data());
    EXPECT_EQ(sha256_hex(data, c.input.size()), c.digest) << c.input.size();
    // Fed in parts of varying size, across block boundaries.
    sha256 h;
    std::size_t at = 0;
    for (std::size_t part = 1; at < c.input.size(); part = part % 97 + 1) {
      std::size_t n = std::min(part, c.input.size() - at);
      h.update(data + at, n);
      at += n;
    }
    EXPECT_EQ(h.hex_digest(), c.digest) << c.input.size();
  }
}

TEST(GoldenStreams, ManifestListsReadableFiles) {
  ASSERT_FALSE(manifest().empty());
  for (const golden_stream& g : manifest()) {
    EXPECT_TRUE(file_exists(golden_dir + "/" + g.file)) << g.file;
    EXPECT_GE(g.dict_log2, 15u) << g.file;
    EXPECT_LE(g.dict_log2, 28u) << g.file;
    EXPECT_EQ(g.sha256.size(), 64u) << g.file;
  }
}

struct decode_case {
  u64 span;  // input bytes per call (the rest when fewer are left)
  u64 room;  // output room per call; with direct output the buffer, 0 for the stream's size
  u32 flags;
};

constexpr u64 whole = ~u64(0);

void expect_decodes(const golden_stream& g, const bytes& stream, const decode_case& c) {
  SCOPED_TRACE(g.file + " span " + std::to_string(c.span) + " room " + std::to_string(c.room) + " flags " +
               std::to_string(c.flags));
  const bool direct = c.flags & decoder_flag_direct_output;
  decoder_ptr d = open_decoder(g.dict_log2, c.flags);
  ASSERT_NE(d, nullptr);
  decode_run run = run_decoder(d, stream, c.span, direct && c.room == 0 ? g.size : c.room);
  EXPECT_EQ(run.status, decode_finished);
  EXPECT_FALSE(run.reported_early);
  EXPECT_EQ(run.consumed, stream.size());
  EXPECT_EQ(run.out_total, g.size);
  ASSERT_EQ(run.output.size(), g.size);
  EXPECT_EQ(sha256_hex(run.output.data(), run.output.size()), g.sha256);
}

TEST(GoldenStreams, WindowedLoopInEverySpanAndRoom) {
  const decode_case cases[] = {
      {whole, 1 << 16, 0},
      {whole, 1, 0},
      {1, 1 << 16, decoder_flag_verify_checksum},
      {7, 333, 0},
      {4093, 5, decoder_flag_verify_checksum},
      {65536, 1 << 20, decoder_flag_verify_checksum},
  };
  for (const golden_stream& g : manifest()) {
    const bytes stream = stream_of(g);
    for (const decode_case& c : cases) expect_decodes(g, stream, c);
  }
}

TEST(GoldenStreams, DirectLoopInEverySpan) {
  const u32 direct = decoder_flag_direct_output;
  const decode_case cases[] = {
      {whole, 0, direct | decoder_flag_verify_checksum},
      {1, 0, direct},
      {7, 0, direct | decoder_flag_verify_checksum},
      {4093, 0, direct},
      {whole, 1 << 20, direct},
  };
  for (const golden_stream& g : manifest()) {
    const bytes stream = stream_of(g);
    for (const decode_case& c : cases) expect_decodes(g, stream, c);
  }
}

coro_ctx g_ctx;  // as in the programs: one static context, one arena for the process

TEST(GoldenStreams, DecodeRoutineAsTheUnpackerRunsIt) {
  static bool arena = arena_setup(&g_ctx, 28);  // room for the largest build
  ASSERT_TRUE(arena);
  for (const golden_stream& g : manifest()) {
    const bytes stream = stream_of(g);
    for (std::size_t step : {std::size_t(1000), std::size_t(65536)}) {
      g_ctx.dict_log2 = g.dict_log2;
      coro_fresh_run(&g_ctx);
      routine_run r = drive_routine(&g_ctx, stream, step, step + 7);
      EXPECT_EQ(r.last, coro_done) << g.file << " step " << step;
      EXPECT_EQ(g_ctx.out_total, g.size) << g.file;
      ASSERT_EQ(r.out.size(), g.size) << g.file;
      EXPECT_EQ(sha256_hex(r.out.data(), r.out.size()), g.sha256) << g.file;
    }
  }
}

}  // namespace
