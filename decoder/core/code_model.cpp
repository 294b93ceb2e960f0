#include "code_model.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "code_lengths.h"
#include "lzd_compiler.h"

namespace {

enum : u32 {
  first_interval = first_rebuild_interval,
  halving_total = 32768,  // a rebuild never sees a total this large
};
static_assert(lookup_bits_for(16) == 0 && lookup_bits_for(17) == 6 && lookup_bits_for(256) == 9 &&
                  lookup_bits_for(257) == 10 && lookup_bits_for(513) == 11 && lookup_bits_for(1024) == 11,
              "lookup widths by alphabet size");
static_assert(cycle_limit_for(256, false) == 3144 && cycle_limit_for(256, true) == 8384 &&
                  cycle_limit_for(16, false) == 360 && cycle_limit_for(16, true) == 2240,
              "rebuild interval limits by alphabet size");

// Eight counts per store where the vector unit allows, else four: every model
// made in a trial does this.
void fill_with_ones(u16* freqs, u32 n) {
  u32 i = 0;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi16(1);
#pragma GCC unroll 4
  for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(freqs + i), ones);
#else
  const u64 ones = 0x0001000100010001u;
  for (; i + 4 <= n; i += 4) std::memcpy(freqs + i, &ones, sizeof ones);
#endif
  for (; i < n; ++i) freqs[i] = 1;
}

// Every count f becomes (f + 1) >> 1, so none goes below 1; returns the new sum.
u32 halve_counts(u16* freqs, u32 n) {
  u32 total = 0;
  for (u32 i = 0; i < n; ++i) {
    freqs[i] = u16((u32(freqs[i]) + 1) >> 1);
    total += freqs[i];
  }
  return total;
}

}  // namespace

// The four arrays go after the tables, in reverse order of declaration.
adaptive_code_model::~adaptive_code_model() { destroy_lookup_tables(m_own_tables); }

void adaptive_code_model::free_tables() {
  destroy_lookup_tables(m_own_tables);
  m_own_tables = nullptr;
  m_tables = nullptr;
}

bool adaptive_code_model::setup(u32 n, bool fast_adapt, bool polar) {
  m_fast_adapt = fast_adapt;
  m_polar = polar;
  m_countdown = 0;
  m_counts_waiting = false;
  m_early_count = 0;
  m_quickens_waiting = 0;
  if (!m_freqs.set_count(n) || !m_code_lengths.set_count(n)) {
    discard();
    return false;
  }
  m_symbol_count = n;
  m_lookup_bits = lookup_bits_for(n);
  if (m_own_tables == nullptr) m_own_tables = create_lookup_tables();
  if (m_own_tables == nullptr) {
    discard();
    return false;
  }
  m_cycle_limit = cycle_limit_for(n, fast_adapt);
  if (n == 0) return true;
  // Without a first code there are no tables to decode with: stop here rather
  // than hand out a record that was never built.
  if (!restart()) {
    discard();
    return false;
  }
  return true;
}

bool adaptive_code_model::setup_from_start(u32 n, bool fast_adapt, bool polar, const code_lookup_tables* start) {
  // A start code of all-1 counts has 2 symbols or more.
  if (start == nullptr || start->m_symbol_count != n || n < 2 || n > max_code_symbols)
    return setup(n, fast_adapt, polar);
  return start_from(make_model_start(start, n), fast_adapt, polar);
}

bool adaptive_code_model::start_from(const model_start& start, bool fast_adapt, bool polar) {
  const u32 n = start.m_symbol_count;
  LZD_ASSERT(start.m_code != nullptr && start.m_code->m_symbol_count == n && n >= 2 && n <= max_code_symbols);
  // Start counts come only from m_seed_freqs, which the decoder never fills.
  if (LZD_UNLIKELY(m_seed_freqs.m_count != 0)) return setup(n, fast_adapt, polar);
  // The storage of an earlier making stays for the counts and the first rebuild.
  m_freqs.m_count = 0;
  m_code_lengths.m_count = 0;
  m_fast_adapt = fast_adapt;
  m_polar = polar;
  m_symbol_count = n;
  m_lookup_bits = start.m_lookup_bits;
  m_cycle_limit = start.m_cycle_limit[fast_adapt ? 1 : 0];
  m_tables = start.m_code;
  m_freq_total = n;
  m_cycle = first_interval;
  // The counts of all 1 wait for their first reader.
  m_counts_waiting = true;
  m_early_count = 0;
  m_quickens_waiting = 0;
  m_countdown = 1;
  return true;
}

bool adaptive_code_model::fill_waiting_counts() {
  if (!m_counts_waiting) return true;
  LZD_ASSERT(m_tables != m_own_tables);  // the start code decodes meanwhile
  const u32 n = m_symbol_count;
  if (n > m_freqs.m_allocated && !m_freqs.grow_storage(n, false, sizeof(u16), true)) return false;
  if (n > m_code_lengths.m_allocated && !m_code_lengths.grow_storage(n, false, sizeof(u8), true)) return false;
  if (m_own_tables == nullptr) m_own_tables = create_lookup_tables();
  if (m_own_tables == nullptr || !reserve_lookup_tables(m_own_tables, n, m_lookup_bits)) return false;
  m_freqs.m_count = n;
  fill_with_ones(m_freqs.m_items, n);
  for (u32 i = 0; i < m_early_count; ++i) ++m_freqs.m_items[m_early_symbols[i]];
  m_countdown = first_interval - m_early_count;
  m_early_count = 0;
  m_counts_waiting = false;
  for (; m_quickens_waiting != 0; --m_quickens_waiting) quicken();
  return true;
}

