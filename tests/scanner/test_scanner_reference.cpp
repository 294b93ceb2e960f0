// The scanner against the plain reference scanner of tests/scanner: the same
// report, plain file, length list and stream files, byte for byte, on
// containers of streams in noise of every kind, with the real decoder and with
// the stand-in one.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reference_scan.h"
#include "scan_args.h"
#include "standin_stream.h"
#include "stream_compressor.h"
#include "test_data.h"
#include "test_files.h"

namespace {

// Records of a tag, a counter and small numbers, with runs of zeros.
bytes records(std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  bytes v;
  u32 counter = rng() % 1000;
  while (v.size() < n) {
    const u8 tag[4] = {'R', 'E', 'C', static_cast<u8>('0' + rng() % 4)};
    v.insert(v.end(), tag, tag + 4);
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(counter >> (8 * i)));
    counter += 1 + rng() % 3;
    for (u32 i = 2 + rng() % 6; i > 0; --i) v.push_back(static_cast<u8>((rng() % 16) * (rng() % 16)));
    for (u32 i = rng() % 8; i > 0; --i) v.push_back(0);
  }
  v.resize(n);
  return v;
}

// Bytes of a few dozen values: windows whose scores lie around the thresholds.
bytes alphabet(std::size_t n, u32 values, u32 seed) {
  std::mt19937 rng(seed);
  bytes v(n);
  for (auto& b : v) b = static_cast<u8>(0x30 + rng() % values);
  return v;
}

// 64 bytes over and over: every window has the counts of the one before.
bytes periodic(std::size_t n, u32 seed) {
  bytes unit = alphabet(64, 50, seed);
  bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = unit[i % 64];
  return v;
}

bytes slice_of(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

bytes compressed(const bytes& data, u32 variant) {
  compress_options o;
  o.fast_adapt = variant % 3 == 1;
  o.polar = variant % 4 == 2;
  o.block_size = 1u << (14 + variant % 4);
  return compress(data, 20, o);
}

// A stream whose middle is damaged: its decode fails after some calls.
bytes damaged(bytes stream, u32 seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = stream.size() / 2; i < stream.size() / 2 + 64; ++i) stream[i] = static_cast<u8>(rng());
  return stream;
}

struct program_outputs {
  run_result run;
  scan_outputs files;
};

struct ScannerReference : ::testing::Test {
  temp_dir dir;
  std::string in = dir.file("in.bin"), plain = dir.file("plain.bin"), list = dir.file("list.bin");
  std::string prefix = dir.file("s_");

  program_outputs run(const std::string& program, std::vector<std::string> args, const bytes& input) {
    write_file(in, input);
    for (u32 k = 0;; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.raw", k);
      if (std::remove((prefix + name).c_str()) != 0) break;
    }
    program_outputs r;
    r.run = run_program(program, args);
    r.files.report = r.run.out;
    r.files.plain = read_file(plain);
    r.files.list = read_file(list);
    for (u32 k = 0;; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.raw", k);
      if (!file_exists(prefix + name)) break;
      r.files.streams.push_back(read_file(prefix + name));
    }
    return r;
  }

  static void expect_same(const program_outputs& got, const scan_outputs& want) {
    EXPECT_EQ(got.run.exit_code, 0) << got.run.err;
    EXPECT_EQ(got.files.report, want.report);
    EXPECT_TRUE(got.files.plain == want.plain) << "plain file: " << got.files.plain.size() << " bytes, expected "
                                               << want.plain.size();
    EXPECT_TRUE(got.files.list == want.list) << "length list";
    ASSERT_EQ(got.files.streams.size(), want.streams.size());
    for (std::size_t k = 0; k < want.streams.size(); ++k)
      EXPECT_TRUE(got.files.streams[k] == want.streams[k]) << "stream file " << k;
  }

  // The program streamscan20 with the options, against the reference.
  void compare_real(const bytes& input, const std::vector<std::string>& options) {
    std::vector<std::string> args = {in, plain, list, prefix};
    args.insert(args.end(), options.begin(), options.end());
    reference_settings s;
    for (std::size_t i = 0; i < 3 && i < options.size(); ++i)
      s.blk_minsize[i] = parse_size_arg(options[i].c_str());
    if (options.size() > 3) s.blk_minsize[3] = parse_entropy_arg(options[3].c_str());
    expect_same(run("streamscan20", args, input), reference_scan(input, s));
  }

  // The scanner with the real decoder and the plain-stretch limit, against the reference.
  void compare_limited(const bytes& input, u32 limit, const std::vector<std::string>& options) {
    std::vector<std::string> args = {std::to_string(limit), in, plain, list, prefix};
    args.insert(args.end(), options.begin(), options.end());
    reference_settings s;
    s.plain_stretch_max = limit;
    for (std::size_t i = 0; i < 3 && i < options.size(); ++i)
      s.blk_minsize[i] = parse_size_arg(options[i].c_str());
    if (options.size() > 3) s.blk_minsize[3] = parse_entropy_arg(options[3].c_str());
    expect_same(run(SCANNER_LIMITED, args, input), reference_scan(input, s));
  }

  // The stand-in scanner with the plain-stretch limit, against the reference.
  void compare_standin(const bytes& input, u32 limit) {
    reference_settings s;
    s.routine = standin_task;
    s.plain_stretch_max = limit;
    expect_same(run(SCANNER_STANDIN, {std::to_string(limit), in, plain, list, prefix}, input),
                reference_scan(input, s));
  }
};

