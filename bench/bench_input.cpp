// Writes the inputs of bench/run.sh: text, random bytes, zeros, binary records,
// mixed text and records, and a stream compressed by the test compressor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_data.h"
#include "stream_compressor.h"

namespace {

// Text and binary records in alternating stretches of 1 MiB.
bytes sample_mixed(u64 size, u32 seed) {
  bytes out;
  out.reserve(size);
  for (u32 k = 0; out.size() < size; ++k) {
    u64 n = size - out.size() < (1u << 20) ? size - out.size() : (1u << 20);
    bytes chunk = k % 2 ? sample_records(n, seed + k) : sample_text(n, seed + k);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_input text|random|zeros|records|mixed size out-file\n"
               "       bench_input compress dict_log2 in-file out-file\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string kind = argv[1];
  if (kind == "compress") {
    if (argc < 5) return usage();
    bytes in = read_file(argv[3]);
    write_file(argv[4], compress(in, static_cast<u32>(std::atoi(argv[2]))));
    return 0;
  }
  u64 size = std::strtoull(argv[2], nullptr, 10);
  bytes out;
  if (kind == "text")
    out = sample_text(size, 1);
  else if (kind == "random")
    out = sample_random(size, 1);
  else if (kind == "zeros")
    out.assign(size, 0);
  else if (kind == "records")
    out = sample_records(size, 1);
  else if (kind == "mixed")
    out = sample_mixed(size, 1);
  else
    return usage();
  write_file(argv[3], out);
  return 0;
}