bool adaptive_code_model::interval_ended(u32 s) {
  LZD_ASSERT(m_countdown == 0);
  if (m_counts_waiting) {
    LZD_ASSERT(m_early_count < first_interval);
    // The last symbol of the first interval, or one after a quicken, with the
    // counts still waiting: a caller that did not fill them when asked. With
    // no storage for them the symbol goes uncounted.
    if (!fill_waiting_counts()) {
      m_countdown = 1;
      return true;
    }
    m_freqs.m_items[s] = u16(m_freqs.m_items[s] + 1);
    if (--m_countdown != 0) return false;
  } else {
    m_freqs.m_items[s] = u16(m_freqs.m_items[s] + 1);
  }
  rebuild();
  return false;
}

bool adaptive_code_model::restart() {
  const u32 n = m_symbol_count;
  m_counts_waiting = false;
  m_early_count = 0;
  m_quickens_waiting = 0;
  if (n == 0) return true;
  u16* freqs = m_freqs.m_items;
  if (m_seed_freqs.m_count != 0) {
    u32 sum = 0;
    for (u32 i = 0; i < n; ++i) {
      freqs[i] = i < m_seed_freqs.m_count ? m_seed_freqs.m_items[i] : 1;
      sum += freqs[i];
    }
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
  // A model set up from a start code gets its lengths and its own tables at
  // its first rebuild.
  if (m_code_lengths.m_count < n && !m_code_lengths.set_count_for_overwrite(n)) return false;
  if (m_own_tables == nullptr) m_own_tables = create_lookup_tables();
  if (m_own_tables == nullptr) return false;

  LZD_ASSERT(!m_counts_waiting);
  u16* freqs = m_freqs.m_items;
  u32 total = m_freq_total + m_cycle;
  while (total >= halving_total) total = halve_counts(freqs, n);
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

  if (!build_lookup_tables(n, lengths, m_own_tables, m_lookup_bits)) return false;
  m_tables = m_own_tables;

  const u32 next = m_fast_adapt ? 2 * m_cycle : (5 * m_cycle) >> 2;
  m_cycle = next < m_cycle_limit ? next : m_cycle_limit;
  m_countdown = m_cycle;
  return true;
}

bool adaptive_code_model::quicken() {
  if (m_counts_waiting) {
    // A quicken of all-1 counts changes nothing. Otherwise nothing reads the
    // counts before the next symbol, and the code stays as it is, so the
    // quicken waits with them. Counts that wait are at most 8, which halving
    // brings to 1 in three steps; beyond that a quicken changes nothing again.
    if (m_early_count == 0 && m_quickens_waiting == 0) return false;
    if (m_quickens_waiting < 4) ++m_quickens_waiting;
    return true;
  }
  const u32 n = m_symbol_count;
  const u32 sum = m_freq_total + m_cycle - m_countdown;
  m_freq_total = sum <= n ? sum : halve_counts(m_freqs.m_items, n);
  if (m_cycle > first_interval) m_cycle = first_interval;
  m_countdown = m_cycle;
  return false;
}

void adaptive_code_model::discard() {
  m_freqs.release();
  m_seed_freqs.release();
  m_code_lengths.release();
  m_cycle_limit = 0;
  m_symbol_count = 0;
  m_cycle = 0;
  m_countdown = 0;
  m_freq_total = 0;
  m_lookup_bits = 0;
  free_tables();
  m_fast_adapt = false;
  m_polar = false;
  m_counts_waiting = false;
  m_early_count = 0;
  m_quickens_waiting = 0;
}

bool adaptive_code_model::copy_from(const adaptive_code_model& source) {
  if (this == &source) return true;
  m_symbol_count = source.m_symbol_count;
  m_cycle_limit = source.m_cycle_limit;
  m_cycle = source.m_cycle;
  m_countdown = source.m_countdown;
  m_freq_total = source.m_freq_total;
  m_freqs = source.m_freqs;
  m_seed_freqs = source.m_seed_freqs;
  m_code_lengths = source.m_code_lengths;
  if (source.m_tables == nullptr) {
    free_tables();
  } else if (source.m_tables != source.m_own_tables) {
    // Constant start tables: shared; this model's own, if any, wait for its next build.
    m_tables = source.m_tables;
  } else {
    if (m_own_tables == nullptr) m_own_tables = create_lookup_tables();
    if (m_own_tables == nullptr || !m_own_tables->copy_from(*source.m_own_tables)) {
      discard();
      return false;
    }
    m_tables = m_own_tables;
  }
  m_lookup_bits = source.m_lookup_bits;
  m_fast_adapt = source.m_fast_adapt;
  m_polar = source.m_polar;
  // Counts that wait travel as they are: the storage copied holds none.
  m_counts_waiting = source.m_counts_waiting;
  m_early_count = source.m_early_count;
  m_quickens_waiting = source.m_quickens_waiting;
  std::memcpy(m_early_symbols, source.m_early_symbols, sizeof m_early_symbols);
  return true;
}
