#pragma once
// Rebuilds a scanned file from its plain file, its length list and the
// numbered stream files.
//   streamjoin <plain file> <length list> <output file> [stream-file name prefix]
// Exit codes: 0 rebuilt; 2 bad command line, a file that cannot be opened, or
// an output that is one of the files to be read (nothing is written then);
// 3 rebuilt as far as possible, but incomplete: each problem is named by one
// line on standard error.
int joiner_main(int argc, char** argv);
