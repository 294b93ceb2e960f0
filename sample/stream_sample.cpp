// Writes a sample for the demo: a file with compressed streams embedded between
// junk, and next to it what each stream decompresses to.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_data.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stream_sample dict_log2 out-folder [streams [stream-size]]\n");
    return 2;
  }
  u32 dict_log2 = static_cast<u32>(std::atoi(argv[1]));
  std::string dir = argv[2];
  u32 count = argc > 3 ? static_cast<u32>(std::atoi(argv[3])) : 4;
  u64 size = argc > 4 ? static_cast<u64>(std::atoll(argv[4])) : 300000;
  embedded_sample s = sample_with_streams(dict_log2, count, size, 2026);
  write_file(dir + "/sample.bin", s.file);
  for (std::size_t k = 0; k < s.originals.size(); ++k) {
    write_file(dir + "/original-" + std::to_string(k) + ".bin", s.originals[k]);
    std::printf("stream %zu at offset 0x%llX: %zu bytes\n", k, static_cast<unsigned long long>(s.offsets[k]),
                s.originals[k].size());
  }
  std::printf("sample: %zu bytes\n", s.file.size());
  return 0;
}
