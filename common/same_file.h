#pragma once
// Whether two names reach the same file, so that no program truncates or
// overwrites a file it is reading or writing under another name. Only regular
// files are told apart: devices such as /dev/null may stand for any argument.
#include <cstdio>

#include "lzd_types.h"

// A regular file as the system knows it: the device and inode (POSIX), or the
// volume serial number and file index (Windows). Links are followed.
struct file_id {
  u64 volume;
  u64 index;
  bool regular;  // false: not a regular file, or nothing known about it
};

enum class file_lookup { absent, present };

// What the name reaches now. absent: no file of that name exists (yet).
file_lookup file_id_of_name(const char* name, file_id* id);

// What an open file is.
file_id file_id_of_open(std::FILE* f);

// True when both are the same regular file.
bool same_regular_file(const file_id& a, const file_id& b);

// True when the name reaches the regular file that f is open on.
bool name_reaches_open_file(const char* name, std::FILE* f);

// True when the two names reach the same regular file, or when neither exists
// yet and both name one entry of one folder, so that creating the one creates
// the other. A name that does not exist is no file that exists.
bool names_same_file(const char* a, const char* b);
