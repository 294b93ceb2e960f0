// The early verdict on a stream start: the decoder's first reads, made with its
// own reader, arithmetic decoder and match start code on a fresh decoder's
// values, up to the first point where the path to a first byte is still open.
//
// Opening a decoder leaves nothing that these reads depend on but the window
// size: no flags, no preset, every bit probability at its start when the first
// coded block reads it, every model at its start code when its first symbol is
// read (a reset mode changes neither), and m_out_total at 0 until a byte is
// placed. At the first block:
// - stored: refused while m_out_total is below 65536, before its length;
// - end: the stream ends with nothing decoded;
// - sync: a wrong marker half fails, the right one leads on to the next block;
// - coded: with the LZ state 0, the previous bytes 0 and rep0..rep3 1, a first
//   event that is a match fails the distance check before its copy places a
//   byte, since every distance is at least 1: a repeat (of rep0..rep3, all 1)
//   or a full match (a main symbol of 2 or more: slot 1 or above, whose base
//   is at least 1). The reads between the event's first decisions and that
//   check place no byte, whatever they read, and a model that cannot be made
//   fails the decode too. A literal places one; main symbols 0 and 1 (the end of
//   the block, a reset) lead on to further events.
// A read that the bytes given cannot complete leaves the verdict open, as the
// decoder would wait there: the reader is run on input that more may follow.
#include "lzd_early_reject.h"

#include "lzd_compiler.h"
#include "start_codes.h"
#include "stream_reader.h"

namespace {

// The main symbol at bit 38 of the stream, its first 64 bits in w, is a match's.
LZD_NOINLINE bool first_symbol_is_match(u64 w, u32 window_log2) {
  const code_lookup_tables* start = match_start_for(u32(1) << window_log2);
  if (start == nullptr) return false;
  u32 consumed_bits;
  return decode_symbol(*start, start->m_symbol_count, w << 38, consumed_bits) >= 2;
}

// The reads through the reader, for a span that may end before they do.
LZD_NOINLINE bool start_hopeless_read(const u8* data, u64 size, u32 window_log2) {
  reader_cursor cur{};
  cur.next = data;
  cur.end = data + size;
  cur.final = false;
  u32 v;
  if (!cur.get_bits(2, v)) return false;  // the option bits: the models' flags, not their start codes
  if (!cur.get_bits(2, v)) return false;
  switch (v) {
    case block_stored:
    case block_end: return true;
    case block_sync: {
      if (!cur.get_bits(2, v)) return false;  // the reset mode: nothing to reset yet
      cur.align_to_byte();
      if (!cur.get_bits(16, v)) return false;
      if (v != 0x0000) return true;
      if (!cur.get_bits(16, v)) return false;
      return v != 0xFFFF;
    }
    default: break;
  }
  LZD_ASSERT(v == block_coded);
  u32 start_bytes = 0;
  if (!cur.coder_start(start_bytes)) return false;
  if (!cur.get_bits(2, v)) return false;  // the reset mode: everything stands at its start already
  bit_probability is_match = probability_start, is_repeat = probability_start;
  u32 bit;
  if (!cur.decode_bit(&is_match, bit)) return false;
  if (bit == 0) return false;  // a literal
  if (!cur.decode_bit(&is_repeat, bit)) return false;
  if (bit != 0) return true;  // a repeat
  if (!cur.refill_for_symbol()) return false;
  const code_lookup_tables* start = match_start_for(u32(1) << window_log2);
  if (start == nullptr) return false;
  u32 consumed_bits;
  return decode_symbol(*start, start->m_symbol_count, cur.bits, consumed_bits) >= 2;
}

}  // namespace

bool decoder_start_hopeless(const u8* data, u64 size, u32 window_log2) {
  if (window_log2 - min_window_log2 > max_window_log2 - min_window_log2) return false;
  if (size < 16) return start_hopeless_read(data, size, window_log2);
  // The same reads where the span holds so many bytes that none of them could
  // stop. They all lie in the first 64 bits (the arithmetic decoder takes no
  // byte for its first two decisions, whose range stays above 2^24; the main
  // symbol's decode looks at 16 bits), so each field is a shift of one load.
  static_assert(2 + 2 + 32 + 2 + 16 <= 64, "every bit read lies in the first 64");
  const u64 w = lzd_load_be64(data);
  const u32 kind = u32(w >> 60) & 3;  // after the two option bits
  if (kind == block_stored || kind == block_end) return true;
  // A sync block: its reset mode, the byte boundary, the marker in bytes 1 to 4.
  if (kind == block_sync) return u32(w >> 24) != 0x0000FFFFu;
  // A coded block: the start value, the reset mode, then two decisions at the
  // start probability from the full range.
  u32 value = u32(w >> 28);
  u32 range = 0xFFFFFFFFu;
  u32 bound = (range >> probability_bits) * probability_start;
  if (value < bound) return false;  // a literal
  value -= bound;
  range -= bound;
  bound = (range >> probability_bits) * probability_start;
  if (value >= bound) return true;  // a repeat
  return first_symbol_is_match(w, window_log2);
}
