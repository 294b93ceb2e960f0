// The scanner with the stand-in decode routine. Its first argument is the
// plain-stretch limit; the scanner's own command line follows.
#include <cstdlib>

#include "scanner.h"
#include "standin_stream.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  u32 limit = static_cast<u32>(std::strtoul(argv[1], nullptr, 10));
  return scanner_main(argc - 1, argv + 1, 15, standin_task, limit);
}
