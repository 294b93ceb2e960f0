#pragma once
// Made-up streams for the scanner's tests. A stand-in decode routine recognises
// them by their first eight bytes and "decodes" them by a script in the header:
// how many bytes the stream has, how many one call consumes at most, how many
// bytes each call counts as decoded, and which call fails (0: none).
#include <cstring>
#include <vector>

#include "lzd_coro.h"

struct standin_script {
  u32 total;         // bytes of the stream, header included
  u32 step;          // bytes one call consumes at most
  u32 out_per_call;  // added to the decoded count by every call
  u32 fail_call;     // the call (from 1) that fails; 0 for none
};

enum : u32 { standin_header_size = 24 };

inline const u8* standin_magic() {
  static const u8 magic[8] = {0xC3, 0x5A, 0x96, 0x0F, 0xE1, 0x78, 0x2D, 0xB4};
  return magic;
}

inline void put_u32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

inline u32 get_u32(const u8* p) {
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// The header, then bytes that pass the entropy screen wherever a window starts.
// present: how many of the total bytes to make (fewer for a stream cut off).
inline std::vector<u8> make_standin_stream(const standin_script& s, u32 present, u32 seed) {
  std::vector<u8> out(present);
  u8 header[standin_header_size];
  std::memcpy(header, standin_magic(), 8);
  put_u32(header + 8, s.total);
  put_u32(header + 12, s.step);
  put_u32(header + 16, s.out_per_call);
  put_u32(header + 20, s.fail_call);
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < present; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = i < standin_header_size ? header[i] : static_cast<u8>(x >> 24);
  }
  return out;
}

// The stand-in decode routine: "decodes" a stream by its script, fails at once
// on any other bytes.
void standin_task(coro_ctx* ctx);
