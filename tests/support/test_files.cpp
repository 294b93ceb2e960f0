/*
 * Gives the tests temporary folders, whole-file reads and writes, and child processes run to their
 * end. Both public run functions go through run_with_output, which has a Windows and a POSIX body:
 * it points the child's output at files, waits, then reads the captured text back. A null out_path
 * means standard output is captured; otherwise it goes to the caller's file and the result's out
 * stays empty. A program that cannot be started shows as exit code -1.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#if defined(_WIN32)
temp_dir::temp_dir() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  // create_directory returns false for a folder that already exists, so k moves the name on after
  // a clash and the loop accepts only a folder made by this very call.
  for (unsigned k = 0; k < 1000; ++k) {
    std::filesystem::path p =
        base / ("streamtest." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount() + k));
    if (std::filesystem::create_directory(p, ec)) {
      path = p.string();
      return;
    }
  }
  std::abort();  // a test without its folder would write elsewhere
}
#else
temp_dir::temp_dir() {
  // A writable array, because mkdtemp puts the chosen name in place of the six X.
  char templ[] = "/tmp/streamtest.XXXXXX";
  char* p = mkdtemp(templ);
  path = p ? p : "/tmp";
}
#endif

temp_dir::~temp_dir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as empty, so callers that must tell the two apart need
  // file_exists.
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void write_file(const std::string& path, const bytes& data) {
  // Binary mode keeps Windows from turning each line feed into CR LF.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

#if defined(_WIN32)
// The tests lie in the programs' folder; the build's own path may mean nothing
// where the tests run (a Linux path under Wine, another machine).
static std::string bin_dir() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::string(self, n)).parent_path().string();
}
#else
static std::string bin_dir() { return STREAM_BIN_DIR; }
#endif

std::string program_path(const std::string& program) { return bin_dir() + "/" + program + STREAM_EXE_SUFFIX; }

std::string failing_file() {
#if defined(_WIN32)
  // Windows has no device that refuses writes; under Wine the host's is at hand.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) return "";
  // Opening this device succeeds and only writes to it fail, so a plain open tells whether it is
  // there.
  FILE* f = std::fopen("Z:/dev/full", "wb");
  if (f == nullptr) return "";
  std::fclose(f);
  return "Z:/dev/full";
#else
  return file_exists("/dev/full") ? "/dev/full" : "";
#endif
}

#if defined(_WIN32)
namespace {

// One argument as the C run-time's command-line parser reads it back.
std::string command_arg(const std::string& arg) {
  // Backslashes are literal unless a quote follows them, so they alone need no quoting. An empty
  // argument does, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string q = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a literal quote, n backslashes become 2n + 1: one backslash and a quote are written
    // as three backslashes and a quote. Before other characters they stay as they are.
    q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    q.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled; a single one would escape
  // that quote and run the argument into the next.
  q.append(2 * backslashes, '\\');
  q.push_back('"');
  return q;
}

HANDLE inheritable_file(const std::string& name, DWORD disposition = CREATE_ALWAYS,
                        DWORD attributes = FILE_ATTRIBUTE_TEMPORARY) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     disposition, attributes, nullptr);
}

// Runs the program with standard output into `out_path` when it is given, else
// into a temporary file that becomes the result's `out`.
run_result run_with_output(const std::string& program, const std::vector<std::string>& args,
                           const std::string& folder, const std::string* out_path, out_mode mode) {
  std::string exe = program.find_first_of("/\\") == std::string::npos ? program_path(program) : program;
  std::string line = command_arg(exe);
  for (const auto& a : args) line += " " + command_arg(a);

  // Output goes through temporary files so that a large report cannot block the child.
  temp_dir dir;
  std::string out_name = dir.file("out"), err_name = dir.file("err");
  HANDLE out = out_path ? inheritable_file(*out_path, mode == out_mode::append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL)
                        : inheritable_file(out_name);
  // OPEN_ALWAYS starts at offset 0, and the child inherits the handle with its position, so it
  // must stand at the end before the start.
  if (out_path && mode == out_mode::append && out != INVALID_HANDLE_VALUE)
    SetFilePointerEx(out, LARGE_INTEGER{}, nullptr, FILE_END);
  HANDLE err = inheritable_file(err_name);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  run_result r{-1, "", ""};
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    // An exception code (a crash) is no exit code of the program's own.
    if (GetExitCodeProcess(pi.hProcess, &code) && code < 0xC0000000u) r.exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  // Standard output and standard error are text streams: lines end in CR LF here.
  for (auto [name, text] : {std::pair{&out_name, &r.out}, std::pair{&err_name, &r.err}}) {
    bytes b = read_file(*name);
    for (std::size_t i = 0; i < b.size(); ++i)
      if (!(b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n')) text->push_back(static_cast<char>(b[i]));
  }
  return r;
}

}  // namespace
#else

static std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

static run_result run_with_output(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& folder, const std::string* out_path, out_mode mode) {
  std::string exe = program.find('/') == std::string::npos ? program_path(program) : program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Output goes through temporary files so that a large report cannot block the child.
  char out_name[] = "/tmp/streamout.XXXXXX";
  char err_name[] = "/tmp/streamerr.XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_path)
    posix_spawn_file_actions_addopen(&actions, 1, out_path->c_str(),
                                     O_WRONLY | O_CREAT | (mode == out_mode::append ? O_APPEND : O_TRUNC), 0644);
  else
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The actions run in the child in the order added. Changing folder after the open makes a
  // relative out_path count from the caller's folder, not from `folder`.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  run_result r{-1, "", ""};
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so the -1 stays.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading without the rewind would start behind the output and find nothing.
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  r.out = slurp_fd(out_fd);
  r.err = slurp_fd(err_fd);
  close(out_fd);
  close(err_fd);
  unlink(out_name);
  unlink(err_name);
  return r;
}
#endif

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder) {
  return run_with_output(program, args, folder, nullptr, out_mode::replace);
}

run_result run_program_into(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder, const std::string& out_path, out_mode mode) {
  return run_with_output(program, args, folder, &out_path, mode);
}
