#pragma once
// Canonical prefix codes and the tables that decode them. Codes are assigned in
// (length, symbol) order, lengths 1 to 16, and read most significant bit first.
// Short codes are served by one direct lookup of up to 11 bits, longer ones by a
// search over precomputed per-length limits.
#include "lzd_types.h"

enum : u32 {
  max_lookup_bits = 11,
  max_table_symbols = 65536,  // symbols are held in 16 bits
  table_sentinel_length = 17,
};

struct code_lookup_tables {
  u32 m_symbol_count;
  u32 m_used_count;         // symbols with a code
  u32 m_lookup_bits;        // width of the direct lookup; 0 = none
  u32 m_lookup_shift;       // 32 - m_lookup_bits
  u32 m_lookup_limit;       // largest key the lookup serves; 0 without lookup
  u32 m_first_slow_length;  // where the search by length starts
  u8 m_shortest;            // 0xFF when no symbol has a code
  u8 m_longest;             // 0 when no symbol has a code
  // Entry L - 1: exclusive limit of the codes of length L, left-aligned to 16 bits
  // (0 for a length without codes). Entry 16 stops every search.
  u32 m_limit_codes[17];
  // Entry L - 1: position of the first symbol of length L in m_symbols_by_length
  // minus the first code of length L. Entry 16 sends the index out of range.
  i32 m_index_bias[17];
  u32 m_lookup_room;
  u32* m_lookup_entries;  // counted array: symbol | length << 16, 0xFFFFFFFF where no code fits
  u32 m_order_room;
  u16* m_symbols_by_length;  // counted array: the coded symbols in code order

  code_lookup_tables() = default;
  code_lookup_tables(const code_lookup_tables&) = delete;
  // Makes this record an independent copy; false when an array could not be had.
  bool operator=(const code_lookup_tables& other);
};

// A record from lzd_malloc with both rooms 0 and no arrays, or null.
code_lookup_tables* create_lookup_tables();
// Frees both arrays, then the record; null is accepted.
void destroy_lookup_tables(code_lookup_tables* t);

// Builds the tables of the canonical code with these n lengths (0 to 16 each).
// False, with the record unchanged, for n of 0, lookup bits above 11, a length
// above 16, lengths that over-fill the code space, or an allocation failure; the
// record's previous code then stays decodable.
bool build_lookup_tables(u32 n, const u8* lengths, code_lookup_tables* t, u32 lookup_bits);

// The canonical code word of every symbol (0 for a length of 0), to be written
// most significant bit first. The lengths must form a valid prefix code.
void assign_canonical_codes(u32 n, const u8* lengths, u16* codes);

// Decodes one symbol from a bit window whose next bit is bit 63 and stores the
// number of bits it takes; the caller shifts its window and lowers its fill. The
// window must hold at least 24 valid bits (16 plus the sentinel's 17 at most, past
// the end of a final input zeros). A window that begins with no code of an
// incomplete code takes 17 bits and gives the first symbol in code order.
inline u32 decode_symbol(const code_lookup_tables& t, u32 n, u64 window, u32& consumed_bits) {
  const u32 key = u32(window >> 48) + 1;
  if (key <= t.m_lookup_limit) {
    const u32 entry = t.m_lookup_entries[window >> (64 - t.m_lookup_bits)];
    consumed_bits = entry >> 16;
    return entry & 0xFFFF;
  }
  u32 length = t.m_first_slow_length;
  while (key > t.m_limit_codes[length - 1]) ++length;
  u32 index = u32(t.m_index_bias[length - 1]) + u32(window >> (64 - length));
  if (index >= n) index = 0;
  consumed_bits = length;
  return t.m_symbols_by_length[index];
}
