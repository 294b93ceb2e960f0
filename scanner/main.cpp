// streamscanNN: the scanner built for one dictionary size.
#include "scanner.h"
#include "std_streams.h"

#ifndef STREAM_DICT_LOG2
#error "STREAM_DICT_LOG2 names the build's dictionary size"
#endif

int main(int argc, char** argv) {
  guard_std_streams();
  return scanner_main(argc, argv, STREAM_DICT_LOG2, decode_task);
}
