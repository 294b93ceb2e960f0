/*
 * Keeps the symbol counts of an adaptive prefix code and turns them into code lengths, then into
 * code words for an encoder or lookup tables for a decoder. Setup sizes the arrays and restarts
 * the model, which fills in the starting counts and runs the first rebuild. A rebuild belongs at
 * the end of an interval: it adds the whole of m_cycle to m_freq_total and fails unless the result
 * equals the sum of the counts.
 */
#include "code_model.h"

#include <cstring>

#include "code_lengths.h"

namespace {

enum : u32 {
  first_interval = 8,
  halving_total = 32768,  // a rebuild never sees a total this large
  // At most 32767 after a rebuild plus an interval of at most 32767 gives 65534, so no count
  // outgrows its 16 bits.
  max_cycle_limit = 32767,
};

// Takes the smallest k with 2^k >= n, plus one, capped at 11: 256 symbols get 9 bits, 1000 get 11.
// Up to 16 symbols get 0, meaning no direct lookup.
u8 lookup_bits_for(u32 n) {
  if (n <= 16) return 0;
  u32 k = 0;
  while ((u64(1) << k) < n) ++k;
  return u8(k + 1 < max_lookup_bits ? k + 1 : max_lookup_bits);
}

// For 256 symbols the limit is 32 * 256 + 192 = 8384 with fast adaptation and 12 * 256 + 72 = 3144
// without.
u32 cycle_limit_for(u32 n, bool fast_adapt) {
  const u64 limit = fast_adapt ? 32 * u64(n > 64 ? n : 64) + 192 : 12 * u64(n > 24 ? n : 24) + 72;
  return limit < max_cycle_limit ? u32(limit) : max_cycle_limit;
}

// Eight counts per store: every restart of every model does this.
void fill_with_ones(u16* freqs, u32 n) {
  const u16 ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  u32 i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(freqs + i, ones, sizeof ones);
  for (; i < n; ++i) freqs[i] = 1;
}

}  // namespace

// The four arrays go after the tables, in reverse order of declaration.
adaptive_code_model::~adaptive_code_model() { destroy_lookup_tables(m_tables); }

bool adaptive_code_model::setup(bool for_encoder, u32 n, bool fast_adapt, bool polar) {
  m_for_encoder = for_encoder;
  m_fast_adapt = fast_adapt;
  m_polar = polar;
  m_countdown = 0;
  if (!m_freqs.set_count(n) || !m_code_lengths.set_count(n)) {
    discard();
    return false;
  }
  m_symbol_count = n;
  m_lookup_bits = lookup_bits_for(n);
  if (!for_encoder) {
    if (m_tables == nullptr) m_tables = create_lookup_tables();
    if (m_tables == nullptr) {
      discard();
      return false;
    }
  } else {
    destroy_lookup_tables(m_tables);
    m_tables = nullptr;
    if (!m_code_words.set_count(n)) {
      discard();
      return false;
    }
  }
  m_cycle_limit = cycle_limit_for(n, fast_adapt);
  if (n == 0) return true;
  // Without a first code there are no tables to decode with: stop here rather
  // than hand out a record that was never built.
  if (!restart_and_build()) {
    discard();
    return false;
  }
  return true;
}

void adaptive_code_model::restart() { restart_and_build(); }

bool adaptive_code_model::restart_and_build() {
  const u32 n = m_symbol_count;
  if (n == 0) return true;
  u16* freqs = m_freqs.m_items;
  if (m_seed_freqs.m_count != 0) {
    u32 sum = 0;
    for (u32 i = 0; i < n; ++i) {
      freqs[i] = i < m_seed_freqs.m_count ? m_seed_freqs.m_items[i] : 1;
      sum += freqs[i];
    }
    // The starting sum travels through m_cycle because rebuild adds that to m_freq_total, which is
    // zeroed below; first_interval replaces it afterwards.
    m_cycle = sum;
  } else {
    fill_with_ones(freqs, n);
    m_cycle = n;
  }
  m_freq_total = 0;
  m_countdown = 0;
  if (!rebuild()) return false;
  m_cycle = first_interval;
  m_countdown = first_interval;
  return true;
}

