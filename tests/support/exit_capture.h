#pragma once
// Expects a statement to end the process with an exit code after printing
// exactly a text on standard output. It runs as a gtest death test, in a process
// of its own (a fork on POSIX, a fresh run of the test program on Windows), so
// the test program itself goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// The death test compares what the process wrote to standard error: standard
// output goes there too.
inline void stdout_to_stderr() {
  std::fflush(stdout);
#if defined(_WIN32)
  _dup2(_fileno(stderr), _fileno(stdout));
#else
  dup2(fileno(stderr), fileno(stdout));
#endif
}

#define EXPECT_EXIT_PRINTING(statement, exit_code, text)                         \
  EXPECT_EXIT(                                                                   \
      {                                                                          \
        stdout_to_stderr();                                                      \
        statement;                                                               \
      },                                                                         \
      ::testing::ExitedWithCode(exit_code),                                      \
      ::testing::Matcher<const std::string&>(::testing::Eq(std::string(text))))
