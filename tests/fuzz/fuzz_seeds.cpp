// Writes starting inputs for the fuzz harnesses: valid streams of several
// kinds, so that fuzzing begins inside the format rather than at its edge.
#include <cstdio>
#include <string>

#include "stream_compressor.h"
#include "test_files.h"

namespace {

bytes text(std::size_t n, u32 seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "0123 ", "stream ", "zz "};
  bytes out;
  u32 s = seed | 1;
  while (out.size() < n) {
    s = s * 1103515245u + 12345u;
    const char* w = words[(s >> 16) % 7];
    out.insert(out.end(), w, w + std::string(w).size());
  }
  out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  int k = 0;
  for (u32 dict : {15u, 16u}) {
    for (int variant = 0; variant < 4; ++variant) {
      compress_options o;
      o.fast_adapt = variant & 1;
      o.polar = variant & 2;
      o.block_size = 700;
      o.sync_every = variant == 3 ? 1 : 0;
      o.sync_reset_mode = static_cast<u32>(variant);
      bytes stream = compress(text(600 + 300 * variant, static_cast<u32>(variant)), dict, o);
      // fuzz_decode: a settings byte (window 2^dict, no flags), a seed byte, the stream.
      bytes d = {static_cast<u8>(dict - 15), static_cast<u8>(variant * 37)};
      d.insert(d.end(), stream.begin(), stream.end());
      write_file(dir + "/fuzz_decode/seed-" + std::to_string(k), d);
      if (dict == 16) {
        // fuzz_scan (window 2^16): a few junk bytes before the stream.
        bytes s = {0x13, 0x37, 0xC0, 0xDE};
        s.insert(s.end(), stream.begin(), stream.end());
        write_file(dir + "/fuzz_scan/seed-" + std::to_string(k), s);
      }
      ++k;
    }
  }
  std::printf("%d seeds written\n", k);
  return 0;
}
