// The lazy model set: the 134 models and 828 bit probabilities of a decoder,
// each made from its start when first used after the set-up or a reset.
#include <cstddef>
#include <cstring>
#include <new>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

constexpr u32 bit_probability_bytes = bit_probability_count * sizeof(bit_probability);  // 1656

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen probabilities to a store, where the processor has 32-byte vectors;
// the last store overlaps the one before it.
__attribute__((target("avx2"))) void reset_bit_probabilities_wide(u8* run) {
  static_assert(bit_probability_bytes >= 32, "one store at least");
  const __m256i sixteen = _mm256_set1_epi16(short(probability_start));
  u32 at = 0;
#pragma GCC unroll 64
  for (; at + 32 <= bit_probability_bytes; at += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + at), sixteen);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + bit_probability_bytes - 32), sixteen);
}
#endif

// One run of constant stores, as wide as the processor allows (the first coded
// block after every stream start and every reset does it).
void reset_bit_probabilities(decoder_state* d) {
  static_assert(sizeof(bit_probability) == 2 && bit_probability_count % 4 == 0, "four to a word");
  u8* run = reinterpret_cast<u8*>(d) + offsetof(decoder_state, m_match_flags);
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return reset_bit_probabilities_wide(run);
#endif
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

// The model at index i of the masks: made from its start (constructed as such
// the first time), or given what it is owed, and no longer pending.
template <typename Mask>
bool prepare(adaptive_code_model& m, Mask& pending, Mask& made, Mask& owed, Mask bit, const model_start& start,
             const decoder_state* d) {
  const bool fast = d->m_model_fast_adapt != 0, polar = d->m_model_polar != 0;
  if ((owed & bit) != 0) {
    if (!m.fill_waiting_counts()) return false;
    owed &= Mask(~bit);
  } else if ((made & bit) != 0) {
    if (!m.start_from(start, fast, polar)) return false;
  } else {
    new (&m) adaptive_code_model(start, fast, polar);
    made |= bit;
  }
  pending &= Mask(~bit);
  return true;
}

// The six models other than the literal ones, by the index of their bit in the
// masks, which follows the declaration order.
constexpr u32 other_model_count = 6;
static_assert(pending_match == 1 << 0 && pending_repeat_length == 1 << 1 && pending_long_length == 1 << 3 &&
                  pending_distance_low == 1 << 5 && pending_every_model == (1u << other_model_count) - 1,
              "one bit per model, in declaration order");
adaptive_code_model* other_model(decoder_state* d, u32 k) {
  adaptive_code_model* const others[other_model_count] = {
      &d->m_match_model,           &d->m_repeat_length_models[0], &d->m_repeat_length_models[1],
      &d->m_long_length_models[0], &d->m_long_length_models[1],   &d->m_distance_low_model};
  return others[k];
}

// The masks' bit of a model of the set other than the literal ones.
u32 model_bit(const decoder_state* d, const adaptive_code_model* m) {
  if (m == &d->m_match_model) return pending_match;
  if (m == &d->m_repeat_length_models[0]) return pending_repeat_length;
  if (m == &d->m_repeat_length_models[1]) return pending_repeat_length << 1;
  if (m == &d->m_long_length_models[0]) return pending_long_length;
  if (m == &d->m_long_length_models[1]) return pending_long_length << 1;
  LZD_ASSERT(m == &d->m_distance_low_model);
  return pending_distance_low;
}

bool is_literal(const decoder_state* d, const adaptive_code_model* m, bool xor_literal) {
  const adaptive_code_model* first = xor_literal ? d->m_xor_literal_models : d->m_literal_models;
  return m >= first && m < first + literal_context_count;
}

LZD_NOINLINE bool prepare_made_literal_model(decoder_state* d, bool xor_literal, u32 index) {
  const u64 bit = u64(1) << index;
  if (xor_literal)
    return prepare(d->m_xor_literal_models[index], d->m_xor_literal_pending, d->m_xor_literal_made,
                   d->m_xor_literal_owed, bit, k_literal_model, d);
  return prepare(d->m_literal_models[index], d->m_literal_pending, d->m_literal_made, d->m_literal_owed, bit,
                 k_literal_model, d);
}

LZD_NOINLINE void countdown_ended_owing(decoder_state* d, adaptive_code_model* m, u32 s) {
  if (m->countdown_ended(s)) owe_counts(d, m);
}

}  // namespace

// A model at its start is what the set-up or a reset leaves: every frequency 1,
// the code built from them, the next rebuild 8 symbols on. Quickening such a
// model changes nothing, and every copy of it is the same, so making it can wait
// for its first symbol without any effect on what is decoded.
void setup_model_set(decoder_state* d, bool fast_adapt, bool polar) {
  d->m_model_fast_adapt = fast_adapt;
  d->m_model_polar = polar;
  reset_all_models(d);
}

void reset_all_models(decoder_state* d) {
  d->m_models_complete = 0;
  d->m_literal_pending = ~u64(0);
  d->m_xor_literal_pending = ~u64(0);
  d->m_models_pending = pending_every_model;
  d->m_literal_owed = 0;
  d->m_xor_literal_owed = 0;
  d->m_models_owed = 0;
  d->m_probabilities_pending = 1;
}

void prepare_bit_probabilities(decoder_state* d) {
  if (d->m_probabilities_pending == 0) return;
  reset_bit_probabilities(d);
  d->m_probabilities_pending = 0;
}

