// The scanner on real streams from the test compressor, embedded in other bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode_harness.h"
#include "stream_compressor.h"
#include "test_data.h"
#include "test_files.h"

namespace {

// Bytes that pass the screen nearly everywhere, so every position is a trial.
bytes noise(std::size_t n, u32 seed) { return random_bytes(n, seed); }

// Compressible text-like bytes: words from a small vocabulary.
bytes words(std::size_t n, u32 seed) {
  static const char* vocab[] = {"stream ", "scanner ", "window ", "block ", "match ", "literal ",
                                "length ", "offset ", "plain ",   "file ",  "the ",   "of ",
                                "and ",    "byte ",   "entropy ", "code\n"};
  std::mt19937 rng(seed);
  bytes v;
  while (v.size() < n) {
    const char* w = vocab[rng() % 16];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    // About one word in seven is followed by a random byte, which breaks up the repeats so that
    // the text isn't made of long matches alone.
    if (rng() % 7 == 0) v.push_back(static_cast<u8>(rng()));
  }
  // The last word can run past n, so the tail is cut to give exactly n bytes.
  v.resize(n);
  return v;
}

// Bytes of 16 values at random: about half of them survive compression.
bytes nibbles(std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  bytes v(n);
  for (auto& b : v) b = static_cast<u8>(0x40 + rng() % 16);
  return v;
}

struct embedded {
  std::size_t offset;
  bytes stream;
  bytes data;  // what was compressed into it
};

// Keep dir first: members are initialised in declaration order, and the paths below are built from
// it. Scans within one test share these paths, so a later scan works in a folder that still holds
// the earlier one's files.
struct ScannerStreams : ::testing::Test {
  temp_dir dir;
  std::string in = dir.file("in.bin"), plain = dir.file("plain.bin"), list = dir.file("list.bin");
  std::string prefix = dir.file("s_");

  run_result scan(u32 log, const bytes& input) {
    write_file(in, input);
    return run_program("streamscan" + std::to_string(log), {in, plain, list, prefix});
  }

  std::string stream_name(u32 k) const {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.raw", k);
    return prefix + name;
  }

  // The three outputs give back the input.
  void expect_rebuilds(const bytes& input) {
    // The list holds one little-endian 32-bit count per stream: how many plain bytes come before
    // it, counted from the previous stream. The rebuild takes that many plain bytes, then stream
    // file k, and after the last stream whatever plain bytes remain. A stream after 777 plain
    // bytes has the entry 09 03 00 00.
    bytes p = read_file(plain), l = read_file(list), out;
    ASSERT_EQ(l.size() % 4, 0u);
    std::size_t at = 0;
    for (u32 k = 0; 4 * k < l.size(); ++k) {
      u32 n = u32(l[4 * k]) | u32(l[4 * k + 1]) << 8 | u32(l[4 * k + 2]) << 16 | u32(l[4 * k + 3]) << 24;
      // Guards the iterators below against running past the plain bytes. A failed ASSERT leaves
      // only this helper; the calling test goes on.
      ASSERT_LE(at + n, p.size());
      out.insert(out.end(), p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n));
      at += n;
      bytes s = read_file(stream_name(k));
      out.insert(out.end(), s.begin(), s.end());
    }
    // No stream file may exist beyond those listed. One left by an earlier scan with more streams
    // could trip this too, so scans sharing a folder should find equally many.
    EXPECT_FALSE(file_exists(stream_name(static_cast<u32>(l.size() / 4))));
    out.insert(out.end(), p.begin() + static_cast<long>(at), p.end());
    EXPECT_TRUE(out == input) << "the outputs do not rebuild the input";
  }

  // Stream file k holds the whole stream (and at most the byte read ahead) and unpacks to its data.
  void expect_found(u32 log, u32 k, const embedded& e) {
    bytes s = read_file(stream_name(k));
    // Must stop here when the file is short, since std::equal below reads e.stream.size() bytes
    // from s.
    ASSERT_GE(s.size(), e.stream.size()) << k;
    EXPECT_LE(s.size(), e.stream.size() + 1) << k;
    EXPECT_TRUE(std::equal(e.stream.begin(), e.stream.end(), s.begin())) << k;
    decoder_ptr d = open_decoder(log);
    ASSERT_NE(d, nullptr);
    decode_run run = run_decoder(d, s, 0x10000, 0x10000);
    EXPECT_EQ(run.status, decode_finished) << k;
    EXPECT_TRUE(run.output == e.data) << "stream " << k << " does not unpack to its data";
  }
};

