// The joiner program, run as a separate process on files made here: what it
// rebuilds, which command lines it refuses, and how it reports an incomplete rebuild.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace {

// Length-list entries as the scanner writes them: 4 bytes each, least significant first.
std::string entries(std::initializer_list<u32> counts) {
  std::string s;
  // Shifting and masking fix the byte order whatever the host's own is: a count of 300 gives 2C 01
  // 00 00.
  for (u32 c : counts)
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((c >> (8 * b)) & 0xFF));
  return s;
}

// Bytes that differ from position to position, so a misplaced stretch shows.
std::string pattern(std::size_t n, u32 seed) {
  std::string s(n, '\0');
  // The same seed gives the same bytes on each call, and a shorter result is the start of a longer
  // one, so a test can call this again to work out what it expects. Unsigned arithmetic wraps, so
  // overflow is well defined.
  u32 x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Both conversions go by iterators, not by a terminating zero, so zero bytes inside the data
// survive.
std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }
bytes as_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// A newline ends a line and does not start another: "a\n" gives one line, "a\nb" two, and empty
// text none, which is what a case without problems expects.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The default for is_folder lets rows give just a name and data; data is ignored for a folder.
struct file_spec {
  std::string name;
  std::string data;
  bool is_folder = false;
};

file_spec folder(const std::string& name) { return {name, "", true}; }

const std::vector<std::string> usual_args = {"plain.bin", "list.bin", "out.bin"};

// For exit code 2 the expected output is not looked at. An empty problems list demands that
// standard error stay empty, whatever the exit code.
struct join_case {
  const char* what;
  std::vector<file_spec> files;
  std::vector<std::string> args;
  int exit_code;
  std::string expected;               // the output after the run (exit codes 0 and 3)
  std::vector<std::string> problems;  // one standard-error line each, in order, holding this text
};

// Runs the joiner in a fresh folder of its own, which is also its working folder,
// so names without a prefix land there.
class in_fresh_folder {
 public:
  in_fresh_folder() {
    // With a null buffer getcwd allocates the result itself, so it has to be freed once copied.
    char* cwd = getcwd(nullptr, 0);
    saved_ = cwd ? cwd : "/";
    std::free(cwd);
    EXPECT_EQ(chdir(dir_.path.c_str()), 0);
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // folder by the time dir_ goes. The working folder belongs to the whole process, not to one
  // thread.
  ~in_fresh_folder() { EXPECT_EQ(chdir(saved_.c_str()), 0); }
  const temp_dir& dir() const { return dir_; }

 private:
  temp_dir dir_;
  std::string saved_;
};

// Names are relative, so an in_fresh_folder must be alive. Entries are made in order: a folder has
// to come before the files inside it, as "out" does before "out/00000000.raw".
void make_files(const std::vector<file_spec>& files) {
  for (const auto& f : files) {
    if (f.is_folder)
      ASSERT_TRUE(std::filesystem::create_directory(f.name)) << f.name;
    else
      write_file(f.name, as_bytes(f.data));
  }
}

void check_case(const join_case& c) {
  SCOPED_TRACE(c.what);
  // Has to live until the end of the case, since the input files, the program's arguments and the
  // output read back below are all named relative to it.
  in_fresh_folder here;
  make_files(c.files);
  run_result r = run_program("streamjoin", c.args);
  ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(r.out, "");
  // With fewer than three arguments no output was named, so the usual name is the one that must
  // not appear.
  const std::string out_name = c.args.size() >= 3 ? c.args[2] : "out.bin";
  if (c.exit_code == 2) {
    EXPECT_FALSE(file_exists(out_name)) << "the output must not be created";
  } else {
    std::string got = as_string(read_file(out_name));
    EXPECT_EQ(got.size(), c.expected.size());
    // Compared as a bool so that a mismatch does not print megabytes of binary data; the sizes
    // above give the first hint instead.
    EXPECT_TRUE(got == c.expected) << "output differs";
  }
  std::vector<std::string> lines = lines_of(r.err);
  // Stops here on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(lines.size(), c.problems.size()) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(lines[i].rfind("streamjoin: ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(c.problems[i]), std::string::npos) << lines[i];
  }
}

