#pragma once
// The constants of the LZ stream format as the decoder reads it, and the
// arithmetic between them that the decoder relies on.
#include "lzd_types.h"

enum : u32 {
  min_window_log2 = 15,
  max_window_log2 = 29,
  position_slot_capacity = 128,
  max_slot_extra_bits = 25,
  literal_context_count = 64,
  lz_state_count = 12,
  first_repeat_state = 7,  // states 7 .. 11 follow a match
  match_flag_count = lz_state_count * 64,
  literal_symbols = 256,
  repeat_length_symbols = 257,  // 256 calls for the huge-length code
  long_length_symbols = 250,
  distance_low_symbols = 16,
  huge_length_symbol = 256,  // of the repeat-length models
  huge_long_length = 258,    // a full match's length that calls for the huge-length code
  max_match_length = 71169,
  stored_refused_below = 0x10000,  // no stored block before this much output

  // Binary arithmetic decoding.
  probability_bits = 11,
  probability_one = 1u << probability_bits,  // 2048
  probability_start = probability_one / 2,   // 1024
  probability_shift = 5,
  coder_range_floor = 1u << 24,

  // Bit reads: raw fields hold at most this many bits, and a prefix-coded
  // symbol is read from a buffer topped up to at least as many.
  max_field_bits = 24,
  symbol_refill_bits = 24,
};

// The two-bit kind that begins every block.
enum block_kind : u32 {
  block_sync = 0,
  block_coded = 1,
  block_stored = 2,
  block_end = 3,
};

// What a sync or coded block does to the models (3 does nothing, like 0).
enum reset_mode : u32 {
  reset_none = 0,
  reset_quicken = 1,
  reset_models = 2,
};

// The match-symbol alphabet: end of block, reset, then 8 lengths per slot from slot 1.
constexpr u32 match_symbols(u32 slots) { return 8 * slots - 6; }

// The LZ state after each kind of event, indexed by the state before it.
inline constexpr u8 next_state_after_literal[lz_state_count] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
inline constexpr u8 next_state_after_match[lz_state_count] = {7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
inline constexpr u8 next_state_after_repeat[lz_state_count] = {8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11};
inline constexpr u8 next_state_after_single_repeat[lz_state_count] = {9, 9, 9, 9, 9, 9, 9, 11, 11, 11, 11, 11};

// Huge lengths: a prefix picks one of four widths of a raw value added to a base.
inline constexpr u8 huge_length_bits[4] = {8, 10, 12, 16};
inline constexpr u32 huge_length_base[4] = {258, 514, 1538, 5634};

// The stored block's check byte.
constexpr u32 stored_check_byte(u32 length) { return (length ^ (length >> 8) ^ (length >> 16)) & 0xFF; }

static_assert(huge_long_length == 9 + (long_length_symbols - 1), "the last long-length symbol calls for the huge code");
static_assert(huge_length_symbol == repeat_length_symbols - 1, "the last repeat-length symbol calls for the huge code");
static_assert(huge_length_base[0] == huge_long_length, "huge lengths begin where long lengths end");
static_assert(huge_length_base[1] == huge_length_base[0] + (1u << huge_length_bits[0]) &&
                  huge_length_base[2] == huge_length_base[1] + (1u << huge_length_bits[1]) &&
                  huge_length_base[3] == huge_length_base[2] + (1u << huge_length_bits[2]),
              "each huge-length range begins where the one before ends");
static_assert(max_match_length == huge_length_base[3] + (1u << huge_length_bits[3]) - 1, "the longest match");
static_assert(huge_length_bits[3] <= max_field_bits, "a huge length's value is one field");
static_assert(max_slot_extra_bits - 4 <= max_field_bits, "a distance's raw high bits are one field");
static_assert(match_flag_count == lz_state_count * 64, "is-match index: state * 64 + (previous byte >> 2)");