void quicken_all_models(decoder_state* d) {
  // Only the models made and not at their start; most trials have made one or
  // two. A model whose counts wait keeps the quicken with them, and is owed
  // its counts before its next symbol.
  for (u64 made = ~d->m_literal_pending | d->m_literal_owed; made != 0; made &= made - 1) {
    const u32 i = lzd_lowest_bit(made);
    if (d->m_literal_models[i].quicken()) owe_counts(d, &d->m_literal_models[i]);
  }
  for (u64 made = ~d->m_xor_literal_pending | d->m_xor_literal_owed; made != 0; made &= made - 1) {
    const u32 i = lzd_lowest_bit(made);
    if (d->m_xor_literal_models[i].quicken()) owe_counts(d, &d->m_xor_literal_models[i]);
  }
  const u32 made = u32(u8(~d->m_models_pending) | d->m_models_owed);
  for (u32 k = 0; k < other_model_count; ++k)
    if (((made >> k) & 1) != 0 && other_model(d, k)->quicken()) owe_counts(d, other_model(d, k));
}

// A model not made before in this decoder is what most trials make: written
// at once, without a frame; the others (remade after a reset, or owed their
// counts) go out of line.
bool prepare_literal_model(decoder_state* d, bool xor_literal, u32 index) {
  const u64 bit = u64(1) << index;
  u64& made = xor_literal ? d->m_xor_literal_made : d->m_literal_made;
  if (LZD_UNLIKELY((made & bit) != 0)) return prepare_made_literal_model(d, xor_literal, index);
  adaptive_code_model* m = (xor_literal ? d->m_xor_literal_models : d->m_literal_models) + index;
  new (m) adaptive_code_model(k_literal_model, d->m_model_fast_adapt != 0, d->m_model_polar != 0);
  made |= bit;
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
  const u8 bit = u8(pending_bit);
  if (start != nullptr) return prepare(*m, d->m_models_pending, d->m_models_made, d->m_models_owed, bit, *start, d);
  // Only a window of no accepted size (a test's) has no start code: its match
  // model is built from its counts, and never waits for them.
  if ((d->m_models_made & bit) == 0) {
    new (m) adaptive_code_model();
    d->m_models_made |= bit;
  }
  if (!m->setup(match_symbols(d->m_num_pos_slots), d->m_model_fast_adapt != 0, d->m_model_polar != 0)) return false;
  d->m_models_pending &= u8(~bit);
  return true;
}

bool prepare_model_at(decoder_state* d, adaptive_code_model* m) {
  if (is_literal(d, m, false)) {
    const u32 i = u32(m - d->m_literal_models);
    return ((d->m_literal_pending >> i) & 1) == 0 || prepare_literal_model(d, false, i);
  }
  if (is_literal(d, m, true)) {
    const u32 i = u32(m - d->m_xor_literal_models);
    return ((d->m_xor_literal_pending >> i) & 1) == 0 || prepare_literal_model(d, true, i);
  }
  const u32 bit = model_bit(d, m);
  return (d->m_models_pending & bit) == 0 || prepare_model(d, bit);
}

void owe_counts(decoder_state* d, adaptive_code_model* m) {
  LZD_ASSERT(d->m_models_complete == 0);  // a complete set waits for no count
  if (is_literal(d, m, false)) {
    const u64 bit = u64(1) << (m - d->m_literal_models);
    d->m_literal_pending |= bit;
    d->m_literal_owed |= bit;
  } else if (is_literal(d, m, true)) {
    const u64 bit = u64(1) << (m - d->m_xor_literal_models);
    d->m_xor_literal_pending |= bit;
    d->m_xor_literal_owed |= bit;
  } else {
    const u8 bit = u8(model_bit(d, m));
    d->m_models_pending |= bit;
    d->m_models_owed |= bit;
  }
}

// Every symbol of a model whose counts wait comes here; most are only kept,
// which takes no call and no frame.
void countdown_ended(decoder_state* d, adaptive_code_model* m, u32 s) {
  if (LZD_LIKELY(m->m_counts_waiting && m->m_quickens_waiting == 0 &&
                 u32(m->m_early_count) + 2 < first_rebuild_interval)) {
    m->m_early_symbols[m->m_early_count++] = u16(s);
    m->m_countdown = 1;
    return;
  }
  countdown_ended_owing(d, m, s);
}

bool complete_model_set(decoder_state* d) {
  for (u32 i = 0; i < literal_context_count; ++i) {
    if (((d->m_literal_pending >> i) & 1) != 0 && !prepare_literal_model(d, false, i)) return false;
    if (!d->m_literal_models[i].fill_waiting_counts()) return false;
    if (((d->m_xor_literal_pending >> i) & 1) != 0 && !prepare_literal_model(d, true, i)) return false;
    if (!d->m_xor_literal_models[i].fill_waiting_counts()) return false;
  }
  for (u32 k = 0; k < other_model_count; ++k) {
    if (((d->m_models_pending >> k) & 1) != 0 && !prepare_model(d, 1u << k)) return false;
    if (!other_model(d, k)->fill_waiting_counts()) return false;
  }
  LZD_ASSERT((d->m_literal_pending | d->m_xor_literal_pending | d->m_models_pending) == 0);
  d->m_models_complete = 1;
  return true;
}
