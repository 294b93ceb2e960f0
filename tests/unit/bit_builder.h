#pragma once
// Hand-made streams for the decoder's tests: fields written most significant
// bit first, byte alignment, and the block layer's plain blocks.
#include <vector>

#include "lzd_types.h"

struct bit_builder {
  std::vector<u8> out;
  u32 used = 0;  // bits used in the last byte, 0 = none open

  bit_builder& put(u32 value, u32 n) {
    for (u32 i = n; i-- > 0;) {
      if (used == 0) out.push_back(0);
      out.back() |= u8(((value >> i) & 1) << (7 - used));
      used = (used + 1) & 7;
    }
    return *this;
  }
  bit_builder& align() {
    used = 0;
    return *this;
  }
  bit_builder& bytes(const std::vector<u8>& b) {
    align();
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }

  // The block layer, as the decoder reads it.
  bit_builder& options(bool fast, bool polar) { return put(fast, 1).put(polar, 1); }
  bit_builder& sync(u32 mode, u32 marker_hi = 0x0000, u32 marker_lo = 0xFFFF) {
    return put(0, 2).put(mode, 2).align().put(marker_hi, 16).put(marker_lo, 16);
  }
  bit_builder& stored(const std::vector<u8>& data) {
    u32 l = u32(data.size() - 1);
    return stored_header(l, (l ^ (l >> 8) ^ (l >> 16)) & 0xFF).bytes(data);
  }
  bit_builder& stored_header(u32 l, u32 check) { return put(2, 2).put(l, 24).put(check, 8).align(); }
  bit_builder& end(u32 trailer) { return put(3, 2).align().put(trailer >> 16, 16).put(trailer & 0xFFFF, 16); }
};
