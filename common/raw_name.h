#pragma once
// Stream-file names, shared by the scanner and the joiner: an optional prefix,
// then the stream's number as "%08X.raw".
#include <cstdio>
#include <cstring>

enum : unsigned { raw_name_size = 256, raw_prefix_max = 243 };

struct raw_namer {
  char raw_name[raw_name_size];
  char* raw_name_tail;
  unsigned raw_index;
};

// False when the prefix does not fit beside the stream part.
inline bool raw_name_init(raw_namer* n, const char* prefix) {
  n->raw_index = 0;
  n->raw_name[0] = 0;
  n->raw_name_tail = n->raw_name;
  if (!prefix) return true;
  std::size_t len = std::strlen(prefix);
  if (len > raw_prefix_max) return false;
  std::memcpy(n->raw_name, prefix, len + 1);
  n->raw_name_tail = n->raw_name + len;
  return true;
}

// Writes the name of stream raw_index and moves the number on; returns the whole name.
inline const char* raw_name_next(raw_namer* n) {
  std::snprintf(n->raw_name_tail, raw_name_size - (n->raw_name_tail - n->raw_name), "%08X.raw",
                n->raw_index);
  n->raw_index += 1;
  return n->raw_name;
}
