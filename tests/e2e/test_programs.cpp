// Each build of the unpacker reads the streams of its own dictionary size, and
// every program reports a failed write instead of losing bytes silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "stream_compressor.h"
#include "test_files.h"

namespace {

bytes sample(std::size_t n, u32 seed) {
  bytes v(n);
  u32 s = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // Runs of a few values with now and then a repeat of earlier bytes: matches near and far.
    v[i] = (s >> 28) < 3 && i > 40000 ? v[i - 40000 + (s >> 20) % 100] : static_cast<u8>("streamtools"[(s >> 16) % 11]);
  }
  return v;
}

TEST(UnpackPrograms, EveryBuildUnpacksItsOwnStreams) {
  temp_dir dir;
  for (u32 log = 15; log <= 28; ++log) {
    SCOPED_TRACE(log);
    // Twice the window for the small builds, so that the window wraps.
    bytes data = sample(log <= 17 ? (std::size_t(2) << log) + 12345 : 150000, log);
    compress_options o;
    o.fast_adapt = log % 2;
    o.polar = log % 3 == 0;
    write_file(dir.file("stream"), compress(data, log, o));
    run_result r = run_program("streamunpack" + std::to_string(log), {"d", dir.file("stream"), dir.file("out")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("out")) == data);
  }
}

TEST(UnpackPrograms, AStreamCutShortFailsAndKeepsWhatWasDecoded) {
  temp_dir dir;
  bytes data = sample(300000, 5);
  bytes stream = compress(data, 16);
  // A third of the stream holds more than one window (2^16 bytes) of output,
  // handed out before the cut; what the zero bytes after the cut decode to may follow.
  write_file(dir.file("cut"), bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 3)));
  run_result r = run_program("streamunpack16", {"d", dir.file("cut"), dir.file("out")});
  EXPECT_EQ(r.exit_code, 4);
  bytes out = read_file(dir.file("out"));
  ASSERT_GE(out.size(), 65536u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 65536, data.begin())) << "the first window is not the data";
}

// /dev/full takes the open and refuses every write.
TEST(FullDisk, EveryProgramReportsIt) {
  const std::string full = failing_file();
  if (full.empty()) GTEST_SKIP() << "no file here that refuses writes";
  temp_dir dir;
  bytes data = sample(200000, 7);
  bytes stream = compress(data, 16);
  write_file(dir.file("stream"), stream);

  run_result unpack = run_program("streamunpack16", {"d", dir.file("stream"), full});
  EXPECT_EQ(unpack.exit_code, 5);
  EXPECT_NE(unpack.err.find(full), std::string::npos) << unpack.err;

  bytes input = stream;
  input.insert(input.begin(), 5000, u8(0x11));
  write_file(dir.file("input"), input);
  std::string prefix = dir.path + "/s_";
  for (int which = 0; which < 3; ++which) {
    std::string plain = which == 0 ? full : dir.file("plain");
    std::string list = which == 1 ? full : dir.file("list");
    std::string pre = which == 2 ? full + "/" : prefix;
    run_result scan = run_program("streamscan16", {dir.file("input"), plain, list, pre});
    EXPECT_EQ(scan.exit_code, 3) << which;
    EXPECT_EQ(std::count(scan.err.begin(), scan.err.end(), '\n'), 1) << which << ": one line for the failure\n"
                                                                    << scan.err;
  }

  run_result scan = run_program("streamscan16", {dir.file("input"), dir.file("plain"), dir.file("list"), prefix});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  // This output is short enough to fail only when it is flushed at its close.
  run_result join = run_program("streamjoin", {dir.file("plain"), dir.file("list"), full, prefix});
  EXPECT_EQ(join.exit_code, 3);
  EXPECT_NE(join.err.find(full), std::string::npos) << join.err;
}

}  // namespace
