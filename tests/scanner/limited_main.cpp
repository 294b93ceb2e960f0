// The scanner with the real decode routine (window 2^20) and a plain-stretch
// limit, its first argument; the scanner's own command line follows.
#include <cstdlib>

#include "scanner.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  u32 limit = static_cast<u32>(std::strtoul(argv[1], nullptr, 10));
  return scanner_main(argc - 1, argv + 1, 20, decode_task, limit);
}