// Streams in low-entropy noise of every kind, long enough for the input to move
// in its buffer many times; a little random noise, where every position is a trial.
TEST_F(ScannerReference, RealStreamsInNoise) {
  bytes a = compressed(text_bytes(300000, 1), 0);
  bytes b = compressed(records(200000, 2), 1);
  bytes c = compressed(cat({text_bytes(50000, 3), random_bytes(20000, 4)}), 2);
  bytes d = compressed(records(150000, 5), 3);
  bytes input = cat({text_bytes(700000, 10), a, bytes(300000, 0), records(400000, 11), b, alphabet(200000, 40, 12),
                     damaged(c, 13), periodic(150000, 14), random_bytes(30000, 15), alphabet(100000, 56, 16), d,
                     text_bytes(0x10000 - 1234, 17), c, bytes(5000, 0xFF), a, text_bytes(300000, 18),
                     slice_of(d, d.size() / 3)});
  struct row {
    const char* what;
    std::vector<std::string> options;
  };
  const std::vector<row> rows = {
      {"defaults", {}},
      {"a lower screen and acceptance threshold", {"1", "512", "3", "7.2"}},
      {"a higher screen threshold", {"1", "4096", "3", "7.9"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    compare_real(input, r.options);
  }
}

// Streams after long plain stretches that the screen passes over a block at a
// time, their starts swept around the points where the layout moves (every
// 64 KB of plain bytes) and past the moves of the bytes in memory; then a stream
// longer than the 2 MB the input is buffered in, followed over many refills.
TEST_F(ScannerReference, StreamsAfterLongPlainStretches) {
  bytes s = compressed(text_bytes(30000, 40), 2);
  bytes input;
  for (u32 k = 0; k < 24; ++k) {
    std::size_t n = 0x10000 * (1 + k % 3) - s.size() % 0x10000 + (k % 7) * 61 - 180;
    bytes filler = k % 4 == 3 ? records(n, 41 + k) : text_bytes(n, 41 + k);
    input = cat({input, filler, s});
  }
  bytes big = compressed(cat({text_bytes(1500000, 50), random_bytes(2300000, 51)}), 3);
  input = cat({input, text_bytes(900000, 52), big, bytes(70000, 0)});
  compare_real(input, {});
  compare_real(input, {"1", "4096", "3", "7.2"});
}

// Every position passes the screen: a trial everywhere, or the early verdict
// in its place wherever a trial that decodes nothing cannot be accepted; with
// an acceptance threshold of 0 such a trial is accepted, and every trial runs.
TEST_F(ScannerReference, EveryPositionTried) {
  bytes s = compressed(text_bytes(20000, 20), 1);
  const bytes input = cat({text_bytes(3000, 21), s, bytes(500, 7), random_bytes(20000, 22), s});
  for (const char* accept : {"4096", "1"}) {
    SCOPED_TRACE(accept);
    compare_real(input, {"1", accept, "3", "0"});
  }
  compare_real(cat({random_bytes(3000, 23), s, random_bytes(100, 24)}), {"1", "0", "3", "0"});
}

// Where nearly every position passes the screen, runs of positions that the
// early verdict rejects, trials between them and positions that fail, each
// run stopped by the layout's moves, by plain stretches cut by a limit, and by
// the end of the input; with screen thresholds at which random windows now
// pass and now fail, and an acceptance threshold at which trials are accepted.
TEST_F(ScannerReference, HopelessRunsAtEveryLimit) {
  bytes s = compressed(text_bytes(20000, 60), 2);
  const bytes input = cat({random_bytes(150000, 61), s, random_bytes(90000, 62), alphabet(3000, 60, 63),
                           random_bytes(70000, 64), slice_of(s, s.size() / 2)});
  struct row {
    u32 limit;
    std::vector<std::string> options;
  };
  const std::vector<row> rows = {
      {0xFFFFFFFF, {}},
      {0xFFFFFFFF, {"1", "4096", "3", "7.9"}},
      {0xFFFFFFFF, {"1", "1", "3", "7.6"}},
      {70000, {"1", "4096", "3", "7.85"}},
      {1000, {}},
      {64, {"1", "4096", "3", "7.95"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.limit) + (r.options.empty() ? "" : " " + r.options[1] + " " + r.options[3]));
    compare_limited(input, r.limit, r.options);
  }
  // Limits that leave a run no room, or one position, on an input short enough
  // for the empty stream files that cut every stretch.
  const bytes small = cat({random_bytes(3000, 65), slice_of(s, 900)});
  for (u32 limit : {1u, 2u}) {
    SCOPED_TRACE(limit);
    compare_limited(small, limit, {});
  }
}

// The stand-in streams: followed over many calls, cut off, failing on the way, or
// consuming nothing, between plain stretches cut by a small limit.
TEST_F(ScannerReference, StandinStreamsInNoise) {
  auto st = [](u32 total, u32 step, u32 out, u32 fail = 0, u32 present = 0, u32 seed = 1) {
    return make_standin_stream({total, step, out, fail}, present ? present : total, seed);
  };
  bytes input = cat({text_bytes(500000, 30), st(3000000, 100000, 5000, 0, 0, 2), records(300000, 31),
                     st(50000, 1000, 4096, 7, 0, 3), bytes(0x10000, 0), st(300, 0xFFFFFFFF, 5000, 0, 0, 4),
                     st(600, 0xFFFFFFFF, 4095, 0, 0, 5), periodic(900000, 32), st(3000, 0, 5000, 2, 3000, 6),
                     text_bytes(1500000, 33), st(0x7FFFFFFF, 65537, 9999, 0, 400000, 7)});
  for (u32 limit : {0xFFFFFFFFu, 70000u, 1000u}) {
    SCOPED_TRACE(limit);
    compare_standin(input, limit);
  }
}

}  // namespace
