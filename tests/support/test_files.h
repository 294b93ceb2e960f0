#pragma once
// Files and processes for the tests: temporary folders, whole-file reads and
// writes, and running a program with its exit code and output.
#include <string>
#include <vector>

#include "lzd_types.h"

using bytes = std::vector<u8>;

struct temp_dir {
  std::string path;
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

bytes read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const bytes& data);

struct run_result {
  int exit_code;       // -1 when the program did not exit normally
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs a program of this build (bin/ folder) with the arguments, no shell involved;
// in `folder` when one is given, else in the current folder.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder = "");
std::string program_path(const std::string& program);

// The same with standard output going into the file `out_path` instead (created
// or emptied, or appended to, as a shell's > and >> do); `out` stays empty.
enum class out_mode { replace, append };
run_result run_program_into(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder, const std::string& out_path, out_mode mode);

// A file that opens for writing and refuses every write (/dev/full); empty
// where the platform has none.
std::string failing_file();

