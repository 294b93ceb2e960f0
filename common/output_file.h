#pragma once
// Opening an output in two steps, so that the file can be told apart from every
// file it must not be before anything in it is lost: open without emptying,
// compare its identity (same_file.h), then empty it.
#include <cstdio>

// Opens the file for writing raw bytes, creating it when absent and leaving its
// bytes as they are; null when it cannot be opened (errno tells why).
std::FILE* open_output_kept(const char* name);

// Empties an output that open_output_kept opened, before anything is written to
// it. Only a regular file has bytes to drop: a device or a pipe is left as it is.
// False when a regular file could not be emptied (errno tells why).
bool empty_output(std::FILE* f);
