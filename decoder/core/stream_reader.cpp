/*
 * Computes a running Adler-32 checksum; passing each result back in as adler lets data arrive in
 * pieces.
 */
#include "stream_reader.h"

namespace {
constexpr u32 adler_base = 65521;
// The most bytes after which the sums still fit 32 bits before they are reduced.
constexpr u64 adler_block = 5552;
}  // namespace

u32 adler32_update(const u8* data, u64 length, u32 adler) {
  // Null data yields 1, the checksum's starting value, whatever adler was passed.
  if (data == nullptr) return 1;
  if (length == 0) return adler;
  u32 s1 = adler & 0xFFFF;
  u32 s2 = adler >> 16;
  // The short block goes first, so later ones are full: 6000 bytes run as 448, then 5552.
  u64 block = length % adler_block;
  if (block == 0) block = adler_block;
  while (length != 0) {
    u64 n = block;
    length -= n;
    for (; n >= 8; n -= 8, data += 8) {
      s1 += data[0]; s2 += s1;
      s1 += data[1]; s2 += s1;
      s1 += data[2]; s2 += s1;
      s1 += data[3]; s2 += s1;
      s1 += data[4]; s2 += s1;
      s1 += data[5]; s2 += s1;
      s1 += data[6]; s2 += s1;
      s1 += data[7]; s2 += s1;
    }
    for (; n != 0; --n) {
      s1 += *data++;
      s2 += s1;
    }
    s1 %= adler_base;
    s2 %= adler_base;
    block = adler_block;
  }
  return (s2 << 16) | s1;
}
