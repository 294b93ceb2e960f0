// The scanner's driver, run as a program with a stand-in decode routine that
// "decodes" the made-up streams of standin_stream.h.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "standin_stream.h"
#include "test_data.h"
#include "test_files.h"

namespace {

// Report of a run without options. The tests compare standard output as a whole, so expected texts
// start with this line, and a change to the defaults or the format shows up in nearly all of them.
const std::string settings_line = "blk_minsize[] = { 99999, 4096, 10, 7.500 }\n";

// A step of 0xFFFFFFFF lets one call take all the input it is given, and fail_call counts calls
// from 1, with 0 for no failure. A present of 0 means the whole total; a smaller one makes a
// stream cut off early. A huge total such as 0x7FFFFFFF therefore needs a present, or the whole
// stream would be built in memory.
bytes stream(u32 total, u32 step, u32 out_per_call, u32 fail_call = 0, u32 present = 0, u32 seed = 1) {
  return make_standin_stream({total, step, out_per_call, fail_call}, present ? present : total, seed);
}

// Takes the half-open range from..to; the caller keeps both within the vector, as nothing is
// checked here.
bytes slice(const bytes& b, std::size_t from, std::size_t to) {
  return bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

std::vector<u32> entries_of(const bytes& list) {
  std::vector<u32> e;
  // One to three bytes left at the end are dropped without a sign, so a torn last entry can only
  // be noticed through the size of the list.
  for (std::size_t i = 0; i + 4 <= list.size(); i += 4) e.push_back(get_u32(list.data() + i));
  return e;
}

struct scan_result {
  run_result run;
  bytes plain;
  std::vector<u32> entries;
  std::vector<bytes> streams;
  // Raw size of the list file in bytes, kept because entries_of hides an incomplete last entry.
  std::size_t list_size = 0;
};

// Googletest builds a new fixture for each test, so every test has its own folder, while the scans
// within one test share the same paths. The folder has to be declared first, since the
// initializers of the paths call it.
struct scanner_fixture : ::testing::Test {
  temp_dir dir;
  std::string in = dir.file("in.bin"), plain = dir.file("plain.bin"), list = dir.file("list.bin");
  std::string prefix = dir.file("s_");

  // Runs the scanner once and gathers all it left behind. The limit comes first on the command
  // line and the scanner's own options last, after the four paths. The exit code is not checked
  // here; that is left to the caller.
  scan_result scan(const bytes& input, std::vector<std::string> options = {},
                   const std::string& limit = "4294967295") {
    write_file(in, input);
    // An earlier scan in the same test may have made more stream files than this one will. Left in
    // place, they would be collected below as results of this run.
    remove_stream_files();
    std::vector<std::string> args = {limit, in, plain, list, prefix};
    args.insert(args.end(), options.begin(), options.end());
    scan_result r;
    r.run = run_program(SCANNER_STANDIN, args);
    r.plain = read_file(plain);
    bytes l = read_file(list);
    r.list_size = l.size();
    r.entries = entries_of(l);
    // Numbers are tried from 0 up to the first one with no file, so streams holds an unbroken
    // series and a file after a gap would not be seen.
    for (u32 k = 0;; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.raw", k);
      if (!file_exists(prefix + name)) break;
      r.streams.push_back(read_file(prefix + name));
    }
    return r;
  }

  // Stops at the first number that cannot be removed, which is enough because the files are
  // numbered without gaps. Only files under the fixture's own prefix are touched.
  void remove_stream_files() {
    for (u32 k = 0;; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X.raw", k);
      if (std::remove((prefix + name).c_str()) != 0) break;
    }
  }

  // The scanner's promise: the plain stretches and the stream files, put
  // together by the length list, give back the input.
  static void expect_rebuilds(const scan_result& r, const bytes& input) {
    // A failed ASSERT leaves only this helper, not the test that called it. It also protects the
    // loop below, which indexes both vectors with the same k.
    ASSERT_EQ(r.entries.size(), r.streams.size());
    bytes out;
    std::size_t at = 0;
    // Each entry is the count of plain bytes before the stream of the same index. With entries
    // {1000, 500} and streams {empty, s} the result is 1000 plain bytes, nothing, 500 plain bytes,
    // s, and then whatever plain bytes remain.
    for (std::size_t k = 0; k < r.entries.size(); ++k) {
      // Checked before the copy, because an entry that claims more than the plain file holds would
      // move the iterators past its end.
      ASSERT_LE(at + r.entries[k], r.plain.size());
      out.insert(out.end(), r.plain.begin() + static_cast<long>(at),
                 r.plain.begin() + static_cast<long>(at + r.entries[k]));
      at += r.entries[k];
      out.insert(out.end(), r.streams[k].begin(), r.streams[k].end());
    }
    // Plain bytes after the last stream have no entry of their own; they are simply what is left.
    out.insert(out.end(), r.plain.begin() + static_cast<long>(at), r.plain.end());
    EXPECT_TRUE(out == input) << "the outputs do not rebuild the input";
  }
};

// The one decoded count appears twice, as size and as unplen, and the offset is in hex:
// beg_line(1000, 5000) gives beg=000003E8 with size=5000 and unplen=5000.
std::string beg_line(u32 at, u32 size) {
  char s[96];
  std::snprintf(s, sizeof s, "beg=%08X last=0 type=1 size=%i unplen=%i\n", at, int(size), int(size));
  return s;
}

// The offset is one past the stream's last byte, so of two streams back to back the first one's
// end equals the second one's beg. A stream that is cut off or fails on the way gets no such line.
std::string end_line(u32 at) {
  char s[64];
  std::snprintf(s, sizeof s, "end=%08X bufbeg=00000000 bufend=00000000\n", at);
  return s;
}

using ScannerDriver = scanner_fixture;

TEST_F(ScannerDriver, EmptyInput) {
  scan_result r = scan({});
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_EQ(r.run.out, settings_line);
  // Asked separately from the contents: the file has to be created even when there is nothing to
  // put in it.
  EXPECT_TRUE(file_exists(plain));
  EXPECT_TRUE(r.plain.empty());
  EXPECT_EQ(r.list_size, 0u);
  EXPECT_TRUE(r.streams.empty());
}

TEST_F(ScannerDriver, NoStreamLeavesTheInputPlain) {
  // Random bytes pass the screen here and there; the trials there fail.
  std::mt19937 rng(5);
  bytes input = junk(150000, 1);
  for (std::size_t i = 70000; i < 80000; ++i) input[i] = static_cast<u8>(rng());
  scan_result r = scan(input);
  EXPECT_EQ(r.run.exit_code, 0);
  // Trials that fail leave no trace in the report, and with no stream found even 150000 plain
  // bytes make no list entry.
  EXPECT_EQ(r.run.out, settings_line);
  EXPECT_TRUE(r.plain == input);
  EXPECT_EQ(r.list_size, 0u);
  EXPECT_TRUE(r.streams.empty());
}

// Streams that end within their trial call, in the places the decomposition
// cares about.
TEST_F(ScannerDriver, DecompositionOfWholeStreams) {
  struct segment {
    bool is_stream;
    bytes data;
  };
  struct row {
    const char* what;
    std::vector<segment> segments;
  };
  // The first stream decodes to exactly 4096 bytes, the smallest count the default threshold
  // accepts. The third decodes to 5000 from only 300 bytes of input: acceptance goes by the
  // decoded count, not by the stream's length.
  const bytes a = stream(5000, 0xFFFFFFFF, 4096, 0, 0, 1);
  const bytes b = stream(9000, 0xFFFFFFFF, 70000, 0, 0, 2);
  const bytes c = stream(300, 0xFFFFFFFF, 5000, 0, 0, 3);
  // The gaps are chosen around the buffer: 0x10000 puts a stream on the 64 KB mark and 0xFFFF one
  // byte before it, with the next stream then at 65535 + 300 + 1 = 65836. 0x250000 lies past a
  // full buffer of 0x200000 bytes.
  const std::vector<row> rows = {
      {"a stream at offset 0, plain bytes after it", {{true, a}, {false, junk(1000, 1)}}},
      {"two streams back to back", {{false, junk(300, 2)}, {true, a}, {true, b}, {false, junk(10, 3)}}},
      {"a stream at the very end", {{false, junk(777, 4)}, {true, c}}},
      {"more than 64 KB of plain bytes around streams",
       {{false, junk(200000, 5)}, {true, b}, {false, junk(70000, 6)}, {true, c}, {false, junk(140000, 7)}}},
      {"a stream right where the buffer moves", {{false, junk(0x10000, 8)}, {true, a}, {false, junk(5, 9)}}},
      {"a stream one byte before and after the move",
       {{false, junk(0xFFFF, 10)}, {true, c}, {false, junk(1, 11)}, {true, c}, {false, junk(0x20000, 12)}}},
      {"a stream beyond the first buffer", {{false, junk(0x250000, 13)}, {true, b}, {false, junk(100, 14)}}},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    bytes input, expect_plain;
    std::vector<u32> expect_entries;
    std::vector<bytes> expect_streams;
    std::string expect_out = settings_line;
    // Plain bytes since the last stream. Each stream turns the count into an entry and resets it,
    // so for 300 plain bytes, two streams and 10 plain bytes the entries are {300, 0}, and the
    // last 10 appear in none.
    u32 plain_run = 0;
    for (const segment& p : rw.segments) {
      if (p.is_stream) {
        // Taken from the stream's own header, so the expected line follows the data. This equals
        // the reported size only because these streams end within their trial call.
        u32 decoded = get_u32(p.data.data() + 16);
        // Both report lines are built before the segment is appended, while input.size() is still
        // the offset where the stream starts.
        expect_out += beg_line(static_cast<u32>(input.size()), decoded);
        expect_out += end_line(static_cast<u32>(input.size() + p.data.size()));
        expect_entries.push_back(plain_run);
        expect_streams.push_back(p.data);
        plain_run = 0;
      } else {
        expect_plain.insert(expect_plain.end(), p.data.begin(), p.data.end());
        plain_run += static_cast<u32>(p.data.size());
      }
      input.insert(input.end(), p.data.begin(), p.data.end());
    }
    scan_result r = scan(input);
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.out, expect_out);
    EXPECT_TRUE(r.plain == expect_plain);
    EXPECT_EQ(r.entries, expect_entries);
    EXPECT_EQ(r.list_size, 4 * expect_entries.size());
    ASSERT_EQ(r.streams.size(), expect_streams.size());
    for (std::size_t k = 0; k < expect_streams.size(); ++k) EXPECT_TRUE(r.streams[k] == expect_streams[k]) << k;
    expect_rebuilds(r, input);
  }
}

TEST_F(ScannerDriver, ReportLinesOfAStreamFollowedOverManyCalls) {
  // 0x2345 bytes, 1000 per call: the trial call reports only its own decoded count.
  bytes s = stream(0x2345, 1000, 4096);
  bytes input = cat({junk(0x1000, 1), s, junk(50, 2)});
  scan_result r = scan(input);
  EXPECT_EQ(r.run.exit_code, 0);
  // Written out in full rather than built by beg_line and end_line, which pins the format itself.
  // The end is 0x1000 + 0x2345 = 0x3345, reached after nine calls of 1000 bytes and one of 13.
  EXPECT_EQ(r.run.out, settings_line + "beg=00001000 last=0 type=1 size=4096 unplen=4096\n"
                                       "end=00003345 bufbeg=00000000 bufend=00000000\n");
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_TRUE(r.streams[0] == s);
  // The braces make a vector with one entry of value 0x1000; parentheses would make 4096 zeros.
  EXPECT_EQ(r.entries, std::vector<u32>{0x1000});
}

// Long streams whose calls stop on a full output span while the buffer moves and
// refills under them, and streams that need more input than the buffer holds.
TEST_F(ScannerDriver, StreamsLongerThanTheBuffer) {
  struct row {
    const char* what;
    u32 total, step;
  };
  // All three totals exceed the 0x200000 (2097152) bytes of a full buffer. The first row takes 50
  // calls of 100000 bytes; the last takes 38 calls of 65537 and a shorter one.
  const row rows[] = {
      {"many calls, each stopping on a full output span", 5000000, 100000},
      {"one call uses up all buffered input: the stream goes on", 3000000, 0xFFFFFFFF},
      {"calls of odd sizes", 2500001, 65537},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    bytes s = stream(rw.total, rw.step, 5000);
    bytes input = cat({junk(1000, 1), s, junk(3000, 2)});
    scan_result r = scan(input);
    EXPECT_EQ(r.run.exit_code, 0);
    // However many calls follow, there is one beg line, and it carries the 5000 bytes decoded by
    // the trial call alone.
    EXPECT_EQ(r.run.out, settings_line + beg_line(1000, 5000) + end_line(1000 + rw.total));
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_TRUE(r.streams[0] == s);
    EXPECT_TRUE(r.plain == cat({junk(1000, 1), junk(3000, 2)}));
    EXPECT_EQ(r.entries, std::vector<u32>{1000});
  }
}

TEST_F(ScannerDriver, StreamsCutOffByTheEndOfTheInput) {
  struct row {
    const char* what;
    std::size_t before;
    u32 present, step;
  };
  const row rows[] = {
      {"within the first buffer", 500, 30000, 0xFFFFFFFF},
      {"over several calls", 500, 30000, 7000},
      {"the first call takes exactly all of a full buffer", 0, 0x200000, 0xFFFFFFFF},
      {"across buffer moves", 100, 0x300000, 0xFFFFFFFF},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    // The stream announces far more than is present, so the input runs out before the stream can
    // end.
    bytes s = stream(0x7FFFFFFF, rw.step, 9999, 0, rw.present);
    bytes input = cat({junk(rw.before, 3), s});
    scan_result r = scan(input);
    EXPECT_EQ(r.run.exit_code, 0);
    // Running out of input is no error: the exit code stays 0 and the bytes are kept as a stream
    // file, but no end line is printed.
    EXPECT_EQ(r.run.out, settings_line + beg_line(static_cast<u32>(rw.before), 9999));
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_TRUE(r.streams[0] == s);
    EXPECT_TRUE(r.plain == junk(rw.before, 3));
    EXPECT_EQ(r.entries, std::vector<u32>{static_cast<u32>(rw.before)});
  }
}

TEST_F(ScannerDriver, AFailingContinuationEndsTheStreamAndItsInputIsScreenedAgain) {
  // Calls of 1000 bytes; the fifth fails: the file keeps four calls' bytes, and
  // the rest of the stream, looked at again, is plain.
  bytes s = stream(50000, 1000, 4096, 5);
  bytes before = junk(300, 1), after = junk(2000, 2);
  bytes input = cat({before, s, after});
  scan_result r = scan(input);
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_EQ(r.run.out, settings_line + beg_line(300, 4096));
  ASSERT_EQ(r.streams.size(), 1u);
  EXPECT_TRUE(r.streams[0] == slice(s, 0, 4000));
  EXPECT_EQ(r.entries, std::vector<u32>{300});
  EXPECT_TRUE(r.plain == cat({before, slice(s, 4000, s.size()), after}));
  expect_rebuilds(r, input);

  // A stream found again in the rescreened bytes.
  bytes inner = stream(600, 0xFFFFFFFF, 4096, 0, 0, 9);
  bytes host = stream(3000, 1000, 4096, 2);
  // Placed 77 bytes after the 1000 that the host's first call consumes; the second call fails. The
  // rescreening starts at 300 + 1000, meets 77 plain bytes and finds the inner stream at 1377,
  // ending at 1977.
  std::copy(inner.begin(), inner.end(), host.begin() + 1000 + 77);
  input = cat({before, host, after});
  r = scan(input);
  EXPECT_EQ(r.run.out, settings_line + beg_line(300, 4096) + beg_line(300 + 1077, 4096) + end_line(300 + 1677));
  ASSERT_EQ(r.streams.size(), 2u);
  EXPECT_TRUE(r.streams[0] == slice(host, 0, 1000));
  EXPECT_TRUE(r.streams[1] == inner);
  // The entry is 77 and not 1077, because the 1000 bytes kept for the host went to its stream
  // file. The extra parentheses keep the comma from splitting the macro's arguments.
  EXPECT_EQ(r.entries, (std::vector<u32>{300, 77}));
  expect_rebuilds(r, input);
}

TEST_F(ScannerDriver, AcceptanceThreshold) {
  struct row {
    const char* what;
    std::vector<std::string> options;
    u32 decoded;
    bool accepted;
  };
  // The second option is the smallest decoded count that is accepted. A value of -1 turns down
  // even 1000000 decoded bytes, so it does not act as a minimum below zero.
  const std::vector<row> rows = {
      {"exactly 4096 by default", {}, 4096, true},
      {"4095 by default", {}, 4095, false},
      {"0 accepts a trial that decoded nothing", {"1", "0"}, 0, true},
      {"-1 accepts none", {"1", "-1"}, 1000000, false},
      {"a large threshold", {"1", "1000001"}, 1000000, false},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    bytes s = stream(3000, 0xFFFFFFFF, rw.decoded);
    bytes input = cat({junk(100, 1), s, junk(100, 2)});
    scan_result r = scan(input, rw.options);
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.streams.size(), rw.accepted ? 1u : 0u);
    if (rw.accepted)
      EXPECT_NE(r.run.out.find(beg_line(100, rw.decoded) + end_line(3100)), std::string::npos) << r.run.out;
    else
      EXPECT_TRUE(r.plain == input);
    expect_rebuilds(r, input);
  }
}

