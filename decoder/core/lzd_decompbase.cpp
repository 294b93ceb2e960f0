#include "lzd_decompbase.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzd_compiler.h"
#include "lzd_mem.h"

static_assert(offsetof(decoder_state, m_repeat2_flags) + sizeof(decoder_state::m_repeat2_flags) -
                      offsetof(decoder_state, m_match_flags) ==
                  bit_probability_count * sizeof(bit_probability),
              "the bit probabilities form one run");

namespace {

// One run of constant stores, eight probabilities to a store where the vector
// unit allows (the first coded block after every stream start and every reset
// does it).
void reset_bit_probabilities(decoder_state* d) {
  static_assert(sizeof(bit_probability) == 2 && bit_probability_count % 4 == 0, "four to a word");
  u8* run = reinterpret_cast<u8*>(d) + offsetof(decoder_state, m_match_flags);
  u32 i = 0;
#if defined(__SSE2__)
  const __m128i eight = _mm_set1_epi16(short(probability_start));
  // Unrolled: the count is fixed, and a loop's own steps would outnumber its stores.
#pragma GCC unroll 128
  for (; i + 8 <= bit_probability_count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(run + 2 * i), eight);
#endif
  const u64 four = u64(probability_start) * 0x0001000100010001u;
  for (; i < bit_probability_count; i += 4) std::memcpy(run + 2 * i, &four, 8);
}

// Zero bytes in chunks of at most 64, which the compiler stores inline in wide
// moves, where one clear of the whole would become a string instruction (the
// reader is cleared at every open, i.e. at every trial).
template <size_t N>
void clear_in_chunks(void* p) {
  if constexpr (N > 64) {
    std::memset(p, 0, 64);
    clear_in_chunks<N - 64>(static_cast<u8*>(p) + 64);
  } else {
    std::memset(p, 0, N);
  }
}

}  // namespace

// The bit probabilities wait for the stream's first coded block, which comes
// before anything reads them.
decoder_state::decoder_state() {
  clear_in_chunks<sizeof(m_reader)>(&m_reader);
  m_literal_made = 0;
  m_xor_literal_made = 0;
  m_models_made = 0;
}

// In reverse declaration order, each with its storage.
decoder_state::~decoder_state() {
  if (m_models_made & pending_distance_low) m_distance_low_model.~adaptive_code_model();
  if (m_models_made & (pending_long_length << 1)) m_long_length_models[1].~adaptive_code_model();
  if (m_models_made & pending_long_length) m_long_length_models[0].~adaptive_code_model();
  if (m_models_made & (pending_repeat_length << 1)) m_repeat_length_models[1].~adaptive_code_model();
  if (m_models_made & pending_repeat_length) m_repeat_length_models[0].~adaptive_code_model();
  if (m_models_made & pending_match) m_match_model.~adaptive_code_model();
  for (u32 i = literal_context_count; i-- > 0;)
    if ((m_xor_literal_made >> i) & 1) m_xor_literal_models[i].~adaptive_code_model();
  for (u32 i = literal_context_count; i-- > 0;)
    if ((m_literal_made >> i) & 1) m_literal_models[i].~adaptive_code_model();
}

decoder_state* decoder_construct(decoder_state* d) { return new (d) decoder_state(); }

void decoder_destroy(decoder_state* d) { d->~decoder_state(); }

