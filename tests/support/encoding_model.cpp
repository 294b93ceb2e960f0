/*
 * Derives code words from the lengths a model holds: setup and each rebuild refresh them, while a
 * copy brings over the source's words along with its model.
 */
#include "encoding_model.h"

#include "code_tables.h"

void assign_canonical_codes(u32 n, const u8* lengths, u16* codes) {
  u32 counts[table_sentinel_length] = {};
  for (u32 s = 0; s < n; ++s) ++counts[lengths[s] <= max_code_length ? lengths[s] : 0];
  u32 next[table_sentinel_length] = {};
  u32 code = 0;
  for (u32 length = 1; length <= max_code_length; ++length) {
    next[length] = code;
    // Steps to the first code of the next length: lengths 1, 2, 2 give next[1] = 0 and next[2] =
    // (0 + 1) * 2 = 2, so codes 0, 10 and 11.
    code = (code + counts[length]) * 2;
  }
  for (u32 s = 0; s < n; ++s) {
    const u32 length = lengths[s];
    codes[s] = length != 0 && length <= max_code_length ? u16(next[length]++) : 0;
  }
}

bool encoding_model::setup(u32 n, bool fast_adapt, bool polar) {
  if (!m_model.setup(n, fast_adapt, polar)) return false;
  take_code();
  return true;
}

bool encoding_model::copy_from(const encoding_model& source) {
  if (!m_model.copy_from(source.m_model)) return false;
  m_words = source.m_words;
  return true;
}

void encoding_model::note_symbol(u32 s) {
  // Read before the symbol is counted, while 1 still marks the one that ends the interval.
  const bool rebuilds = m_model.m_countdown == 1;
  m_model.note_symbol(s);
  if (rebuilds) take_code();
}

void encoding_model::take_code() {
  const u32 n = m_model.m_symbol_count;
  m_words.assign(n, 0);
  if (n != 0) assign_canonical_codes(n, m_model.m_code_lengths.m_items, m_words.data());
}
