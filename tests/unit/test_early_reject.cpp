// The early verdict on a stream start beside the trial it spares: the decode
// routine through the resumable decode call, as the scanner starts a trial
// (all input from the position, a 256 KB output span). Wherever the verdict
// calls a position hopeless, the trial's first call must fail or place no byte,
// so that no trial asked for a byte or more is accepted; on random bytes it
// must call most positions hopeless, or it spares nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzd_coro.h"
#include "lzd_early_reject.h"
#include "stream_compressor.h"
#include "stream_generator.h"
#include "test_data.h"

namespace {

enum : u32 {
  sink_size = 0x40000,
  arena_log2 = 24,    // the largest window tried beside a trial
  // More bytes than any verdict reads: 38 bits to the first decision, seven
  // literals of 8 bits, ten decisions that renormalise by at most 64 bits in
  // all, a match's symbol, long length, huge length and distance of at most 62,
  // and a top-up that wants more than four bytes left.
  verdict_bytes = 34,
};

coro_ctx g_ctx;
alignas(4096) u8 g_sink[sink_size];

// One arena for the whole process; its hooks are installed only while trials run.
bool arena_ready() {
  static const bool ready = [] {
    const mem_hooks_scope keep(mem_realloc_hook, mem_size_hook, mem_hook_context);
    return arena_setup(&g_ctx, arena_log2);
  }();
  return ready;
}

struct first_call {
  coro_code code;
  u64 out_total;
  // What no driver that asks for a byte or more accepts.
  bool rejected() const { return code == coro_failed || (out_total == 0 && code != coro_output_full); }
};

// A trial's first call, as the scanner makes it; the run is then dropped.
first_call run_first_call(const u8* p, const u8* end, u32 dict_log2) {
  g_ctx.dict_log2 = dict_log2;
  coro_fresh_run(&g_ctx);
  g_ctx.inpos = g_ctx.inbeg = const_cast<u8*>(p);
  g_ctx.inend = const_cast<u8*>(end);
  g_ctx.outpos = g_ctx.outbeg = g_sink;
  g_ctx.outend = g_sink + sink_size;
  const coro_code code = coro_call(&g_ctx, decode_task);
  g_ctx.state = 0;
  return {code, g_ctx.out_total};
}

struct tally {
  u64 positions = 0;
  u64 hopeless = 0;
  u64 rejected = 0;  // trials whose first call failed or placed no byte
  u64 decoding = 0;  // the others
  void add(const tally& o) {
    positions += o.positions;
    hopeless += o.hopeless;
    rejected += o.rejected;
    decoding += o.decoding;
  }
};

// The verdict beside the trial at one position; false (with a failure) where
// the verdict is wrong.
bool check_position(const u8* p, const u8* end, u32 dict_log2, const std::string& what, u64 pos, tally& t) {
  const bool hopeless = decoder_start_hopeless(p, u64(end - p), dict_log2);
  if (hopeless != decoder_start_hopeless_read(p, u64(end - p), dict_log2)) {
    ADD_FAILURE() << what << ", window 2^" << dict_log2 << ": the inline verdict differs from the reads at position "
                  << pos << " of " << (end - p) + pos;
    return false;
  }
  const first_call c = run_first_call(p, end, dict_log2);
  ++t.positions;
  t.hopeless += hopeless;
  t.rejected += c.rejected();
  t.decoding += !c.rejected();
  if (hopeless && !c.rejected()) {
    ADD_FAILURE() << what << ", window 2^" << dict_log2 << ": hopeless at position " << pos << " of "
                  << (end - p) + pos << ", but the trial's first call ends with code " << c.code << " after "
                  << c.out_total << " bytes";
    return false;
  }
  return true;
}

tally check_every_position(const bytes& input, u32 dict_log2, const std::string& what) {
  tally t;
  EXPECT_TRUE(arena_ready());
  if (!arena_ready()) return t;
  const mem_hooks_scope hooks = arena_hooks_scope(&g_ctx);
  const u8* const end = input.data() + input.size();
  for (u64 pos = 0; pos < input.size(); ++pos)
    if (!check_position(input.data() + pos, end, dict_log2, what, pos, t)) break;
  return t;
}

// The start of a stream cut at every length up to some way past what a verdict
// reads, and whole: every cut beside its trial at its first byte. A verdict once
// made stands for every longer cut, and the whole stream's is made within
// verdict_bytes.
void check_every_cut(const bytes& stream, u32 dict_log2, const std::string& what) {
  const bool whole = decoder_start_hopeless(stream.data(), stream.size(), dict_log2);
  bool made = false;
  const u64 longest = std::min<u64>(stream.size(), 4 * verdict_bytes);
  for (u64 n = 0; n <= longest; ++n) {
    const bool hopeless = decoder_start_hopeless(stream.data(), n, dict_log2);
    if (hopeless != decoder_start_hopeless_read(stream.data(), n, dict_log2))
      ADD_FAILURE() << what << ": the inline verdict differs from the reads when cut at " << n << " bytes";
    if (made && !hopeless) ADD_FAILURE() << what << ": hopeless when cut at " << n - 1 << " bytes, not at " << n;
    if (hopeless && !whole) ADD_FAILURE() << what << ": hopeless when cut at " << n << " bytes, not whole";
    if (n == verdict_bytes && hopeless != whole) ADD_FAILURE() << what << ": no verdict within " << n << " bytes";
    made = hopeless;
  }
  if (dict_log2 > arena_log2 || !arena_ready()) return;
  const mem_hooks_scope hooks = arena_hooks_scope(&g_ctx);
  tally t;
  for (u64 n = 1; n <= longest; ++n)
    if (!check_position(stream.data(), stream.data() + n, dict_log2, what + " cut", 0, t)) return;
  check_position(stream.data(), stream.data() + stream.size(), dict_log2, what + " whole", 0, t);
}

// Damage of the kinds files show, some eight places in all, anywhere in the
// stream: flipped bits, bytes dropped, bytes inserted, runs of foreign bytes in
// place of the stream's.
bytes damaged(const bytes& stream, test_random& rnd) {
  bytes out;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const u32 roll = rnd.below(u32(stream.size()));
    if (roll == 0) continue;
    if (roll == 1) out.push_back(u8(rnd.below(256)));
    if (roll == 2) {
      const std::size_t n = std::min<std::size_t>(rnd.range(1, 64), stream.size() - i);
      for (std::size_t k = 0; k < n; ++k) out.push_back(u8(rnd.below(256)));
      i += n - 1;
      continue;
    }
    out.push_back(roll < 8 ? u8(stream[i] ^ (1u << rnd.below(8))) : stream[i]);
  }
  return out;
}