// Start of the scanner's report line for a stream at this offset: 777 gives "beg=00000309 last=0
// type=1 ". That is 27 characters and a terminator, so 32 bytes are enough.
std::string beg_prefix(std::size_t at) {
  char s[32];
  std::snprintf(s, sizeof s, "beg=%08X last=0 type=1 ", static_cast<u32>(at));
  return s;
}

TEST_F(ScannerStreams, StreamsInJunkAreFoundAndUnpack) {
  for (u32 log : {15u, 17u, 20u}) {
    SCOPED_TRACE(log);
    compress_options fast;
    fast.fast_adapt = true;
    fast.polar = true;
    // 100000 bytes overrun the 2^15 window (32768) but fit in those of 2^17 and 2^20, so wrapped
    // and unwrapped windows are both covered.
    std::vector<bytes> data = {words(100000, log), words(30000, log + 1), nibbles(20000, log + 2)};
    std::vector<bytes> streams = {compress(data[0], log), compress(data[1], log, fast), compress(data[2], log)};
    bytes input = junk(3000, 1);
    std::vector<embedded> found;
    for (std::size_t k = 0; k < streams.size(); ++k) {
      // The offset is the input's size before the stream is appended, so this must come before the
      // insert.
      found.push_back({input.size(), streams[k], data[k]});
      input.insert(input.end(), streams[k].begin(), streams[k].end());
      // Noise follows the first stream, so the scanner has to reject many false starts before it
      // reaches the second. The later gaps are 5100 and 10100 bytes of junk.
      bytes gap = k == 0 ? noise(2000, 7) : junk(100 + 5000 * k, static_cast<u32>(k));
      input.insert(input.end(), gap.begin(), gap.end());
    }
    run_result r = scan(log, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Four bytes per stream: a false find in a gap would make the list longer and fail here.
    EXPECT_EQ(read_file(list).size(), 4 * found.size()) << r.out;
    std::size_t at = 0;
    for (u32 k = 0; k < found.size(); ++k) {
      // Each search starts at the previous hit, so the reports must come in file order. After a
      // miss, at is npos and the later searches miss as well.
      at = r.out.find(beg_prefix(found[k].offset), at);
      EXPECT_NE(at, std::string::npos) << r.out;
      expect_found(log, k, found[k]);
    }
    expect_rebuilds(input);
  }
}

// A window larger than the buffer: the decoder wants more input than one call
// gets before it hands anything out, and the stream goes on after the refill.
TEST_F(ScannerStreams, AStreamLongerThanTheBuffer) {
  const u32 log = 22;
  bytes data = nibbles(5000000, 3);
  bytes s = compress(data, log);
  // Keeps the test to its premise: 16 equally likely values carry four bits a byte, so the stream
  // should come to roughly 2.5 million bytes, above this bound of 2097152.
  ASSERT_GT(s.size(), 0x200000u);
  bytes input = junk(777, 1);
  input.insert(input.end(), s.begin(), s.end());
  bytes tail = junk(5000, 2);
  input.insert(input.end(), tail.begin(), tail.end());
  run_result r = scan(log, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The report must directly follow the first line of output, so nothing may be reported from the
  // junk before the stream.
  EXPECT_EQ(r.out.find(beg_prefix(777)), r.out.find('\n') + 1) << r.out;
  EXPECT_NE(r.out.find("end="), std::string::npos) << r.out;
  expect_found(log, 0, {777, s, data});
  expect_rebuilds(input);
}

TEST_F(ScannerStreams, AStreamCutOffByTheEndOfTheInput) {
  const u32 log = 16;
  bytes s = compress(words(200000, 9), log);
  bytes input = junk(1000, 4);
  input.insert(input.end(), s.begin(), s.begin() + static_cast<long>(s.size() / 2));
  run_result r = scan(log, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(beg_prefix(1000)), std::string::npos) << r.out;
  // The end block is never reached, so no end is reported, yet the scan succeeds and the stream
  // file takes everything from offset 1000 to the end of the input.
  EXPECT_EQ(r.out.find("end="), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(stream_name(0)) == bytes(input.begin() + 1000, input.end()));
  EXPECT_TRUE(read_file(plain) == junk(1000, 4));
  expect_rebuilds(input);
}

TEST_F(ScannerStreams, NoiseAloneStaysPlain) {
  bytes input = noise(8000, 11);
  run_result r = scan(18, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compares the whole output: the heading line alone, so a report of any trial fails the test.
  EXPECT_EQ(r.out, "blk_minsize[] = { 99999, 4096, 10, 7.500 }\n");
  EXPECT_TRUE(read_file(plain) == input);
  EXPECT_TRUE(read_file(list).empty());
}

}  // namespace
