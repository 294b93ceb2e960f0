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
      // fuzz_direct: a settings byte (window 2^dict, checksum checked on odd
      // variants), a byte choosing span and room, the stream.
      bytes both = {static_cast<u8>((dict - 15) | (variant & 1 ? 0x10 : 0)), static_cast<u8>(variant * 9 + 2)};
      both.insert(both.end(), stream.begin(), stream.end());
      write_file(dir + "/fuzz_direct/seed-" + std::to_string(k), both);
      // fuzz_fast_careful: the same, with direct output on the last variant.
      bytes loops = both;
      if (variant == 3) loops[0] |= 0x08;
      write_file(dir + "/fuzz_fast_careful/seed-" + std::to_string(k), loops);
      // fuzz_round_trip: four bytes of options (dictionary, option bits, lazy
      // matching and block size; syncs and resets; search depth, span and
      // stretching; room), then the data itself.
      bytes data = text(400 + 500 * variant, static_cast<u32>(k));
      const bool stretch = variant == 2;
      bytes r = {static_cast<u8>((dict - 15) | variant << 2 | 0x10 | (k % 8) << 5),
                 static_cast<u8>(variant == 3 ? 0x09 : variant), static_cast<u8>(0x02 | (stretch ? 0x80 : 0)),
                 static_cast<u8>(k | (stretch ? 0x40 : 0))};
      r.insert(r.end(), data.begin(), data.end());
      write_file(dir + "/fuzz_round_trip/seed-" + std::to_string(k), r);
      if (dict == 16) {
        // fuzz_scan (window 2^16): a few junk bytes before the stream.
        bytes s = {0x13, 0x37, 0xC0, 0xDE};
        s.insert(s.end(), stream.begin(), stream.end());
        write_file(dir + "/fuzz_scan/seed-" + std::to_string(k), s);
      }
      ++k;
    }
  }
  // fuzz_join: plain size / 8, entry count, bytes of a cut-short last entry;
  // then the entries (0xFF: a count near 2^32), the cut-short bytes, and for
  // each stream file whether it exists, its size and bytes; then the plain bytes.
  const bytes joins[] = {
      {4, 3, 0, 5, 0, 12, 1, 4, 'a', 'b', 'c', 'd', 1, 0, 1, 2, 'x', 'y'},
      {2, 2, 3, 7, 0xFF, 3, 9, 1, 1, 1, 'S', 0, 3, 1, 2, 3},
      {1, 4, 1, 0, 0, 0, 0, 2, 1, 1, 'A', 1, 1, 'B', 1, 1, 'C', 1, 1, 'D'},
  };
  for (const bytes& j : joins) {
    bytes seed = j;
    bytes plain = text(64, static_cast<u32>(k));
    seed.insert(seed.end(), plain.begin(), plain.end());
    write_file(dir + "/fuzz_join/seed-" + std::to_string(k++), seed);
  }
  std::printf("%d seeds written\n", k);
  return 0;
}
