#pragma once
// Start-up care of the standard streams, for the programs' main functions.

// Puts the null device on each of standard input, output and error that is
// closed, so that no file the program opens takes its place and receives its
// messages; and makes a write into a pipe whose reader has gone fail with an
// error instead of ending the process, so the program finishes its files.
void guard_std_streams();
