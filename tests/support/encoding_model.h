#pragma once
// The test stream writer's prefix codes: a decoder's adaptive_code_model set up
// by building (so that its code lengths follow every rebuild), with the
// canonical code word of every symbol worked out from them after each rebuild.
// The writer counts each symbol it writes as the decoder counts each one it
// reads, so both sides derive the same code at every symbol.
#include <vector>

#include "code_model.h"
#include "lzd_types.h"

// The canonical code word of every symbol (0 for a length of 0), to be written
// most significant bit first: codes in (length, symbol) order. The lengths must
// form a valid prefix code.
void assign_canonical_codes(u32 n, const u8* lengths, u16* codes);

class encoding_model {
 public:
  // n symbols with all-1 counts; on a model set up before, its restart.
  bool setup(u32 n, bool fast_adapt, bool polar);
  bool copy_from(const encoding_model& source);
  void quicken() { m_model.quicken(); }
  // Counts the symbol just written; the one that ends the interval brings new code words.
  void note_symbol(u32 s);

  u32 symbol_count() const { return m_model.m_symbol_count; }
  u16 code_word(u32 s) const { return m_words[s]; }
  u32 code_length(u32 s) const { return m_model.m_code_lengths.m_items[s]; }
  bool fast_adapt() const { return m_model.m_fast_adapt; }
  bool polar() const { return m_model.m_polar; }

 private:
  void take_code();

  adaptive_code_model m_model;
  std::vector<u16> m_words;
};
