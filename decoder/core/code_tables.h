#pragma once
// Canonical prefix codes and the tables that decode them. Codes are assigned in
// (length, symbol) order, lengths 1 to 16, and read most significant bit first.
// Short codes are served by one direct lookup of up to 11 bits, longer ones by a
// search over precomputed per-length limits.
#include "lzd_types.h"

enum : u32 {
  max_code_length = 16,  // longest code the tables serve
  table_sentinel_length = max_code_length + 1,  // what a window that begins with no code takes
  max_lookup_bits = 11,
  max_table_symbols = 65536,  // symbols are held in 16 bits
  max_start_code_symbols = 1024,  // largest alphabet of a shared start code
};

struct start_code_tag {};

struct code_lookup_tables {
  u32 m_symbol_count;
  u32 m_used_count;         // symbols with a code
  u32 m_lookup_bits;        // width of the direct lookup; 0 = none
  u32 m_lookup_limit;       // largest key the lookup serves; 0 without lookup
  u32 m_first_slow_length;  // where the search by length starts
  u8 m_shortest;            // 0xFF when no symbol has a code
  u8 m_longest;             // 0 when no symbol has a code
  // Entry L - 1: exclusive limit of the codes of length L, left-aligned to 16 bits
  // (0 for a length without codes). The last entry stops every search.
  u32 m_limit_codes[table_sentinel_length];
  // Entry L - 1: position of the first symbol of length L in m_symbols_by_length
  // minus the first code of length L. The last entry sends the index out of range.
  i32 m_index_bias[table_sentinel_length];
  u32 m_lookup_room;
  u32* m_lookup_entries;  // counted array: symbol | length << 16, 0xFFFFFFFF where no code fits
  u32 m_order_room;
  u16* m_symbols_by_length;  // counted array: the coded symbols in code order

  code_lookup_tables() = default;
  code_lookup_tables(const code_lookup_tables&) = delete;
  code_lookup_tables& operator=(const code_lookup_tables&) = delete;
  // The start code of n symbols (2 to max_start_code_symbols), as constant data.
  constexpr code_lookup_tables(start_code_tag, u32 n);
  // Makes this record an independent copy; false when an array could not be had.
  bool copy_from(const code_lookup_tables& other);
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

// Gives the record the rooms that any build of a code over n symbols with these
// lookup bits can need (the order array n entries, the lookup array 2^lookup_bits),
// so that no later build allocates. False when an array could not be had; the
// record then keeps what it held.
bool reserve_lookup_tables(code_lookup_tables* t, u32 n, u32 lookup_bits);

// Decodes one symbol from a bit window whose next bit is bit 63 and stores the
// number of bits it takes; the caller shifts its window and lowers its fill. A
// symbol takes at most 16 bits, or 17 where the window begins with no code of an
// incomplete code (it then gives the first symbol in code order); the window
// must hold at least 24 valid bits, past the end of a final input zeros.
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

// The symbols 0 to max_start_code_symbols - 1 in order: the code order of every
// start code, whose symbols of each length are consecutive.
struct start_code_order {
  u16 m_symbols[max_start_code_symbols];
};

constexpr start_code_order make_start_code_order() {
  start_code_order o{};
  for (u32 s = 0; s < max_start_code_symbols; ++s) o.m_symbols[s] = u16(s);
  return o;
}

inline constexpr start_code_order k_start_code_order = make_start_code_order();

// A model starts with every count 1, which gives (with either builder) the length
// k + 1 to the lowest 2 (n - 2^k) symbols and k to the others, k = floor(log2 n).
// That code depends on n alone, so it is kept as constant data without a lookup
// (a complete code decodes the same by the search) and with the identity as its
// code order: the biases then point straight at each length's symbols.
constexpr code_lookup_tables::code_lookup_tables(start_code_tag, u32 n)
    : m_symbol_count(n),
      m_used_count(n),
      m_lookup_bits(0),
      m_lookup_limit(0),
      m_first_slow_length(0),
      m_shortest(0),
      m_longest(0),
      m_limit_codes{},
      m_index_bias{},
      m_lookup_room(0),
      m_lookup_entries(nullptr),
      m_order_room(max_start_code_symbols),
      // Never written: a model builds into tables of its own.
      m_symbols_by_length(const_cast<u16*>(k_start_code_order.m_symbols)) {
  u32 k = 0;
  while ((u32(2) << k) <= n) ++k;
  const u32 longer = 2 * (n - (u32(1) << k));  // symbols 0 .. longer - 1 take k + 1 bits
  const u32 shorter = n - longer;               // codes 0 .. shorter - 1 of k bits
  m_first_slow_length = k;
  m_shortest = u8(k);
  m_longest = u8(longer != 0 ? k + 1 : k);
  m_limit_codes[k - 1] = shorter << (max_code_length - k);
  m_index_bias[k - 1] = i32(longer);
  if (longer != 0) {
    m_limit_codes[k] = (2 * shorter + longer) << (max_code_length - k - 1);
    m_index_bias[k] = -i32(2 * shorter);
  }
  m_limit_codes[max_code_length] = 0xFFFFFFFFu;
  m_index_bias[max_code_length] = 0xFFFFF;
}