std::string stream_name(u32 k) {
  char name[16];
  // Eight digits, ".raw" and the final zero take 13 of the 16 bytes. Stream 16 becomes
  // 00000010.raw.
  std::snprintf(name, sizeof name, "%08X.raw", k);
  return name;
}

TEST(Joiner, RebuildsFromPlainFileListAndStreamFiles) {
  std::vector<join_case> cases = {
      {"an empty list copies the plain file",
       {{"plain.bin", "hello"}, {"list.bin", ""}, {"00000000.raw", "unused"}},
       usual_args, 0, "hello", {}},
      {"nothing at all",
       {{"plain.bin", ""}, {"list.bin", ""}},
       usual_args, 0, "", {}},
      {"one entry, then plain bytes after the last stream",
       {{"plain.bin", "abcdef"}, {"list.bin", entries({2})}, {"00000000.raw", "XY"}},
       usual_args, 0, "abXYcdef", {}},
      {"a 5-byte list: its last byte ends the list",
       {{"plain.bin", "abcdef"}, {"list.bin", entries({2}) + "\x07"}, {"00000000.raw", "XY"},
        {"00000001.raw", "unused"}},
       usual_args, 0, "abXYcdef", {}},
      {"a partial entry of 3 bytes is ignored",
       {{"plain.bin", "abcdef"}, {"list.bin", entries({1}) + std::string("\x01\x00\x00", 3)},
        {"00000000.raw", "X"}, {"00000001.raw", "unused"}},
       usual_args, 0, "aXbcdef", {}},
      {"entries of 0: a stream at the start and two streams side by side",
       {{"plain.bin", "abcdef"}, {"list.bin", entries({0, 0, 3})}, {"00000000.raw", "X"},
        {"00000001.raw", "Y"}, {"00000002.raw", "Z"}},
       usual_args, 0, "XYabcZdef", {}},
      {"an empty stream file",
       {{"plain.bin", "abc"}, {"list.bin", entries({1, 1})}, {"00000000.raw", ""},
        {"00000001.raw", "Y"}},
       usual_args, 0, "abYc", {}},
      {"the prefix x_",
       {{"plain.bin", "ab"}, {"list.bin", entries({1})}, {"x_00000000.raw", "X"},
        {"00000000.raw", "not this one"}},
       {"plain.bin", "list.bin", "out.bin", "x_"}, 0, "aXb", {}},
      {"a prefix naming a folder",
       {{"plain.bin", "ab"}, {"list.bin", entries({1})}, folder("out"), {"out/00000000.raw", "X"}},
       {"plain.bin", "list.bin", "out.bin", "out/"}, 0, "aXb", {}},
      {"an empty prefix is no prefix",
       {{"plain.bin", "ab"}, {"list.bin", entries({1})}, {"00000000.raw", "X"}},
       {"plain.bin", "list.bin", "out.bin", ""}, 0, "aXb", {}},
      {"arguments after the fourth are ignored",
       {{"plain.bin", "ab"}, {"list.bin", entries({1})}, {"p00000000.raw", "X"}},
       {"plain.bin", "list.bin", "out.bin", "p", "extra", "more"}, 0, "aXb", {}},
      {"a count of 300 from the bytes 2C 01 00 00",
       {{"plain.bin", pattern(310, 1)}, {"list.bin", std::string("\x2C\x01\x00\x00", 4)},
        {"00000000.raw", "S"}},
       usual_args, 0, pattern(310, 1).substr(0, 300) + "S" + pattern(310, 1).substr(300), {}},
  };

  // Seventeen streams: the names run through upper-case hexadecimal, the last is 00000010.raw.
  {
    join_case c{"seventeen streams", {}, usual_args, 0, "", {}};
    // 56 plain bytes: 17 stretches of 3, and 5 left over that must follow the last stream.
    std::string plain = pattern(17 * 3 + 5, 2), list, expected;
    for (u32 k = 0; k < 17; ++k) {
      // The number inside the marker makes a skipped or swapped stream file visible in the output.
      std::string s = "<" + std::to_string(k) + ">";
      c.files.push_back({stream_name(k), s});
      list += entries({3});
      expected += plain.substr(3 * k, 3) + s;
    }
    expected += plain.substr(17 * 3);
    c.files.push_back({"plain.bin", plain});
    c.files.push_back({"list.bin", list});
    c.expected = expected;
    cases.push_back(c);
  }

  // Stretches and stream files larger than the 1 MB copy buffer, and ones that end on its edges.
  {
    const std::size_t mb = 0x100000;
    // The terms are the stretches in turn: one byte over the buffer, exactly one buffer, then 2 MB
    // and 7 bytes left after the list. The last entry is 0, so s1 and s2 stand side by side and
    // the rest starts at 2 * mb + 1.
    std::string plain = pattern(mb + 1 + mb + 2 * mb + 7, 3);
    std::string s0 = pattern(2 * mb + mb / 2, 4), s1 = pattern(mb, 5), s2 = pattern(mb - 1, 6);
    std::string expected = plain.substr(0, mb + 1) + s0 + plain.substr(mb + 1, mb) + s1 + s2 +
                           plain.substr(2 * mb + 1);
    cases.push_back({"copies larger than the buffer",
                     {{"plain.bin", plain},
                      {"list.bin", entries({static_cast<u32>(mb + 1), static_cast<u32>(mb), 0})},
                      {"00000000.raw", s0},
                      {"00000001.raw", s1},
                      {"00000002.raw", s2}},
                     usual_args, 0, expected, {}});
  }

  // The longest prefix that fits: 243 characters, which makes a 255-character file name.
  {
    std::string prefix(243, 'p');
    cases.push_back({"a prefix of 243 characters",
                     {{"plain.bin", "ab"}, {"list.bin", entries({1})}, {prefix + "00000000.raw", "X"}},
                     {"plain.bin", "list.bin", "out.bin", prefix}, 0, "aXb", {}});
  }

  for (const auto& c : cases) check_case(c);
}

