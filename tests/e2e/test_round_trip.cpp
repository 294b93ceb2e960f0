// The three programs together: every file the scanner splits, the joiner
// rebuilds byte for byte, and every whole stream file the scanner cut out
// unpacks to what was compressed into it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_compressor.h"
#include "test_data.h"
#include "test_files.h"

namespace {

struct part {
  bytes data;      // compressed into a stream when dict_log2 is set, else put in as it is
  u32 dict_log2;   // 0: plain bytes
};

struct round_trip_case {
  const char* name;
  u32 scan_log2;   // the scanner build that scans it
  std::vector<part> parts;
};

std::string hex_name(u32 k) {
  char s[16];
  std::snprintf(s, sizeof s, "%08X.raw", k);
  return s;
}

void check_round_trip(const round_trip_case& c) {
  SCOPED_TRACE(c.name);
  temp_dir dir;
  bytes input;
  std::vector<bytes> originals;  // of the streams the scanner can read, in file order
  for (const part& p : c.parts) {
    if (!p.dict_log2) {
      input.insert(input.end(), p.data.begin(), p.data.end());
      continue;
    }
    bytes s = compress(p.data, p.dict_log2);
    input.insert(input.end(), s.begin(), s.end());
    if (p.dict_log2 == c.scan_log2) originals.push_back(p.data);
  }
  write_file(dir.file("input"), input);
  std::string n = std::to_string(c.scan_log2);
  std::string prefix = dir.path + "/s_";
  run_result scan = run_program("streamscan" + n, {dir.file("input"), dir.file("plain"), dir.file("list"), prefix});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;

  run_result join = run_program("streamjoin", {dir.file("plain"), dir.file("list"), dir.file("rebuilt"), prefix});
  ASSERT_EQ(join.exit_code, 0) << join.err;
  EXPECT_TRUE(read_file(dir.file("rebuilt")) == input) << "rebuilt file differs";

  // The readable streams compressed in are found, in order, among the stream
  // files (a trial on other bytes may also decode far enough to be accepted).
  std::size_t streams = read_file(dir.file("list")).size() / 4;
  std::size_t ended = 0, matched = 0;
  for (std::size_t at = 0; (at = scan.out.find("\nend=", at)) != std::string::npos; ++at) ++ended;
  EXPECT_LE(ended, streams);
  for (u32 k = 0; k < streams; ++k) {
    run_result unpack = run_program("streamunpack" + n, {"d", prefix + hex_name(k), dir.file("out")});
    if (unpack.exit_code != 0) continue;
    if (matched < originals.size() && read_file(dir.file("out")) == originals[matched]) ++matched;
  }
  EXPECT_EQ(matched, originals.size()) << scan.out;
}

TEST(RoundTrip, ScannedFilesRebuildAndTheirStreamsUnpack) {
  const std::vector<round_trip_case> cases = {
      {"empty", 16, {}},
      {"one byte", 16, {{{0x41}, 0}}},
      {"zeros", 16, {{bytes(300000, 0), 0}}},
      {"random", 16, {{random_bytes(40000, 1), 0}}},
      {"text", 16, {{text_bytes(150000, 2), 0}}},
      {"a stream alone", 17, {{text_bytes(90000, 3), 17}}},
      {"a stream at the very end", 16, {{random_bytes(5000, 4), 0}, {text_bytes(60000, 5), 16}}},
      {"streams back to back",
       18,
       {{text_bytes(50000, 6), 18}, {text_bytes(70000, 7), 18}, {text_bytes(20000, 8), 18}}},
      {"streams of several window sizes between junk",
       20,
       {{random_bytes(3000, 9), 0},
        {text_bytes(80000, 10), 16},
        {bytes(4000, 0xEE), 0},
        {text_bytes(120000, 11), 20},
        {random_bytes(7000, 12), 0},
        {text_bytes(60000, 13), 24},
        {text_bytes(100000, 14), 20},
        {random_bytes(2000, 15), 0}}},
      {"a stream longer than the scanner's buffer", 22,
       {{random_bytes(1000, 16), 0}, {random_bytes(2600000, 17), 22}, {text_bytes(3000, 18), 0}}},
  };
  for (const round_trip_case& c : cases) check_round_trip(c);
}

}  // namespace