namespace {

// The slot tables are the same for every window; only the count in use differs.
struct slot_tables {
  u32 base[position_slot_capacity];
  u8 extra_bits[position_slot_capacity];
};

constexpr slot_tables make_slot_tables() {
  slot_tables t{};
  for (u32 s = 0; s < position_slot_capacity; ++s) {
    u32 e = s < 2 ? 0 : (s - 2) / 2;
    t.extra_bits[s] = u8(e < max_slot_extra_bits ? e : max_slot_extra_bits);
  }
  t.base[0] = 0;
  for (u32 s = 0; s + 1 < position_slot_capacity; ++s) t.base[s + 1] = t.base[s] + (u32(1) << t.extra_bits[s]);
  return t;
}

constexpr slot_tables k_slots = make_slot_tables();

// 1 + the first slot whose range holds `last`; 0 when none does.
constexpr u32 slots_up_to(const slot_tables& t, u32 last) {
  for (u32 s = 0; s < position_slot_capacity; ++s)
    if (last - t.base[s] < (u32(1) << t.extra_bits[s])) return s + 1;
  return 0;
}

// The count in use for every window of 2^k bytes, k = 0 to 31.
struct slot_counts {
  u8 by_log2[32];
};

constexpr slot_counts make_slot_counts() {
  slot_counts c{};
  for (u32 k = 0; k < 32; ++k) c.by_log2[k] = u8(slots_up_to(k_slots, (u32(1) << k) - 1));
  return c;
}

constexpr slot_counts k_slot_counts = make_slot_counts();

// The start codes of the model set's alphabets, the match model's for every
// window the decoder accepts, and what a model made from each holds.
constexpr code_lookup_tables k_literal_start(start_code_tag{}, literal_symbols);
constexpr code_lookup_tables k_repeat_length_start(start_code_tag{}, repeat_length_symbols);
constexpr code_lookup_tables k_long_length_start(start_code_tag{}, long_length_symbols);
constexpr code_lookup_tables k_distance_low_start(start_code_tag{}, distance_low_symbols);

constexpr model_start k_literal_model = make_model_start(&k_literal_start, literal_symbols);
constexpr model_start k_repeat_length_model = make_model_start(&k_repeat_length_start, repeat_length_symbols);
constexpr model_start k_long_length_model = make_model_start(&k_long_length_start, long_length_symbols);
constexpr model_start k_distance_low_model = make_model_start(&k_distance_low_start, distance_low_symbols);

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

// The start code of the match alphabet of a window of 2^k bytes; null for any
// other window (the model is then built from its counts).
const code_lookup_tables* match_start_for(u32 window_size) {
  const u32 k = accepted_window_log2(window_size);
  return k != 0 ? &k_match_starts[k - min_window_log2] : nullptr;
}

namespace {

// A model's bytes become a model the first time it is made.
template <typename Mask>
adaptive_code_model& construct_once(adaptive_code_model& m, Mask& made, Mask bit) {
  if ((made & bit) == 0) {
    new (&m) adaptive_code_model();
    made |= bit;
  }
  return m;
}

}  // namespace

void setup_position_slots(decoder_state* d) {
  d->m_slot_base = k_slots.base;
  d->m_slot_extra_bits = k_slots.extra_bits;
  const u32 size = d->m_window_size;
  if (lzd_is_power_of_two(size))
    d->m_num_pos_slots = k_slot_counts.by_log2[lzd_lowest_bit(size)];
  else
    d->m_num_pos_slots = slots_up_to(k_slots, size - 1);
  // A fixed place, like the allocation layer's: the line is part of the programs'
  // output and must not move when this file is edited.
  if (d->m_num_pos_slots == 0) report_assertion("m_num_pos_slots", "src/lzd_decompbase", 43);
}

decoder_state* decoder_open(const decoder_params* params) {
  if (params == nullptr) return nullptr;
  if (params->m_record_size != decoder_params_size) return nullptr;
  if (params->m_window_log2 - min_window_log2 > max_window_log2 - min_window_log2) return nullptr;
  const u64 window_size = u64(1) << params->m_window_log2;
  if (params->m_preset_size != 0 &&
      ((params->m_flags & decoder_flag_direct_output) != 0 || params->m_preset_bytes == nullptr ||
       params->m_preset_size > window_size))
    return nullptr;

  void* block = lzd_malloc(sizeof(decoder_state));
  if (block == nullptr) return nullptr;
  decoder_state* d = decoder_construct(static_cast<decoder_state*>(block));
  d->m_open_params = *params;

  if ((params->m_flags & decoder_flag_direct_output) != 0) {
    d->m_window_block = nullptr;
    d->m_window = nullptr;
  } else {
    d->m_window_block = lzd_malloc(window_size + (lzd_block_alignment - 1));
    if (d->m_window_block == nullptr) {
      decoder_destroy(d);
      lzd_free(d);
      return nullptr;
    }
    uintptr_t at = reinterpret_cast<uintptr_t>(d->m_window_block);
    at = (at + (lzd_block_alignment - 1)) & ~uintptr_t(lzd_block_alignment - 1);
    d->m_window = reinterpret_cast<u8*>(at);
  }
  d->m_window_size = u32(window_size);
  setup_position_slots(d);

  d->m_resume_point = 0;
  d->m_out_pos = 0;
  d->m_flush_from = 0;
  d->m_call_in = nullptr;
  d->m_call_in_size = nullptr;
  d->m_call_out = nullptr;
  d->m_call_out_size = nullptr;
  d->m_call_final = 0;
  d->m_first_out = nullptr;
  d->m_first_out_size = 0;
  d->m_final_status = 0;
  d->m_output_checksum = 1;
  d->m_header_byte1 = 0;
  d->m_header_byte2 = 0;
  d->m_preset_checksum = 0;
  d->m_preset_checksum_bytes = 0;
  d->m_out_total = 0;
  // No model exists before the stream's option bits.
  d->m_literal_pending = ~u64(0);
  d->m_xor_literal_pending = ~u64(0);
  d->m_models_pending = pending_every_model;
  d->m_model_fast_adapt = 0;
  d->m_model_polar = 0;
  d->m_probabilities_pending = 1;
  return d;
}

// A model at its start is what the set-up or a reset leaves: every frequency 1,
// the code built from them, the next rebuild 8 symbols on. Quickening such a
// model changes nothing, and every copy of it is the same, so making it can wait
// for its first symbol without any effect on what is decoded.
void setup_model_set(decoder_state* d, bool fast_adapt, bool polar) {
  d->m_model_fast_adapt = fast_adapt;
  d->m_model_polar = polar;
  d->m_literal_pending = ~u64(0);
  d->m_xor_literal_pending = ~u64(0);
  d->m_models_pending = pending_every_model;
  d->m_probabilities_pending = 1;
}

void reset_all_models(decoder_state* d) {
  d->m_literal_pending = ~u64(0);
  d->m_xor_literal_pending = ~u64(0);
  d->m_models_pending = pending_every_model;
  d->m_probabilities_pending = 1;
}

void prepare_bit_probabilities(decoder_state* d) {
  if (d->m_probabilities_pending == 0) return;
  reset_bit_probabilities(d);
  d->m_probabilities_pending = 0;
}

void quicken_all_models(decoder_state* d) {
  // Only the models made and not waiting; most trials have made one or two.
  for (u64 made = ~d->m_literal_pending; made != 0; made &= made - 1)
    d->m_literal_models[lzd_lowest_bit(made)].quicken();
  for (u64 made = ~d->m_xor_literal_pending; made != 0; made &= made - 1)
    d->m_xor_literal_models[lzd_lowest_bit(made)].quicken();
  const u32 made = ~d->m_models_pending;
  if (made & pending_match) d->m_match_model.quicken();
  if (made & pending_repeat_length) d->m_repeat_length_models[0].quicken();
  if (made & (pending_repeat_length << 1)) d->m_repeat_length_models[1].quicken();
  if (made & pending_long_length) d->m_long_length_models[0].quicken();
  if (made & (pending_long_length << 1)) d->m_long_length_models[1].quicken();
  if (made & pending_distance_low) d->m_distance_low_model.quicken();
}

// Each model is set to its start from the constant start code of its alphabet,
// reusing the storage of an earlier making.
bool prepare_literal_model(decoder_state* d, bool xor_literal, u32 index) {
  const u64 bit = u64(1) << index;
  adaptive_code_model& m = xor_literal ? construct_once(d->m_xor_literal_models[index], d->m_xor_literal_made, bit)
                                       : construct_once(d->m_literal_models[index], d->m_literal_made, bit);
  if (!m.start_from(k_literal_model, d->m_model_fast_adapt != 0, d->m_model_polar != 0)) return false;
  (xor_literal ? d->m_xor_literal_pending : d->m_literal_pending) &= ~bit;
  return true;
}

bool prepare_model(decoder_state* d, u32 pending_bit) {
  adaptive_code_model* m;
  const model_start* start;
  switch (pending_bit) {
    case pending_match: {
      m = &d->m_match_model;
      const u32 k = accepted_window_log2(d->m_window_size);
      start = k != 0 ? &k_match_models[k - min_window_log2] : nullptr;
      break;
    }
    case pending_repeat_length:
    case pending_repeat_length << 1:
      m = &d->m_repeat_length_models[pending_bit == pending_repeat_length ? 0 : 1];
      start = &k_repeat_length_model;
      break;
    case pending_long_length:
    case pending_long_length << 1:
      m = &d->m_long_length_models[pending_bit == pending_long_length ? 0 : 1];
      start = &k_long_length_model;
      break;
    case pending_distance_low:
      m = &d->m_distance_low_model;
      start = &k_distance_low_model;
      break;
    default: return false;
  }
  construct_once(*m, d->m_models_made, pending_bit);
  const bool fast = d->m_model_fast_adapt != 0, polar = d->m_model_polar != 0;
  // Only a window of no accepted size (a test's) has no start code: its match
  // model is built from its counts.
  const bool made = start != nullptr ? m->start_from(*start, fast, polar)
                                     : m->setup(match_symbols(d->m_num_pos_slots), fast, polar);
  if (!made) return false;
  d->m_models_pending &= ~pending_bit;
  return true;
}

bool prepare_model_at(decoder_state* d, adaptive_code_model* m) {
  if (m >= d->m_literal_models && m < d->m_literal_models + literal_context_count) {
    const u32 i = u32(m - d->m_literal_models);
    return ((d->m_literal_pending >> i) & 1) == 0 || prepare_literal_model(d, false, i);
  }
  if (m >= d->m_xor_literal_models && m < d->m_xor_literal_models + literal_context_count) {
    const u32 i = u32(m - d->m_xor_literal_models);
    return ((d->m_xor_literal_pending >> i) & 1) == 0 || prepare_literal_model(d, true, i);
  }
  u32 bit = pending_distance_low;
  if (m == &d->m_match_model) bit = pending_match;
  if (m == &d->m_repeat_length_models[0]) bit = pending_repeat_length;
  if (m == &d->m_repeat_length_models[1]) bit = pending_repeat_length << 1;
  if (m == &d->m_long_length_models[0]) bit = pending_long_length;
  if (m == &d->m_long_length_models[1]) bit = pending_long_length << 1;
  LZD_ASSERT(bit != pending_distance_low || m == &d->m_distance_low_model);
  return (d->m_models_pending & bit) == 0 || prepare_model(d, bit);
}