TEST(Joiner, RefusesBadCommandLinesBeforeWritingAnything) {
  // These files would join to "aXb" under the usual arguments, so a refusal comes from the command
  // line alone. The 244-character prefix makes a 256-character name, one more than the longest
  // accepted.
  std::vector<file_spec> inputs = {{"plain.bin", "ab"}, {"list.bin", entries({1})}, {"00000000.raw", "X"}};
  std::vector<join_case> cases = {
      {"no arguments", inputs, {}, 2, "", {}},
      {"one argument", inputs, {"plain.bin"}, 2, "", {}},
      {"two arguments", inputs, {"plain.bin", "list.bin"}, 2, "", {}},
      {"no plain file", inputs, {"nothing.bin", "list.bin", "out.bin"}, 2, "", {}},
      {"no length list", inputs, {"plain.bin", "nothing.bin", "out.bin"}, 2, "", {}},
      {"output in a missing folder", inputs, {"plain.bin", "list.bin", "nowhere/out.bin"}, 2, "", {}},
      {"a prefix of 244 characters", inputs, {"plain.bin", "list.bin", "out.bin", std::string(244, 'p')},
       2, "", {}},
  };
  for (const auto& c : cases) check_case(c);
}

TEST(Joiner, WritesEverythingElseAndFailsWhenTheRebuildIsIncomplete) {
  // A missing stream adds nothing, but the plain bytes and later streams still go out. Shortfalls
  // add up into one line: for "abc" with entries 2, 5, 1 the second stretch gets 1 byte of 5 and
  // the third none of 1, so 4 + 1 = 5 bytes short. For FFFFFFFF with two plain bytes it is
  // 4294967295 - 2 = 4294967293.
  std::vector<join_case> cases = {
      {"a missing stream file; the next keeps its number",
       {{"plain.bin", "abcd"}, {"list.bin", entries({1, 1, 1})}, {"00000000.raw", "X"},
        {"00000002.raw", "Z"}},
       usual_args, 3, "aXbcZd", {"00000001.raw"}},
      {"the output under the name of a missing stream file is not copied into itself",
       {{"plain.bin", "abcd"}, {"list.bin", entries({1, 1, 1})}, {"00000000.raw", "X"},
        {"00000002.raw", "Z"}},
       {"plain.bin", "list.bin", "00000001.raw"}, 3, "aXbcZd",
       {"cannot copy stream file 00000001.raw: it is the output 00000001.raw"}},
      {"two missing stream files, one line each",
       {{"plain.bin", "abcd"}, {"list.bin", entries({1, 1, 1})}, {"00000001.raw", "Y"}},
       usual_args, 3, "abYcd", {"00000000.raw", "00000002.raw"}},
      {"a missing stream file under a prefix",
       {{"plain.bin", "ab"}, {"list.bin", entries({1})}},
       {"plain.bin", "list.bin", "out.bin", "x_"}, 3, "ab", {"x_00000000.raw"}},
      {"a plain file shorter than its entries ask for",
       {{"plain.bin", "abc"}, {"list.bin", entries({2, 5, 1})}, {"00000000.raw", "X"},
        {"00000001.raw", "Y"}, {"00000002.raw", "Z"}},
       usual_args, 3, "abXcYZ", {"plain.bin: 5 bytes short"}},
      {"an entry of FFFFFFFF is an ordinary entry with its stream file",
       {{"plain.bin", "ab"}, {"list.bin", entries({0xFFFFFFFFu, 0})}, {"00000000.raw", "X"},
        {"00000001.raw", "Y"}},
       usual_args, 3, "abXY", {"4294967293 bytes short"}},
      {"a stream file that cannot be read",
       {{"plain.bin", "abc"}, {"list.bin", entries({1, 1})}, folder("00000000.raw"),
        {"00000001.raw", "Y"}},
       usual_args, 3, "abYc", {"00000000.raw"}},
#if !defined(_WIN32)  // Windows opens no folder as a file: there the open fails (exit code 2)
      {"a length list that cannot be read ends the list",
       {{"plain.bin", "abc"}, folder("list.bin"), {"00000000.raw", "X"}},
       usual_args, 3, "abc", {"list.bin"}},
      {"a plain file that cannot be read, named once",
       {folder("plain.bin"), {"list.bin", entries({1, 1})}, {"00000000.raw", "X"},
        {"00000001.raw", "Y"}},
       usual_args, 3, "XY", {"plain.bin"}},
#endif
      {"several problems, in the order met",
       {{"plain.bin", "ab"}, {"list.bin", entries({1, 4})}, {"00000001.raw", "Y"}},
       usual_args, 3, "abY", {"00000000.raw", "plain.bin: 3 bytes short"}},
  };
  for (const auto& c : cases) check_case(c);
}