TEST_F(ScannerDriver, EntropyThresholdArgument) {
  bytes s = stream(3000, 0xFFFFFFFF, 5000);
  // With the plain bytes low in entropy only the stream passes the default screen.
  bytes input = cat({junk(2000, 1), s, junk(2000, 2)});
  struct row {
    std::string arg;
    const char* settings;
    bool found;
  };
  // A negative threshold is shown as 65535.000 and lets nothing through. 8.0001 is shown as 8.000
  // and still finds nothing, since the entropy of bytes cannot exceed 8 bits. Text that is no
  // number counts as 0, which screens out nothing.
  const row rows[] = {
      {"7.5", "blk_minsize[] = { 1, 2, 3, 7.500 }\n", true},
      {"-1", "blk_minsize[] = { 1, 2, 3, 65535.000 }\n", false},
      {"8.0001", "blk_minsize[] = { 1, 2, 3, 8.000 }\n", false},
      {"0", "blk_minsize[] = { 1, 2, 3, 0.000 }\n", true},
      {"abc", "blk_minsize[] = { 1, 2, 3, 0.000 }\n", true},
      // Exact ties round to even, on every platform (the legacy Windows printf rounds them up).
      {"7.0625", "blk_minsize[] = { 1, 2, 3, 7.062 }\n", true},
      {"2.5625", "blk_minsize[] = { 1, 2, 3, 2.562 }\n", true},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.arg);
    scan_result r = scan(input, {"1", "2", "3", rw.arg});
    EXPECT_EQ(r.run.exit_code, 0);
    // Only the first line is compared, as the rest depends on whether the stream is found. Without
    // a newline, npos + 1 wraps to 0 and the check fails on an empty string.
    EXPECT_EQ(r.run.out.substr(0, r.run.out.find('\n') + 1), rw.settings);
    EXPECT_EQ(r.streams.size(), rw.found ? 1u : 0u);
    expect_rebuilds(r, input);
  }
}

