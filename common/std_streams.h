#pragma once
// Start-up care of the standard streams, for the programs' main functions.

// Puts the null device on each of standard input, output and error that is
// closed, so that no file the program opens takes its place and receives its
// messages; and makes a write into a pipe whose reader has gone, or one past the
// file-size limit, fail with an error instead of ending the process, so the
// program finishes its files and says which write failed.
void guard_std_streams();