TEST(Joiner, ReportsAFailedWriteOnce) {
  const std::string full = failing_file();
  if (full.empty()) GTEST_SKIP() << "no file here that refuses writes";
  // A small output fails when it is flushed at the end, a large one while copying.
  for (std::size_t size : {std::size_t(5), std::size_t(3 * 0x100000 + 5)}) {
    SCOPED_TRACE(size);
    in_fresh_folder here;
    std::string plain = pattern(size, 7);
    write_file("plain.bin", as_bytes(plain));
    // For the small size this makes 2 + 5 + 1 + 1 + 2 = 11 bytes of output; for the large one,
    // over 6 MB.
    write_file("list.bin", as_bytes(entries({2, 1})));
    write_file("00000000.raw", as_bytes(pattern(size, 8)));
    write_file("00000001.raw", as_bytes("Y"));
    run_result r = run_program("streamjoin", {"plain.bin", "list.bin", full});
    EXPECT_EQ(r.exit_code, 3);
    std::vector<std::string> lines = lines_of(r.err);
    // One line only, though the failure may come with much of the output still to be written.
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(full), std::string::npos) << lines[0];
  }
}

#if !defined(_WIN32)  // needs a FIFO, splice() and sparse files: Linux only
// Reads a pipe to its end, keeping the count and the 16 bytes at each offset of
// `looks`. Bytes it does not look at go to /dev/null without a copy.
struct pipe_reader {
  std::string path;
  std::vector<std::pair<u64, std::string>> looks;  // in offset order
  u64 count = 0;
  // Atomic because the test thread polls it while run() is going; the other results are read only
  // after the thread is joined.
  std::atomic<bool> finished{false};