TEST_F(ScannerDriver, SettingsLine) {
  struct row {
    std::vector<std::string> options;
    const char* line;
  };
  // Numbers are read past leading blanks and a sign up to the first character that does not fit,
  // values out of range stop at the limits of int, and options after the fourth are ignored. Ten
  // plain bytes as input keep the report down to this one line.
  const std::vector<row> rows = {
      {{}, "blk_minsize[] = { 99999, 4096, 10, 7.500 }\n"},
      {{"7"}, "blk_minsize[] = { 7, 4096, 10, 7.500 }\n"},
      {{" -5x", "+6", "abc"}, "blk_minsize[] = { -5, 6, 0, 7.500 }\n"},
      {{"99999999999", "-99999999999", "2147483647", "8"},
       "blk_minsize[] = { 2147483647, -2147483648, 2147483647, 8.000 }\n"},
      {{"1", "2", "3", "7.25", "ignored", "too"}, "blk_minsize[] = { 1, 2, 3, 7.250 }\n"},
  };
  for (const row& rw : rows) {
    scan_result r = scan(junk(10, 1), rw.options);
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.out, rw.line);
  }
}

TEST_F(ScannerDriver, NamesWithAndWithoutPrefix) {
  bytes s = stream(200, 0xFFFFFFFF, 5000);
  bytes input;
  // Seventeen streams are numbered 0 to 0x10, which passes both the step from 9 to A and the one
  // from F to 10. Decimal names would end the collecting in scan after ten files.
  for (int k = 0; k < 17; ++k) input = cat({input, junk(3, k), s});
  scan_result r = scan(input);
  EXPECT_EQ(r.streams.size(), 17u);
  EXPECT_TRUE(file_exists(prefix + "00000010.raw"));
  expect_rebuilds(r, input);

  // A prefix may name a folder.
  std::string sub = dir.file("out");
  ASSERT_TRUE(std::filesystem::create_directory(sub));
  write_file(in, cat({s, s}));
  // The prefix and the number are joined as they are, so the slash has to be part of the prefix,
  // and the folder has to exist already.
  run_result run = run_program(SCANNER_STANDIN, {"4294967295", in, plain, list, sub + "/"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(file_exists(sub + "/00000000.raw"));
  EXPECT_TRUE(file_exists(sub + "/00000001.raw"));
}

// A stream that consumes nothing must not be found at the same place forever.
TEST_F(ScannerDriver, AStreamThatConsumesNothing) {
  struct row {
    const char* what;
    u32 total, step, fail_call;
  };
  const row rows[] = {
      {"ends at once", 0, 0, 0},
      {"a full output span, then a failure", 3000, 0, 2},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    // The total may be 0 here, so the length of the data is given by present alone.
    bytes s = stream(rw.total, rw.step, 5000, rw.fail_call, 3000);
    bytes input = cat({junk(10, 1), s});
    // Its header is mostly zeros: every position is tried.
    scan_result r = scan(input, {"1", "4096", "3", "0"});
    EXPECT_EQ(r.run.exit_code, 0);
    // After the empty stream its position must count as plain and the scan move on. Another trial
    // at the same place would succeed again and add stream files without end.
    ASSERT_EQ(r.streams.size(), 1u);
    EXPECT_TRUE(r.streams[0].empty());
    EXPECT_TRUE(r.plain == input);
    expect_rebuilds(r, input);
  }
}

// A plain stretch longer than a length entry can count is cut by empty stream
// files (the limit is lowered here from 2^32 - 1).
TEST_F(ScannerDriver, LongPlainStretchesAreCut) {
  bytes s = stream(500, 0xFFFFFFFF, 5000);
  struct row {
    const char* what;
    bytes input;
    std::vector<u32> entries;
    std::vector<std::size_t> stream_sizes;
    std::size_t reported;
  };
  // The cut comes as soon as the count reaches the limit, not with the next byte: exactly 1000
  // plain bytes already give an entry and an empty file. 2500 bytes give two cuts and 500 bytes
  // without an entry, and a stream right at a cut gets the entry 0.
  const std::vector<row> rows = {
      {"plain bytes only", junk(2500, 1), {1000, 1000}, {0, 0}, 0},
      {"exactly the limit", junk(1000, 2), {1000}, {0}, 0},
      {"a stream after the cut", cat({junk(1500, 3), s, junk(999, 4)}), {1000, 500}, {0, 500}, 1},
      {"a stream right at the cut", cat({junk(1000, 5), s}), {1000, 0}, {0, 500}, 1},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    scan_result r = scan(rw.input, {}, "1000");
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.entries, rw.entries);
    ASSERT_EQ(r.streams.size(), rw.stream_sizes.size());
    for (std::size_t k = 0; k < r.streams.size(); ++k) EXPECT_EQ(r.streams[k].size(), rw.stream_sizes[k]);
    std::size_t reported = 0;
    // The newline that ends the settings line lets the first beg line match too. Stepping at
    // forward by one keeps the search from finding the same match again.
    for (std::size_t at = 0; (at = r.run.out.find("\nbeg=", at)) != std::string::npos; ++at) ++reported;
    EXPECT_EQ(reported, rw.reported) << "a cut is not reported";
    expect_rebuilds(r, rw.input);
  }
}

TEST_F(ScannerDriver, CommandLineFailures) {
  write_file(in, junk(100, 1));
  std::string missing = dir.file("no/such/folder/x");
  EXPECT_EQ(run_program(SCANNER_STANDIN, {"4294967295"}).exit_code, 2);
  EXPECT_EQ(run_program(SCANNER_STANDIN, {"4294967295", in, plain}).exit_code, 2);
  EXPECT_FALSE(file_exists(plain)) << "nothing is created for too few arguments";

  run_result r = run_program(SCANNER_STANDIN, {"4294967295", dir.file("absent"), plain, list});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The input is opened before any output is created, so a wrong input name leaves no files
  // behind.
  EXPECT_FALSE(file_exists(plain));

  EXPECT_EQ(run_program(SCANNER_STANDIN, {"4294967295", in, missing, list}).exit_code, 2);
  EXPECT_FALSE(file_exists(list));

  // Five bytes are put in first, so that finding the file empty afterwards proves this run opened
  // and truncated it.
  write_file(plain, junk(5, 2));
  r = run_program(SCANNER_STANDIN, {"4294967295", in, plain, missing});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(file_exists(plain));
  EXPECT_TRUE(read_file(plain).empty()) << "the plain file was created before the list failed";

  // The longest prefix that leaves room for the stream part, and one more.
  std::remove(plain.c_str());
  std::string longest = dir.path + "/";
  // 243 characters and the 12 of 00000000.raw make a path of 255. The resize pads only while the
  // folder's own path is shorter than that; a longer one would be cut.
  longest.resize(243, 'p');
  write_file(in, stream(300, 0xFFFFFFFF, 5000));
  EXPECT_EQ(run_program(SCANNER_STANDIN, {"4294967295", in, plain, list, longest}).exit_code, 0);
  EXPECT_TRUE(file_exists(longest + "00000000.raw"));
  // Removed again so that its absence after the next run shows the overlong prefix was refused
  // before any output was created.
  std::remove(plain.c_str());
  r = run_program(SCANNER_STANDIN, {"4294967295", in, plain, list, longest + "p"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(file_exists(plain));
}

// Failures that would lose data end the scan with code 3 and one line on
// standard error; the plain bytes decided so far reach the plain file.
TEST_F(ScannerDriver, FailuresAreReported) {
  bytes s = stream(3000, 1000, 5000);
  bytes before = junk(70000, 1);
  bytes input = cat({before, s, junk(10, 2)});
  write_file(in, input);

  run_result r = run_program(SCANNER_STANDIN, {"4294967295", in, plain, list, dir.file("gone/x_")});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("gone/x_00000000.raw"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // Of the 70000 bytes, 65536 fill the buffer once and 4464 are still waiting when the stream file
  // cannot be opened; those must be written out too. The list stays empty, as the entry comes only
  // once the file is open.
  EXPECT_TRUE(read_file(plain) == before);
  EXPECT_TRUE(read_file(list).empty());

  const std::string full = failing_file();
  if (!full.empty()) {
    r = run_program(SCANNER_STANDIN, {"4294967295", in, full, list, prefix});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;

    // A list this short fails only when it is flushed at its close.
    r = run_program(SCANNER_STANDIN, {"4294967295", in, plain, full, prefix});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find(full), std::string::npos) << r.err;
  }

#if !defined(_WIN32)  // Windows lets only privileged users make symbolic links
  // A stream file that cannot take its bytes.
  ASSERT_EQ(symlink("/dev/full", dir.file("full_00000000.raw").c_str()), 0);
  r = run_program(SCANNER_STANDIN, {"4294967295", in, plain, list, dir.file("full_")});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("00000000.raw"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(plain) == before);
  EXPECT_EQ(entries_of(read_file(list)), std::vector<u32>{70000}) << "the stream in progress keeps its entry";
#endif

#if !defined(_WIN32)  // Windows opens no folder as a file: there the open fails (exit code 2)
  // An input that cannot be read is not an empty input.
  r = run_program(SCANNER_STANDIN, {"4294967295", dir.path, plain, list, prefix});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find(dir.path), std::string::npos) << r.err;
#endif
}

// The plain file is written when its 64 KB buffer is full and a further byte
// comes, and at the end: a write that fails ends the scan at that moment, with
// what came before it in the other files.
TEST_F(ScannerDriver, WhenThePlainFileCannotBeWritten) {
  bytes s = stream(3000, 1000, 5000);
  struct row {
    const char* what;
    std::size_t before;
    std::string out;
    std::vector<u32> entries;
    std::size_t streams;
  };
  // 70000 bytes overfill the 65536 byte buffer before the stream is reached, so nothing is found.
  // 1000 bytes wait until the end. Exactly 0x10000 fill it without a flush, which the first of the
  // 10 bytes after the stream sets off.
  const row rows[] = {
      {"at the first flush, before the stream is found", 70000, settings_line, {}, 0},
      {"at the end, after the stream", 1000, settings_line + beg_line(1000, 5000) + end_line(4000), {1000}, 1},
      {"the buffer full before the stream: at the next plain byte, after it", 0x10000,
       settings_line + beg_line(0x10000, 5000) + end_line(0x10000 + 3000), {0x10000}, 1},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.what);
    bytes input = cat({junk(rw.before, 1), s, junk(10, 2)});
    write_file(in, input);
    // The program is run directly here, without the cleanup in scan; a stream file left by another
    // row would distort the check for its existence.
    remove_stream_files();
    run_result r = run_program(SCANNER_STANDIN, {"4294967295", in, "/dev/full", list, prefix});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, rw.out);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(entries_of(read_file(list)), rw.entries);
    EXPECT_EQ(file_exists(prefix + "00000000.raw"), rw.streams == 1);
    if (rw.streams) {
      EXPECT_TRUE(read_file(prefix + "00000000.raw") == s);
    }
  }
}

}  // namespace
