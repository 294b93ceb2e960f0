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

#include "start_codes.h"
#include "stream_reader.h"

bool decoder_start_hopeless(const u8* data, u64 size, u32 window_log2) {
  if (window_log2 - min_window_log2 > max_window_log2 - min_window_log2) return false;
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
