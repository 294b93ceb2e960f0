// The lazy model set: the 134 models and 828 bit probabilities of a decoder,
// each made from its start when first used after the set-up or a reset.
#include <cstddef>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzd_compiler.h"
#include "lzd_decompbase.h"
#include "start_codes.h"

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
    case pending_match:
      m = &d->m_match_model;
      start = match_model_start_for(d->m_window_size);
      break;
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
