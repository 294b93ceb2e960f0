// The start codes: the code of all-1 counts of each alphabet of the model set,
// the match alphabet's for every window the decoder accepts, as constant data.
#include "start_codes.h"

#include <array>
#include <cstddef>
#include <utility>

#include "lzd_compiler.h"
#include "position_slots.h"
#include "stream_format.h"

namespace {

// The start codes of the model set's alphabets, the match model's for every
// window the decoder accepts, and what a model made from each holds.
constexpr code_lookup_tables k_literal_start(start_code_tag{}, literal_symbols);
constexpr code_lookup_tables k_repeat_length_start(start_code_tag{}, repeat_length_symbols);
constexpr code_lookup_tables k_long_length_start(start_code_tag{}, long_length_symbols);
constexpr code_lookup_tables k_distance_low_start(start_code_tag{}, distance_low_symbols);

constexpr u32 window_log2_count = max_window_log2 - min_window_log2 + 1;

constexpr u32 match_symbols_of(u32 window_log2) { return match_symbols(k_slot_counts.by_log2[window_log2]); }

template <size_t... I>
constexpr std::array<code_lookup_tables, sizeof...(I)> make_match_starts(std::index_sequence<I...>) {
  return {{code_lookup_tables(start_code_tag{}, match_symbols_of(min_window_log2 + I))...}};
}

constexpr std::array<code_lookup_tables, window_log2_count> k_match_starts =
    make_match_starts(std::make_index_sequence<window_log2_count>{});

template <size_t... I>
constexpr std::array<model_start, sizeof...(I)> make_match_models(std::index_sequence<I...>) {
  return {{make_model_start(&k_match_starts[I], match_symbols_of(min_window_log2 + I))...}};
}

constexpr std::array<model_start, window_log2_count> k_match_models =
    make_match_models(std::make_index_sequence<window_log2_count>{});

// The window log2 of a window the decoder accepts, else 0.
u32 accepted_window_log2(u32 window_size) {
  if (!lzd_is_power_of_two(window_size)) return 0;
  const u32 k = lzd_lowest_bit(window_size);
  return k >= min_window_log2 && k <= max_window_log2 ? k : 0;
}

}  // namespace

const model_start k_literal_model = make_model_start(&k_literal_start, literal_symbols);
const model_start k_repeat_length_model = make_model_start(&k_repeat_length_start, repeat_length_symbols);
const model_start k_long_length_model = make_model_start(&k_long_length_start, long_length_symbols);
const model_start k_distance_low_model = make_model_start(&k_distance_low_start, distance_low_symbols);

// The start code of the match alphabet of a window of 2^k bytes; null for any
// other window (the model is then built from its counts).
const code_lookup_tables* match_start_for(u32 window_size) {
  const u32 k = accepted_window_log2(window_size);
  return k != 0 ? &k_match_starts[k - min_window_log2] : nullptr;
}

const model_start* match_model_start_for(u32 window_size) {
  const u32 k = accepted_window_log2(window_size);
  return k != 0 ? &k_match_models[k - min_window_log2] : nullptr;
}
