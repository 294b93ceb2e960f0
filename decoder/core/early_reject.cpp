// The early verdict on a stream start: the decoder's first reads, made with its
// own reader, arithmetic decoder and start codes on a fresh decoder's values,
// up to the first point where the path to a byte that the decoder keeps is
// still open.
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
//   fails the decode too. Main symbols 0 and 1 (the end of the block, a reset)
//   lead on to further events.
// - Literals place one byte each; the event after up to seven of them fails in
//   the same way when it is a full match whose slot's least distance exceeds
//   their number, once the reads up to the distance check have completed: the
//   decoder has placed those bytes and fails. A repeat (rep0 to rep3 are 1), a
//   match that may reach no further than the output, or an eighth literal
//   leads on.
// A read that the bytes given cannot complete leaves the verdict open, as the
// decoder would wait there: the reader is run on input that more may follow.
#include "lzd_early_reject.h"

#include "position_slots.h"
#include "start_codes.h"
#include "stream_reader.h"

// The inline verdict's layout, from the decoder's constants.
static_assert(u32(early_window_log2_min) == u32(min_window_log2) && u32(early_window_log2_max) == u32(max_window_log2),
              "the windows the decoder opens");
static_assert(u32(early_kind_sync) == block_sync && u32(early_kind_coded) == block_coded &&
                  u32(block_stored) > u32(early_kind_coded) && u32(block_end) > u32(early_kind_coded),
              "the kinds above the coded block place nothing");
static_assert(early_kind_shift == 8 - 2 - 2, "the kind follows the two option bits");
constexpr u32 first_bound = (0xFFFFFFFFu >> probability_bits) * probability_start;
constexpr u32 second_bound = ((0xFFFFFFFFu - first_bound) >> probability_bits) * probability_start;
static_assert(early_literal_below == first_bound, "is-match: 0, a literal, below the bound");
static_assert(early_repeat_from == first_bound + second_bound, "is-repeat: 1, a repeat, from the bound on");
static_assert(0xFFFFFFFFu - first_bound >= coder_range_floor, "neither decision renormalises first");
static_assert(early_inline_bytes >= 5, "the marker and the start value lie in bytes 0 to 4");

// The match start code of each window gives symbols 0 and 1 the first two codes
// of its longer length (its code order is the symbols' own, each length's codes
// following the bias): so the two share every bit of that length but its last.
constexpr early_match_start match_start_of(u32 window_log2) {
  const code_lookup_tables t(start_code_tag{}, match_symbols(k_slot_counts.by_log2[window_log2]));
  const u32 length = t.m_longest;
  const u32 first = u32(-t.m_index_bias[length - 1]);  // symbol 0's code, length bits
  return {u8(length - 1), u16(first >> 1)};
}

// What decode_symbol makes of those two codes, step by step: no direct
// lookup, the search by length starting one short of theirs and ending at it
// (the shorter codes lie below them), both codes within their length, and the
// index they give naming symbols 0 and 1.
constexpr bool match_starts_hold() {
  for (u32 k = min_window_log2; k <= max_window_log2; ++k) {
    const code_lookup_tables t(start_code_tag{}, match_symbols(k_slot_counts.by_log2[k]));
    const u32 length = t.m_longest;
    const i32 bias = t.m_index_bias[length - 1];
    if (length != u32(t.m_shortest) + 1 || bias > 0 || (bias & 1)) return false;
    const u32 first = u32(-bias);
    if (t.m_lookup_limit != 0 || t.m_first_slow_length != length - 1) return false;
    if ((first << (max_code_length - length)) < t.m_limit_codes[length - 2]) return false;
    if (((first + 2) << (max_code_length - length)) > t.m_limit_codes[length - 1]) return false;
    if (t.m_symbols_by_length[0] != 0 || t.m_symbols_by_length[1] != 1) return false;
    // The two codes lie in bytes 4 and 5.
    if (length - 1 + early_symbol_bit > 16) return false;
  }
  return true;
}
static_assert(match_starts_hold(), "symbols 0 and 1 share every bit of their code but the last");

constexpr early_match_table make_match_table() {
  early_match_table t{};
  for (u32 k = min_window_log2; k <= max_window_log2; ++k) t.by_log2[k - min_window_log2] = match_start_of(k);
  return t;
}
const early_match_table k_early_match_starts = make_match_table();
static_assert(32 + early_symbol_bit == 2 + 2 + 32 + 2,
              "the symbol follows the option bits, the kind, the start value and the reset mode");