  void run() {
    // Opening a FIFO for reading blocks until some process opens it for writing.
    int fd = open(path.c_str(), O_RDONLY);
    int null_fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && null_fd >= 0) {
      fcntl(fd, F_SETPIPE_SZ, 0x100000);  // fewer switches between the two processes
      std::vector<char> buf(0x100000);
      std::size_t next = 0;  // the first look not yet filled
      for (;;) {
        while (next < looks.size() && looks[next].second.size() == 16) ++next;
        // Bytes to pass over before the next look. It is also 0 when no looks are left, so the
        // branch below checks for that separately.
        u64 gap = next < looks.size() && looks[next].first > count ? looks[next].first - count : 0;
        ssize_t n;
        if (next == looks.size() || gap > 0) {
          // Never more than the gap, or the first bytes of a look would vanish into /dev/null.
          std::size_t want = next == looks.size() || gap > buf.size() ? buf.size() : std::size_t(gap);
          n = splice(fd, nullptr, null_fd, nullptr, want, SPLICE_F_MOVE);
        } else {
          std::string& seen = looks[next].second;
          // A read from a pipe may return less than asked, so only what the look still lacks is
          // requested, and the loop comes back until it holds 16 bytes.
          n = read(fd, buf.data(), 16 - seen.size());
          if (n > 0) seen.append(buf.data(), std::size_t(n));
        }
        // 0 means that no writer has the pipe open any more; an error ends the loop as well.
        if (n <= 0) break;
        count += u64(n);
      }
    }
    if (null_fd >= 0) close(null_fd);
    if (fd >= 0) close(fd);
    // Set last and on every path, failed opens included, since the test loops until it sees this.
    finished = true;
  }
};

// A folder in memory, where sparse files cost neither disk nor page cache.
struct memory_dir {
  std::string path;
  memory_dir() {
    // A writable array, because mkdtemp puts the chosen name over the X characters. If it fails,
    // path stays empty and the test is skipped.
    char templ[] = "/dev/shm/streamjoin.XXXXXX";
    char* p = mkdtemp(templ);
    path = p ? p : "";
  }
  ~memory_dir() {
    if (path.empty()) return;
    // With an error code the removal reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

bool make_sparse(const std::string& name, u64 size, const char* tail16) {
  int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  // ftruncate extends the file with a hole that reads as zeros, and only the last 16 bytes are
  // written. So size must be at least 16 and tail16 must hold 16 bytes.
  bool ok = fd >= 0 && ftruncate(fd, off_t(size)) == 0 && pwrite(fd, tail16, 16, off_t(size - 16)) == 16;
  struct stat st;
  // st_blocks counts units of 512 bytes. Under 16 MiB allocated shows that the file system really
  // kept the hole.
  ok = ok && fstat(fd, &st) == 0 && u64(st.st_blocks) * 512 < (u64(1) << 24);
  if (fd >= 0) close(fd);
  return ok;
}

// A stream file over 4 GiB, and over 4 GiB of plain file after the list: both copied whole.
TEST(Joiner, CopiesStreamFilesAndThePlainRestWholePast4GiB) {
  memory_dir dir;
  if (dir.path.empty()) GTEST_SKIP() << "no memory folder here";
  // Cut to 32 bits this length would be 16, so a narrow counter would show as a far too short
  // copy.
  const u64 big = (u64(1) << 32) + 16;
  std::string plain = dir.path + "/plain.bin", list = dir.path + "/list.bin", out = dir.path + "/out.pipe";
  if (!make_sparse(plain, big, "plain tail bytes") ||
      !make_sparse(dir.path + "/00000000.raw", big, "stream tail byte"))
    GTEST_SKIP() << "no sparse files here";
  // An entry of 0 puts the stream first and leaves the whole plain file as the rest after the
  // list.
  write_file(list, as_bytes(entries({0})));
  // Through a pipe the output of more than 8 GiB need not be stored anywhere.
  ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);

  pipe_reader reader;
  reader.path = out;
  // The last 16 bytes of the stream file, then of the plain file that follows it.
  reader.looks = {{big - 16, ""}, {2 * big - 16, ""}};
  // Started before the joiner, whose opening of the pipe for writing would otherwise wait for a
  // reader.
  std::thread t([&] { reader.run(); });
  run_result r = run_program("streamjoin", {plain, list, out, dir.path + "/"});
  // Should the joiner never have opened the pipe, open it here so that the reader ends.
  while (!reader.finished) {
    // Without blocking, the open fails at once while no reader is there and is tried again a
    // millisecond later. Once it succeeds, the close gives the reader its end of file.
    int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    usleep(1000);
  }
  t.join();

  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(reader.count, 2 * big);
  EXPECT_EQ(reader.looks[0].second, "stream tail byte");
  EXPECT_EQ(reader.looks[1].second, "plain tail bytes");
}
#endif

}  // namespace