bool adaptive_code_model::rebuild() {
  const u32 n = m_symbol_count;
  // The builders' limits, tested first so that halving always ends: every count
  // stays at least 1, so halving n symbols cannot go below n.
  if (n == 0 || n > max_code_symbols) return false;
  if (m_for_encoder ? m_code_words.m_count < n : m_tables == nullptr) return false;

  u16* freqs = m_freqs.m_items;
  u32 total = m_freq_total + m_cycle;
  // One halving may not be enough: a seeded sum of 70000 is still at least 35000 after the first.
  while (total >= halving_total) {
    total = 0;
    for (u32 i = 0; i < n; ++i) {
      freqs[i] = u16((u32(freqs[i]) + 1) >> 1);
      total += freqs[i];
    }
  }
  m_freq_total = total;

  u8* lengths = m_code_lengths.m_items;
  u32 longest = 0;
  u32 used_total = 0;
  bool built;
  if (m_polar) {
    polar_scratch scratch;
    built = compute_polar_lengths(&scratch, n, freqs, lengths, &longest, &used_total);
  } else {
    huffman_scratch scratch;
    built = compute_huffman_lengths(&scratch, n, freqs, lengths, &longest, &used_total);
  }
  if (!built || used_total != m_freq_total) return false;
  if (longest > max_code_length && !cap_code_lengths(n, lengths)) return false;

  if (m_for_encoder) {
    assign_canonical_codes(n, lengths, m_code_words.m_items);
  } else if (!build_lookup_tables(n, lengths, m_tables, m_lookup_bits)) {
    return false;
  }

  // From 8, fast adaptation goes on to 16, 32 and 64, the slower kind to 10, 12 and 15.
  const u32 next = m_fast_adapt ? 2 * m_cycle : (5 * m_cycle) >> 2;
  m_cycle = next < m_cycle_limit ? next : m_cycle_limit;
  m_countdown = m_cycle;
  return true;
}

// Halves the weight of past counts and shortens the interval to at most 8, leaving the current
// code in force until the next rebuild. m_cycle - m_countdown is the part of the interval already
// counted: a total of 300 with 5 of 20 left makes 315.
void adaptive_code_model::quicken() {
  const u32 n = m_symbol_count;
  const u32 sum = m_freq_total + m_cycle - m_countdown;
  // With every count at least 1, a sum of n means all are 1, which halving would not change.
  if (sum <= n) {
    m_freq_total = sum;
  } else {
    u16* freqs = m_freqs.m_items;
    u32 halved = 0;
    for (u32 i = 0; i < n; ++i) {
      freqs[i] = u16((u32(freqs[i]) + 1) >> 1);
      halved += freqs[i];
    }
    m_freq_total = halved;
  }
  if (m_cycle > first_interval) m_cycle = first_interval;
  m_countdown = m_cycle;
}

void adaptive_code_model::discard() {
  m_freqs.release();
  m_seed_freqs.release();
  m_code_words.release();
  m_code_lengths.release();
  m_cycle_limit = 0;
  m_symbol_count = 0;
  m_cycle = 0;
  m_countdown = 0;
  m_freq_total = 0;
  m_lookup_bits = 0;
  destroy_lookup_tables(m_tables);
  m_tables = nullptr;
  m_fast_adapt = false;
  m_polar = false;
}

bool adaptive_code_model::operator=(const adaptive_code_model& source) {
  if (this == &source) return true;
  m_symbol_count = source.m_symbol_count;
  m_cycle_limit = source.m_cycle_limit;
  m_cycle = source.m_cycle;
  m_countdown = source.m_countdown;
  m_freq_total = source.m_freq_total;
  m_freqs = source.m_freqs;
  m_seed_freqs = source.m_seed_freqs;
  m_code_words = source.m_code_words;
  m_code_lengths = source.m_code_lengths;
  if (source.m_tables == nullptr) {
    destroy_lookup_tables(m_tables);
    m_tables = nullptr;
  } else {
    // The copy needs a table record of its own, since each model's destructor frees the one it
    // holds.
    if (m_tables == nullptr) m_tables = create_lookup_tables();
    if (m_tables == nullptr || !(*m_tables = *source.m_tables)) {
      discard();
      return false;
    }
  }
  m_lookup_bits = source.m_lookup_bits;
  m_for_encoder = source.m_for_encoder;
  m_fast_adapt = source.m_fast_adapt;
  m_polar = source.m_polar;
  return true;
}
