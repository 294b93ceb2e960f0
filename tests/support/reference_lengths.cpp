/*
 * Code lengths come from symbol counts along one shared path, and the type of the scratch's sorted
 * entries picks the Huffman or the polar method by overload. Alphabets with no used symbol or just
 * one are settled before any sort.
 */
#include "reference_lengths.h"

namespace {

void run_method(const huffman_entry* sorted, u32 used, u32, u8* lengths, u32* longest) {
  huffman_method(sorted, used, lengths, longest);
}
void run_method(const polar_entry* sorted, u32 used, u32 total, u8* lengths, u32* longest) {
  polar_method(sorted, used, total, lengths, longest);
}

template <typename Scratch>
bool lengths_in_full(Scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest, u32* total) {
  // An empty or oversized alphabet is refused before anything is written.
  if (n == 0 || n > max_code_symbols) return false;
  u32 used = 0, sum = 0;
  for (u32 symbol = 0; symbol < n; ++symbol) {
    if (freqs[symbol] == 0) {
      lengths[symbol] = 0;
      continue;
    }
    s->m_entries[0][used].m_freq = freqs[symbol];
    s->m_entries[0][used].m_symbol = u16(symbol);
    ++used;
    sum += freqs[symbol];
  }
  *total = sum;
  if (used == 0) {
    *longest = 0;
  } else if (used == 1) {
    // A lone symbol still needs one bit: counts {0, 5, 0} give lengths {0, 1, 0} and a total of 5.
    lengths[s->m_entries[0][0].m_symbol] = 1;
    *longest = 1;
  } else {
    run_method(sort_by_frequency(s, used), used, sum, lengths, longest);
  }
  return true;
}

}  // namespace

bool huffman_lengths_in_full(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total) {
  return lengths_in_full(s, n, freqs, lengths, longest, total);
}

bool polar_lengths_in_full(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total) {
  return lengths_in_full(s, n, freqs, lengths, longest, total);
}
