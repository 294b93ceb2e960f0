// Slips at the command line that would make a program destroy its own input:
// an output named like an input, two outputs under one name (also one that only
// a link makes so), the report redirected into a file of the run, a stream file
// over an input, a joiner's output that the list names as a stream file. Each
// is refused before the file is touched. And a report pipe whose reader has
// gone, closed standard streams or a file-size limit lose nothing unsaid.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stream_compressor.h"
#include "test_data.h"
#include "test_files.h"

namespace {

void append(bytes* to, const bytes& b) { to->insert(to->end(), b.begin(), b.end()); }

constexpr std::size_t plain_before = 3000;  // plain bytes before the first stream of two_streams()

// Plain bytes, a stream, plain bytes, a stream, plain bytes: the streamscan20 sample.
bytes two_streams() {
  bytes v = random_bytes(plain_before, 1);
  append(&v, compress(text_bytes(20000, 2), 20));
  append(&v, random_bytes(1000, 3));
  append(&v, compress(text_bytes(30000, 4), 20));
  append(&v, random_bytes(500, 5));
  return v;
}

// Many small streams, so that their report lines overfill the report's buffer.
bytes many_streams() {
  bytes v;
  for (u32 k = 0; k < 150; ++k) {
    append(&v, random_bytes(20, 100 + k));
    append(&v, compress(text_bytes(300, 300 + k), 15));
  }
  return v;
}

// How a row's program is started. report_into and report_appended point
// standard output at a file of the folder (the shell's > and >>), list_piped
// feeds standard input from one through a pipe (cat list |), and size_limited
// runs the program under a file-size limit of size_limit bytes (ulimit -f).
enum class std_streams {
  captured,
  report_into,
  report_appended,
  report_pipe_closed,
  both_closed,
  list_piped,
  size_limited,
};
constexpr u64 size_limit = 4096;

struct outcome {
  int exit_code;    // -1 when the program did not exit normally
  std::string err;  // standard error, when captured
};

// Runs a program in `folder` as its working folder, with its standard streams
// as `how` says; `file` is the folder's file that standard output goes into or
// that standard input is fed from.
outcome run_in(const std::string& folder, const std::vector<std::string>& command, std_streams how,
               const std::string& file = "") {
  const std::vector<std::string> args(command.begin() + 1, command.end());
  if (how == std_streams::captured) {
    run_result r = run_program(command[0], args, folder);
    return {r.exit_code, r.err};
  }
  if (how == std_streams::report_into || how == std_streams::report_appended) {
    run_result r = run_program_into(command[0], args, folder, folder + "/" + file,
                                    how == std_streams::report_into ? out_mode::replace : out_mode::append);
    return {r.exit_code, r.err};
  }
#if defined(_WIN32)
  ADD_FAILURE() << "standard streams are rearranged only where a program can be started with them closed";
  return {-1, ""};
#else
  std::string exe = program_path(command[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char err_name[] = "/tmp/streamerr.XXXXXX";
  int err_fd = mkstemp(err_name);
  int out_fds[2] = {-1, -1}, in_fds[2] = {-1, -1};
  // A pipe whose read end is closed before the program starts: its first write fails.
  if (how == std_streams::report_pipe_closed && pipe(out_fds) == 0) close(out_fds[0]);
  if (how == std_streams::list_piped && pipe(in_fds) != 0) return {-1, "no pipe"};
  outcome r{-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (how == std_streams::both_closed) {
      close(1);
      close(2);
    } else {
      dup2(how == std_streams::report_pipe_closed ? out_fds[1] : open("/dev/null", O_WRONLY), 1);
      dup2(err_fd, 2);
    }
    if (how == std_streams::list_piped) {
      dup2(in_fds[0], 0);
      close(in_fds[1]);
    }
    // The limit that `ulimit -f` sets; the program decides what a write past it does.
    const rlimit limit{size_limit, size_limit};
    if (how == std_streams::size_limited && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  if (out_fds[1] >= 0) close(out_fds[1]);
  if (in_fds[0] >= 0) {
    close(in_fds[0]);
    // The pipe holds the whole of a short file before its reader takes a byte.
    bytes in = read_file(folder + "/" + file);
    if (write(in_fds[1], in.data(), in.size()) != static_cast<ssize_t>(in.size())) ADD_FAILURE() << "pipe";
    close(in_fds[1]);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  bytes err = read_file(err_name);
  r.err.assign(err.begin(), err.end());
  close(err_fd);
  unlink(err_name);
  return r;
#endif
}

// What a row's folder holds before the run.
enum class setup {
  sample,           // x.bin: two_streams()
  sample_as_raw,    // 00000000.raw: two_streams(), the name of the first stream file
  scanned,          // x.bin scanned into plain, list and 00000000.raw, 00000001.raw
  scanned_but_one,  // scanned, without 00000001.raw
  stream_linked,    // scanned, with 00000001.raw a link to rebuilt, which does not exist
  sample_and_link,  // x.bin, an existing file p and a link q to it
  dangling_link,    // x.bin and a link l to p, which does not exist
  many,             // in.bin: many_streams()
  folder,           // a folder d
};

struct safety_case {
  const char* what;
  setup files;
  std::vector<std::string> command;
  std_streams how;
  int exit_code;
  std::string err;                  // the one line on standard error holds this (when captured); empty: no line
  std::vector<std::string> inputs;  // each unchanged, byte for byte (one that did not exist stays empty)
  std::string plain_then;           // when set: the plain file, which must hold the plain bytes decided so far
  std::string rebuild_prefix;       // when set: the outputs, with this prefix, must rebuild the input
  std::string file = "";            // the file that standard output goes into or input comes from (run_in)
};

void make(setup s, const temp_dir& dir) {
  switch (s) {
    case setup::sample:
      write_file(dir.file("x.bin"), two_streams());
      break;
    case setup::sample_as_raw:
      write_file(dir.file("00000000.raw"), two_streams());
      break;
    case setup::scanned:
      write_file(dir.file("x.bin"), two_streams());
      ASSERT_EQ(run_in(dir.path, {"streamscan20", "x.bin", "plain", "list"}, std_streams::captured).exit_code, 0);
      ASSERT_EQ(read_file(dir.file("list")).size(), 8u) << "the sample has two streams";
      break;
    case setup::scanned_but_one:
      make(setup::scanned, dir);
      std::filesystem::remove(dir.file("00000001.raw"));
      break;
    case setup::stream_linked:
      make(setup::scanned_but_one, dir);
      std::filesystem::create_symlink("rebuilt", dir.file("00000001.raw"));
      break;
    case setup::sample_and_link:
      write_file(dir.file("x.bin"), two_streams());
      write_file(dir.file("p"), bytes{1, 2, 3});
      std::filesystem::create_symlink("p", dir.file("q"));
      break;
    case setup::dangling_link:
      write_file(dir.file("x.bin"), two_streams());
      std::filesystem::create_symlink("p", dir.file("l"));
      break;
    case setup::many:
      write_file(dir.file("in.bin"), many_streams());
      break;
    case setup::folder:
      std::filesystem::create_directory(dir.file("d"));
      break;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void check(const safety_case& c) {
  SCOPED_TRACE(c.what);
  temp_dir dir;
  make(c.files, dir);
  std::map<std::string, bytes> before;
  for (const auto& name : c.inputs) before[name] = read_file(dir.file(name));
  outcome r = run_in(dir.path, c.command, c.how, c.file);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  if (c.how != std_streams::both_closed) {
    std::vector<std::string> lines = lines_of(r.err);
    EXPECT_EQ(lines.size(), c.err.empty() ? 0u : 1u) << r.err;
    if (!lines.empty()) {
      EXPECT_NE(lines[0].find(c.err), std::string::npos) << lines[0];
    }
  }
  for (const auto& name : c.inputs) EXPECT_TRUE(read_file(dir.file(name)) == before[name]) << name << " changed";
  if (!c.plain_then.empty()) {
    bytes all = two_streams();
    EXPECT_TRUE(read_file(dir.file(c.plain_then)) == bytes(all.begin(), all.begin() + plain_before))
        << "the plain bytes before the refused stream file are not in " << c.plain_then;
  }
  if (!c.rebuild_prefix.empty()) {
    outcome join =
        run_in(dir.path, {"streamjoin", "plain", "list", "rebuilt", c.rebuild_prefix}, std_streams::captured);
    EXPECT_EQ(join.exit_code, 0) << join.err;
    EXPECT_TRUE(read_file(dir.file("rebuilt")) == read_file(dir.file(c.command[1]))) << "the rebuild differs";
  }
}

TEST(OutputsSpareInputs, SlipsAtTheCommandLineLoseNothing) {
  std::vector<safety_case> cases = {
      {"scanner: plain file = input", setup::sample, {"streamscan20", "x.bin", "x.bin", "list"},
       std_streams::captured, 2, "the plain file x.bin is the input x.bin", {"x.bin"}, "", ""},
      {"scanner: length list = input", setup::sample, {"streamscan20", "x.bin", "plain", "x.bin"},
       std_streams::captured, 2, "the length list x.bin is the input x.bin", {"x.bin"}, "", ""},
      {"scanner: plain file = length list, a new name twice", setup::sample,
       {"streamscan20", "x.bin", "same", "./same"}, std_streams::captured, 2,
       "the length list ./same is the plain file same", {"x.bin"}, "", ""},
      {"scanner: the first stream file would be the input", setup::sample_as_raw,
       {"streamscan20", "00000000.raw", "plain", "list"}, std_streams::captured, 3,
       "cannot create 00000000.raw: it is the input 00000000.raw", {"00000000.raw"}, "plain", ""},
      {"scanner: the first stream file would be the plain file", setup::sample,
       {"streamscan20", "x.bin", "00000000.raw", "list"}, std_streams::captured, 3,
       "cannot create 00000000.raw: it is the plain file 00000000.raw", {"x.bin"}, "00000000.raw", ""},
      {"scanner: the second stream file would be the length list", setup::sample,
       {"streamscan20", "x.bin", "plain", "00000001.raw"}, std_streams::captured, 3,
       "cannot create 00000001.raw: it is the length list 00000001.raw", {"x.bin"}, "", ""},
      {"unpacker: output = input", setup::scanned, {"streamunpack20", "d", "00000000.raw", "00000000.raw"},
       std_streams::captured, 3, "the output 00000000.raw is the input 00000000.raw", {"00000000.raw"}, "", ""},
      {"joiner: output = plain file", setup::scanned, {"streamjoin", "plain", "list", "plain"},
       std_streams::captured, 2, "the output plain is the plain file plain",
       {"plain", "list", "00000000.raw", "00000001.raw"}, "", ""},
      {"joiner: output = length list", setup::scanned, {"streamjoin", "plain", "list", "list"},
       std_streams::captured, 2, "the output list is the length list list",
       {"plain", "list", "00000000.raw", "00000001.raw"}, "", ""},
      {"joiner: output = a stream file of the list", setup::scanned, {"streamjoin", "plain", "list", "00000001.raw"},
       std_streams::captured, 2, "the output 00000001.raw is the stream file 00000001.raw",
       {"plain", "list", "00000000.raw", "00000001.raw"}, "", ""},
      // The output takes the name of a stream file that is missing: when the
      // list reaches it, it is the output, which is not copied into itself.
      {"joiner: output = a missing stream file of the list", setup::scanned_but_one,
       {"streamjoin", "plain", "list", "00000001.raw"}, std_streams::captured, 3,
       "cannot copy stream file 00000001.raw: it is the output 00000001.raw", {"plain", "list", "00000000.raw"},
       "", ""},
      {"scanner: the report appended to the input", setup::sample, {"streamscan20", "x.bin", "plain", "list"},
       std_streams::report_appended, 2, "standard output is the input x.bin", {"x.bin"}, "", "", "x.bin"},
      {"scanner: the report into the plain file", setup::sample, {"streamscan20", "x.bin", "p", "list"},
       std_streams::report_into, 2, "the plain file p is standard output", {"x.bin"}, "", "", "p"},
      {"scanner: the report into the length list", setup::sample, {"streamscan20", "x.bin", "plain", "l"},
       std_streams::report_into, 2, "the length list l is standard output", {"x.bin"}, "", "", "l"},
      {"scanner: the first stream file would be standard output", setup::sample,
       {"streamscan20", "x.bin", "plain", "list"}, std_streams::report_into, 3,
       "cannot create 00000000.raw: it is standard output", {"x.bin"}, "plain", "", "00000000.raw"},
  };
#if !defined(_WIN32)
  // Symbolic links need a privilege on Windows, which has no /dev/null, no pipe
  // that fails a write with its own error, no closed standard handles, no
  // /dev/stdin and no file-size limit.
  const std::vector<safety_case> posix_cases = {
      {"scanner: plain file = length list through a link", setup::sample_and_link,
       {"streamscan20", "x.bin", "p", "q"}, std_streams::captured, 2, "the length list q is the plain file p",
       {"x.bin", "p"}, "", ""},
      {"scanner: devices are not compared: both outputs /dev/null", setup::sample,
       {"streamscan20", "x.bin", "/dev/null", "/dev/null"}, std_streams::captured, 0, "", {"x.bin"}, "", ""},
      {"scanner: the report's reader has gone", setup::many, {"streamscan15", "in.bin", "plain", "list", "p_", "0",
       "0", "0", "0"}, std_streams::report_pipe_closed, 3, "cannot write the report", {"in.bin"}, "", "p_"},
      {"unpacker: standard output and error closed", setup::folder, {"streamunpack20", "d", "d", "out"},
       std_streams::both_closed, 5, "", {"out"}, "", ""},
      // Two outputs that only the creation of the first makes one file.
      {"scanner: length list = plain file through a link that dangles", setup::dangling_link,
       {"streamscan20", "x.bin", "p", "l"}, std_streams::captured, 2, "the length list l is the plain file p",
       {"x.bin"}, "", ""},
      {"joiner: a list from a pipe names the output as a stream file", setup::scanned_but_one,
       {"streamjoin", "plain", "/dev/stdin", "00000001.raw"}, std_streams::list_piped, 3,
       "cannot copy stream file 00000001.raw: it is the output 00000001.raw", {"plain", "list", "00000000.raw"},
       "", "", "list"},
      {"joiner: a stream file linked to the output", setup::stream_linked, {"streamjoin", "plain", "list", "rebuilt"},
       std_streams::captured, 3, "cannot copy stream file 00000001.raw: it is the output rebuilt",
       {"plain", "list", "00000000.raw"}, "", ""},
      // A write past the limit fails with its error, on the program's failed-write path.
      {"scanner: a file-size limit", setup::sample, {"streamscan20", "x.bin", "plain", "list"},
       std_streams::size_limited, 3, "cannot write to 00000000.raw: File too large", {"x.bin"}, "plain", ""},
      {"unpacker: a file-size limit", setup::scanned, {"streamunpack20", "d", "00000000.raw", "out"},
       std_streams::size_limited, 5, "cannot write out: File too large", {"00000000.raw"}, "", ""},
      {"joiner: a file-size limit", setup::scanned, {"streamjoin", "plain", "list", "rebuilt"},
       std_streams::size_limited, 3, "cannot write output rebuilt: File too large",
       {"plain", "list", "00000000.raw", "00000001.raw"}, "", ""},
  };
  cases.insert(cases.end(), posix_cases.begin(), posix_cases.end());
#endif
  for (const safety_case& c : cases) check(c);
}

}  // namespace
