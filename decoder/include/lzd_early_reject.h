#pragma once
// An early verdict on a stream start, for a driver that tries a decode at every
// position of a file: most positions of compressed or random data begin with a
// block that a fresh decoder refuses or that can give no byte, and this tells
// them apart from the first bytes alone, without opening a decoder.
#include "lzd_compiler.h"
#include "lzd_types.h"

// True when a fresh decoder (window of 2^window_log2 bytes, no flags, no preset)
// on an input that begins with the size bytes at data, however the input goes
// on or ends and however it is split into calls, either never places a byte in
// its output (before any byte it fails or ends the stream, or the input runs
// out) or fails right after placing one, within those bytes. The first block
// is a stored block (refused before 65536 bytes of output), an end block, a
// sync block with a wrong marker, or a coded block whose first event is a
// match or a repeat (a distance beyond the empty output), or up to seven
// literals and then a match whose distance reaches beyond them. False means
// undecided: more literals, literals and a repeat or a match that may reach no
// further, an end-of-block or reset symbol, a sync block with the right
// marker, too few bytes to tell, or a window_log2 that the decoder refuses. A
// trial that the verdict rejects can thus be accepted by no driver that asks
// for at least one decoded byte.
//
// decoder_start_hopeless_read makes the decoder's own reads; decoder_start_hopeless
// gives the same verdict, inline from the first six bytes wherever they tell
// and at least early_inline_bytes are given.
bool decoder_start_hopeless_read(const u8* data, u64 size, u32 window_log2);
// The reads of decoder_start_hopeless_read from the first literal on, for a
// coded block whose start value the inline verdict has found to begin with one.
bool decoder_start_hopeless_after_literal(const u8* data, u64 size, u32 window_log2);

// The layout of a stream's first bits, as decoder_start_hopeless decides by it
// (early_reject.cpp holds it against the decoder's own constants):
// - byte 0: two option bits, then the first block's two-bit kind, then either
//   the sync block's reset mode and two bits that its alignment drops, or the
//   first four bits of the coded block's arithmetic start value;
// - a sync block's marker fills bytes 1 to 4: 0x00 0x00 0xFF 0xFF;
// - a coded block's start value is the 32 bits from bit 4 of byte 0, whose first
//   two decisions, at their start probabilities and the full range, split it at
//   two bounds: a literal below the first, a repeat from the second on.
enum : u32 {
  early_kind_shift = 4,  // the first block's kind, in byte 0
  early_kind_sync = 0,
  early_kind_coded = 1,  // the kinds above place nothing: a stored and an end block
  early_literal_below = 0x7FFFFC00,
  early_repeat_from = 0xBFFFFC00,
  early_inline_bytes = 10,  // enough bytes for every verdict that the first six bytes tell
  early_window_log2_min = 15,  // the windows the decoder opens
  early_window_log2_max = 29,
};

// A coded block's first main symbol, when its first event is a match, read with
// the start code of the match model of each window: it leads on (the end of the
// block or a reset) exactly when the `bits` bits from bit 6 of byte 4 (the bit
// after the reset mode) are `open`; every other symbol is a match.
struct early_match_start {
  u8 bits;
  u16 open;
};
enum : u32 { early_symbol_bit = 6 };  // where the symbol begins in the 16 bits of bytes 4 and 5
struct early_match_table {
  early_match_start by_log2[early_window_log2_max - early_window_log2_min + 1];
};
extern const early_match_table k_early_match_starts;

// Whether the decoder opens a window of 2^window_log2 bytes, which the verdict needs.
inline bool early_window_opens(u32 window_log2) {
  return window_log2 - early_window_log2_min <= early_window_log2_max - early_window_log2_min;
}

// The first block's kind and the start value's first 28 bits, from bytes 0 to
// 3 without the option bits, as one number that puts a coded block in 0 ..
// 2^30 - 1 and every other kind above; the bounds' first 28 bits (their last
// four are 0) are limits in it, shifted likewise.
inline u32 early_kind_value(const u8* data) {
  return (lzd_load_be32(data) << 2) - (u32(early_kind_coded) << 30);
}
static_assert(early_literal_below % 16 == 0 && early_repeat_from % 16 == 0, "the bounds end in four 0 bits");
static_assert(early_kind_shift == 4, "the option bits, then the kind, on top of byte 0");

// The verdict where at least early_inline_bytes bytes are given, for a window
// that the decoder opens: what a driver that knows both calls in its loop.
inline bool decoder_start_hopeless_enough(const u8* data, u64 size, u32 window_log2) {
  LZD_ASSERT(size >= early_inline_bytes);
  LZD_ASSERT(early_window_opens(window_log2));
  // The common verdicts in one test, without a branch on the kind, which is as
  // good as random where the verdict is asked most. What remains open is a
  // coded block that does not begin with a repeat, or the right sync marker
  // (told from the kind only then).
  const u32 kind_value = early_kind_value(data);
  const bool coded_open = kind_value < (early_repeat_from >> 2);
  const bool marker_right = lzd_load_be32(data + 1) == 0x0000FFFF;
  if (!(coded_open | marker_right)) return true;
  if (!coded_open) return (data[0] >> early_kind_shift & 3) != early_kind_sync;
  // A literal: what follows it is left to the reads.
  if (kind_value < (early_literal_below >> 2)) return decoder_start_hopeless_after_literal(data, size, window_log2);
  const early_match_start& m = k_early_match_starts.by_log2[window_log2 - early_window_log2_min];
  const u32 field = (u32(data[4]) << 8) | data[5];
  return ((field >> (16 - early_symbol_bit - m.bits)) & ((u32(1) << m.bits) - 1)) != m.open;
}

inline bool decoder_start_hopeless(const u8* data, u64 size, u32 window_log2) {
  if (size < early_inline_bytes || !early_window_opens(window_log2))
    return decoder_start_hopeless_read(data, size, window_log2);
  return decoder_start_hopeless_enough(data, size, window_log2);
}
