#pragma once
// The decoder a harness's settings byte asks for: a window of 2^15 to 2^20
// bytes (bits 0 to 2), the checksum checked (0x10), a wrapped header (0x20).
#include "lzd_decoder.h"
#include "lzd_types.h"

inline u32 fuzz_window_log2(u8 settings) { return 15 + (settings & 7) % 6; }
inline u32 fuzz_decoder_flags(u8 settings) {
  return ((settings & 0x10) ? u32(decoder_flag_verify_checksum) : 0u) |
         ((settings & 0x20) ? u32(decoder_flag_wrapped_header) : 0u);
}