// ------------------------------------------------------------ the first block, case by case

struct start_case {
  const char* what;
  bool hopeless;
  std::vector<stream_event> events;  // after the option bits
};

// Each case is followed by enough to decode: literals in a coded block, then
// the end block; a stream that the case ends is followed by bytes of no stream.
bytes start_stream(const start_case& c, u32 dict_log2, u32 options) {
  stream_script s;
  s.dict_log2 = dict_log2;
  s.events.push_back({stream_op::option_bits, options >> 1, options & 1});
  bool open = false;
  for (const stream_event& e : c.events) {
    s.events.push_back(e);
    if (e.op == stream_op::coded_block || e.op == stream_op::end_of_block) open = e.op == stream_op::coded_block;
  }
  if (c.events.back().op != stream_op::end_block) {
    if (!open) s.events.push_back({stream_op::coded_block, 0});
    for (u32 i = 0; i < 40; ++i) s.events.push_back({stream_op::literal, 'a' + i % 7});
    s.events.push_back({stream_op::end_of_block});
    s.events.push_back({stream_op::end_block});
  }
  bytes stream = build_stream(s).stream;
  stream.insert(stream.end(), 40, 0xA5);
  return stream;
}

TEST(EarlyReject, FirstBlockOfEveryKind) {
  using op = stream_op;
  auto ev = [](op o, u32 a = 0, u32 b = 0, u32 c = 0) { return stream_event(o, a, b, c); };
  stream_event stored(op::stored_block);
  stored.data = bytes(300, 0x5A);
  const std::vector<start_case> cases = {
      {"stored block", true, {stored}},
      {"end block", true, {ev(op::end_block)}},
      {"sync block, wrong marker", true, {ev(op::sync_block, 0, 0)}},
      {"sync block, wrong marker, full flush", true, {ev(op::sync_block, 2, 0)}},
      {"sync block", false, {ev(op::sync_block, 1, 1)}},
      {"sync block, full flush, then a stored block", false, {ev(op::sync_block, 2, 1), stored}},
      {"literal", false, {ev(op::coded_block, 0), ev(op::literal, 'x')}},
      {"literal, then a match", false, {ev(op::coded_block, 2), ev(op::literal, 0), ev(op::match, 5, 1)}},
      {"full match", true, {ev(op::coded_block, 0), ev(op::match, 2, 1)}},
      {"full match, long and far", true, {ev(op::coded_block, 3), ev(op::match, 300, 20000)}},
      {"full match, huge", true, {ev(op::coded_block, 1), ev(op::match, 70000, 3)}},
      {"full match in slot 29", true, {ev(op::coded_block, 0), ev(op::match_in_slot, 9, 29, 0)}},
      {"repeat at rep0", true, {ev(op::coded_block, 0), ev(op::repeat, 0, 4)}},
      {"repeat at rep1", true, {ev(op::coded_block, 1), ev(op::repeat, 1, 2)}},
      {"repeat at rep2", true, {ev(op::coded_block, 2), ev(op::repeat, 2, 258)}},
      {"repeat at rep3", true, {ev(op::coded_block, 0), ev(op::repeat, 3, 9)}},
      {"single-byte repeat", true, {ev(op::coded_block, 0), ev(op::single_byte_repeat)}},
      {"literal, then a match of distance 2", true, {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::match, 4, 2)}},
      {"literal of the first context, then a match of distance 2",
       true,
       {ev(op::coded_block, 2), ev(op::literal, 3), ev(op::match, 2, 2)}},
      {"literal, then a long match far back",
       true,
       {ev(op::coded_block, 1), ev(op::literal, 'q'), ev(op::match, 300, 20000)}},
      {"literal, then a huge match", true, {ev(op::coded_block, 3), ev(op::literal, 0x41), ev(op::match, 70000, 3)}},
      {"literal, then a match in slot 29",
       true,
       {ev(op::coded_block, 0), ev(op::literal, 0xFF), ev(op::match_in_slot, 9, 29, 0)}},
      {"three literals, then a match just beyond them",
       true,
       {ev(op::coded_block, 0), ev(op::literal, 'a'), ev(op::literal, 'b'), ev(op::literal, 'c'), ev(op::match, 3, 5)}},
      {"three literals, then a match within them",
       false,
       {ev(op::coded_block, 0), ev(op::literal, 'a'), ev(op::literal, 'b'), ev(op::literal, 'c'), ev(op::match, 3, 3)}},
      {"four literals, then a match whose slot's distances may lie within them",
       false,
       {ev(op::coded_block, 1), ev(op::literal, 'a'), ev(op::literal, 'b'), ev(op::literal, 'c'), ev(op::literal, 'd'),
        ev(op::match, 2, 5)}},
      {"literals of the first context, one decision probability thrice",
       true,
       {ev(op::coded_block, 0), ev(op::literal, 3), ev(op::literal, 1), ev(op::literal, 0), ev(op::match, 2, 300)}},
      {"two equal literals, then a far match",
       true,
       {ev(op::coded_block, 2), ev(op::literal, 'z'), ev(op::literal, 'z'), ev(op::match, 20, 30000)}},
      {"seven literals, then a far match",
       true,
       {ev(op::coded_block, 0), ev(op::literal, 1), ev(op::literal, 2), ev(op::literal, 3), ev(op::literal, 4),
        ev(op::literal, 5), ev(op::literal, 6), ev(op::literal, 7), ev(op::match, 70000, 100)}},
      {"eight literals, then a far match",
       false,
       {ev(op::coded_block, 0), ev(op::literal, 1), ev(op::literal, 2), ev(op::literal, 3), ev(op::literal, 4),
        ev(op::literal, 5), ev(op::literal, 6), ev(op::literal, 7), ev(op::literal, 8), ev(op::match, 9, 100)}},
      {"two literals, then a repeat", false, {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::literal, 'r'),
                                              ev(op::repeat, 1, 4)}},
      {"literal, then a repeat", false, {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::repeat, 0, 4)}},
      {"literal, then a repeat at rep3", false, {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::repeat, 3, 2)}},
      {"literal, then a single-byte repeat",
       false,
       {ev(op::coded_block, 2), ev(op::literal, 'q'), ev(op::single_byte_repeat)}},
      {"literal, then a reset", false, {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::reset_distances)}},
      {"literal, then the end of the block, then a match",
       false,
       {ev(op::coded_block, 0), ev(op::literal, 'q'), ev(op::end_of_block), ev(op::coded_block, 0),
        ev(op::match, 2, 2)}},
      {"reset of the distances", false, {ev(op::coded_block, 0), ev(op::reset_distances)}},
      {"reset, then a match", false, {ev(op::coded_block, 0), ev(op::reset_distances), ev(op::match, 2, 1)}},
      {"empty coded block", false, {ev(op::coded_block, 2), ev(op::end_of_block)}},
      {"empty coded block, then a match",
       false,
       {ev(op::coded_block, 0), ev(op::end_of_block), ev(op::coded_block, 0), ev(op::match, 2, 1)}},
  };
  // The match alphabet of each window: from 234 symbols to 522, whose two first
  // symbols take a longer code than most.
  for (u32 dict_log2 : {15u, 16u, 20u, 24u, 28u, 29u}) {
    for (u32 options = 0; options < 4; ++options) {
      for (const start_case& c : cases) {
        const std::string what = std::string(c.what) + ", window 2^" + std::to_string(dict_log2) + ", options " +
                                 std::to_string(options);
        const bytes stream = start_stream(c, dict_log2, options);
        EXPECT_EQ(decoder_start_hopeless(stream.data(), stream.size(), dict_log2), c.hopeless) << what;
        check_every_cut(stream, dict_log2, what);
      }
    }
  }
}