// A symbol of a model at its start code, read as the decode loop reads it.
static LZD_INLINE bool start_symbol(reader_cursor& cur, const code_lookup_tables& code, u32& sym) {
  if (cur.fill < i32(symbol_refill_bits) && !cur.refill_for_symbol()) return false;
  u32 consumed_bits;
  sym = decode_symbol(code, code.m_symbol_count, cur.bits, consumed_bits);
  cur.bits <<= consumed_bits;
  cur.fill -= i32(consumed_bits);
  return true;
}

// Leading literals the verdict follows: while no literal model has taken
// first_rebuild_interval symbols, every one still decodes with its start code.
enum : u32 { leading_literals_max = first_rebuild_interval - 1 };

// After a first is-match decision of 0: the literals and the event after them.
// True when that is a full match whose slot's distances all reach beyond the
// bytes placed, and every read up to the distance check completes within the
// bytes given. The literals leave the LZ state at 0, so each is-match decision
// is one of state 0's, by the top six bits of the byte before it (the first
// one's by byte 0, already made); the is-repeat decision of state 0 and the
// match, long-length and distance-low models have not been used yet.
static bool literals_then_far_match(reader_cursor& cur, bit_probability first_is_match, u32 window_log2) {
  bit_probability is_match[64];
  for (bit_probability& p : is_match) p = probability_start;
  is_match[0] = first_is_match;
  u32 placed = 0;
  u32 bit;
  do {
    u32 literal;
    if (!start_symbol(cur, *k_literal_model.m_code, literal)) return false;
    ++placed;
    if (!cur.decode_bit(&is_match[literal >> 2], bit)) return false;
    if (bit == 0 && placed == leading_literals_max) return false;  // more literals than followed
  } while (bit == 0);
  bit_probability is_repeat = probability_start;
  if (!cur.decode_bit(&is_repeat, bit) || bit != 0) return false;  // a repeat: rep0 to rep3 are 1, within the output
  const code_lookup_tables* start = match_start_for(u32(1) << window_log2);
  u32 sym;
  if (start == nullptr || !start_symbol(cur, *start, sym) || sym < 2) return false;  // the end of the block, a reset
  u32 len = ((sym - 2) & 7) + 2;
  const u32 slot = ((sym - 2) >> 3) + 1;
  if (k_slots.base[slot] <= placed) return false;  // a distance that may lie within the output
  u32 v;
  if (len == 9) {
    if (!start_symbol(cur, *k_long_length_model.m_code, sym)) return false;
    len += sym;
    if (len == huge_long_length) {
      u32 huge = 0;
      for (; huge < 3; ++huge) {
        if (!cur.get_bits(1, v)) return false;
        if (v == 0) break;
      }
      if (!cur.get_bits(huge_length_bits[huge], v)) return false;
    }
  }
  const u32 extra = k_slots.extra_bits[slot];
  if (extra < 3) return cur.get_bits(extra, v);
  if (extra > 4 && !cur.get_bits(extra - 4, v)) return false;
  return start_symbol(cur, *k_distance_low_model.m_code, sym);
}

bool decoder_start_hopeless_after_literal(const u8* data, u64 size, u32 window_log2) {
  LZD_ASSERT(size >= early_inline_bytes && early_window_opens(window_log2));
  // The reader as the reads up to the first decision leave it: bytes 0 to 4
  // taken, the last two bits of byte 4 buffered (the reset mode's are gone),
  // the start value from bit 4 on at the full range; then the decision.
  reader_cursor cur{};
  cur.next = data + 5;
  cur.end = data + size;
  cur.final = false;
  cur.bits = u64(data[4]) << 62;
  cur.fill = 2;
  cur.value = (lzd_load_be32(data) << 4) | (u32(data[4]) >> 4);
  cur.range = 0xFFFFFFFFu;
  bit_probability is_match = probability_start;
  const u32 bit = cur.decide(&is_match);
  LZD_ASSERT(bit == 0);
  (void)bit;
  return literals_then_far_match(cur, is_match, window_log2);
}

bool decoder_start_hopeless_read(const u8* data, u64 size, u32 window_log2) {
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
  if (bit == 0) return literals_then_far_match(cur, is_match, window_log2);
  if (!cur.decode_bit(&is_repeat, bit)) return false;
  if (bit != 0) return true;  // a repeat
  const code_lookup_tables* start = match_start_for(u32(1) << window_log2);
  u32 sym;
  return start != nullptr && start_symbol(cur, *start, sym) && sym >= 2;
}