TEST(EarlyReject, RefusedWindowIsUndecided) {
  // An end block, followed by bytes of no stream: short of and past what the
  // inline verdict decides on.
  const u8 end_block[16] = {0x30, 0, 0, 0, 1, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  for (u64 size : {u64(8), u64(sizeof end_block)}) {
    for (u32 dict_log2 : {0u, 14u, 30u, 31u, 32u, 0xFFFFFFFFu})
      EXPECT_FALSE(decoder_start_hopeless(end_block, size, dict_log2)) << dict_log2 << ", " << size << " bytes";
    EXPECT_TRUE(decoder_start_hopeless(end_block, size, 15)) << size << " bytes";
    EXPECT_TRUE(decoder_start_hopeless(end_block, size, 29)) << size << " bytes";
  }
  EXPECT_FALSE(decoder_start_hopeless(end_block, 0, 15));
}

// The inline verdict's own edges: a coded block's start value at and around the
// bounds of its first two decisions, and sync markers one bit from the right one,
// each beside the reads and the trial, with tails that lead the trial on.
TEST(EarlyReject, InlineEdges) {
  ASSERT_TRUE(arena_ready());
  const mem_hooks_scope hooks = arena_hooks_scope(&g_ctx);
  tally t;
  const bytes tail = random_bytes(200, 7);
  auto check = [&](bytes start, u32 dict_log2, const std::string& what) {
    start.insert(start.end(), tail.begin(), tail.end());
    for (u64 n = 1; n <= early_inline_bytes + 2; ++n)
      check_position(start.data(), start.data() + n, dict_log2, what + " cut", 0, t);
    check_position(start.data(), start.data() + start.size(), dict_log2, what, 0, t);
  };
  const u32 bounds[] = {early_literal_below, early_repeat_from};
  for (u32 options = 0; options < 4; ++options) {
    for (u32 bound : bounds) {
      for (u32 value = bound - 3; value != bound + 3; ++value) {
        for (u32 low : {0x00u, 0x05u, 0x0Au, 0x0Fu}) {  // the reset mode and the first bits of what follows
          const bytes start = {u8(options << 6 | 0x10 | value >> 28), u8(value >> 20), u8(value >> 12), u8(value >> 4),
                               u8((value & 0xF) << 4 | low)};
          for (u32 dict_log2 : {15u, 20u, 24u})
            check(start, dict_log2, "start value " + std::to_string(value) + ", low bits " + std::to_string(low));
        }
      }
    }
    for (u32 bit = 0; bit <= 32; ++bit) {
      u32 marker = 0x0000FFFF;
      if (bit < 32) marker ^= u32(1) << bit;
      const bytes start = {u8(options << 6 | bit % 16), u8(marker >> 24), u8(marker >> 16), u8(marker >> 8),
                           u8(marker)};
      check(start, 20, "sync marker " + std::to_string(marker));
    }
    // The right marker's bytes after a block of every other kind.
    for (u32 kind = 1; kind < 4; ++kind)
      for (u32 low : {0x0u, 0x7u, 0xFu})
        check({u8(options << 6 | kind << 4 | low), 0x00, 0x00, 0xFF, 0xFF}, 20,
              "a sync marker's bytes after kind " + std::to_string(kind));
  }
  // A first match's symbol, every pattern of the bits it can be read from, with
  // the match model's start code of every window.
  for (u32 dict_log2 = 15; dict_log2 <= 29; ++dict_log2) {
    u32 open = 0;
    for (u32 bits = 0; bits < 1024; ++bits) {
      const u32 value = 0x9ABCDEF1 + bits * 0x10001;  // a match, not a repeat
      bytes start = {u8(0x10 | value >> 28), u8(value >> 20), u8(value >> 12), u8(value >> 4),
                     u8((value & 0xF) << 4 | (bits % 4) << 2 | bits >> 8), u8(bits)};
      const std::string what = "first symbol bits " + std::to_string(bits);
      if (dict_log2 <= arena_log2 && bits % 4 == 0) {
        check(start, dict_log2, what);
        continue;
      }
      start.insert(start.end(), tail.begin(), tail.end());
      const bool hopeless = decoder_start_hopeless(start.data(), start.size(), dict_log2);
      EXPECT_EQ(hopeless, decoder_start_hopeless_read(start.data(), start.size(), dict_log2)) << what;
      open += !hopeless;
    }
    EXPECT_GT(open, 0u) << dict_log2;
  }
  EXPECT_GT(t.hopeless, 0u);
  EXPECT_GT(t.decoding, 0u);
}

// ------------------------------------------------------------ every position beside its trial

TEST(EarlyReject, RandomBytes) {
  tally all;
  for (u32 dict_log2 : {15u, 16u, 20u, 24u}) {
    const tally t = check_every_position(random_bytes(64 * 1024, dict_log2), dict_log2, "random bytes");
    all.add(t);
  }
  // Seven trials in eight there place no byte, and the verdict spares them;
  // of the others, half begin with literals that the next event reaches
  // beyond, and fail too.
  EXPECT_GT(all.hopeless, all.positions * 92 / 100);
  EXPECT_GT(all.rejected, all.positions * 99 / 100);
  EXPECT_GT(all.decoding, 0u);
}

TEST(EarlyReject, GoldenStreams) {
  // An independent writer's streams: text and binary data with every reset mode,
  // sync and stored blocks, and random runs of every event. The window is in the name.
  tally all;
  for (const char* kind : {"c", "r"}) {
    for (u32 dict_log2 : {15u, 16u, 20u, 24u}) {
      for (const char* bits : {"00", "01", "10", "11"}) {
        const std::string name = std::string(kind) + std::to_string(dict_log2) + "_" + bits + ".lz";
        bytes stream = read_file(std::string(STREAM_GOLDEN_DIR) + "/" + name);
        ASSERT_FALSE(stream.empty()) << name;
        check_every_cut(stream, dict_log2, name);
        all.add(check_every_position(stream, dict_log2, name));
      }
    }
  }
  EXPECT_GT(all.decoding, 32u);
  EXPECT_GT(all.hopeless, all.positions / 2);
}

TEST(EarlyReject, CompressedData) {
  // The tests' compressor with every option bit, reset modes, sync blocks and
  // stored blocks, between stretches of noise and of text.
  tally all;
  for (u32 round = 0; round < 8; ++round) {
    const u32 dict_log2 = round % 2 == 0 ? 16 : 20;
    compress_options o;
    o.fast_adapt = round & 1;
    o.polar = (round >> 1) & 1;
    o.block_size = 8192u << (round % 3);
    o.block_reset_mode = round % 4;
    o.sync_every = round % 3;
    o.sync_reset_mode = round % 3;
    o.stored = round < 4 ? stored_policy::never : round < 6 ? stored_policy::incompressible : stored_policy::always;
    const bytes data = cat({text_bytes(100000, round), random_bytes(20000, round)});
    const bytes stream = compress(data, dict_log2, o);
    check_every_cut(stream, dict_log2, "compressed round " + std::to_string(round));
    const bytes input = cat({random_bytes(3000, 100 + round), stream, text_bytes(2000, round), stream});
    all.add(check_every_position(input, dict_log2, "compressed round " + std::to_string(round)));
  }
  EXPECT_GT(all.decoding, 16u);
}

TEST(EarlyReject, DamagedStreams) {
  // Every event kind, reset mode and block kind, damaged, behind a few bytes of
  // noise so that trials start ahead of, at and inside each stream.
  test_random rnd(31);
  tally all;
  for (u64 seed = 1; all.positions < 256 * 1024 && !HasFailure(); ++seed) {
    generator_options o;
    o.dict_log2 = seed % 3 == 0 ? 15 : seed % 3 == 1 ? 16 : 24;
    o.output_size = 40000;
    const generated_stream g = generate_stream(seed, o);
    const bytes stream = seed % 4 == 0 ? g.stream : damaged(g.stream, rnd);
    check_every_cut(stream, o.dict_log2, "generated stream " + std::to_string(seed));
    all.add(check_every_position(cat({rnd.fill(rnd.range(1, 40)), stream}), o.dict_log2,
                                 "generated stream " + std::to_string(seed)));
  }
  EXPECT_GT(all.decoding, 8u);
}

}  // namespace
