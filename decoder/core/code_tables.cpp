#include "code_tables.h"

#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzd_compiler.h"
#include "lzd_mem.h"
#include "lzd_vector.h"

namespace {

// Copies one of other's arrays into a fresh array of this record, after
// releasing this record's own. False when the fresh array could not be had.
template <typename T>
bool copy_array(T*& mine, u32& my_room, T* old_mine, const T* theirs, u32 their_room) {
  free_counted_array(old_mine);
  mine = nullptr;
  my_room = 0;
  if (theirs == nullptr) return true;
  T* fresh = static_cast<T*>(alloc_counted_array(their_room, sizeof(T)));
  if (fresh == nullptr) return false;
  if (their_room != 0) std::memcpy(fresh, theirs, size_t(their_room) * sizeof(T));
  mine = fresh;
  my_room = their_room;
  return true;
}

// Gives one of a record's arrays room for `need` entries (its contents not
// kept); false, with the array as it was, when no block could be had.
template <typename T>
bool give_room(T*& array, u32& room, u32 need) {
  if (need <= room) return true;
  T* fresh = static_cast<T*>(alloc_counted_array(need, sizeof(T)));
  if (fresh == nullptr) return false;
  free_counted_array(array);
  array = fresh;
  room = need;
  return true;
}

// Eight lengths at a time; adaptive codes come in runs of equal lengths (a
// model's first code is two runs), and a word of one length is taken at once.
constexpr u64 every_byte = 0x0101010101010101u;

u64 load_word(const u8* p) {
  u64 w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The end of the run of whole words equal to the word at `from` (a run of one
// length), at most n.
u32 run_end(u32 n, const u8* lengths, u32 from, u64 w) {
  u32 end = from + 8;
  while (end + 8 <= n && load_word(lengths + end) == w) end += 8;
  return end;
}

// Counts the symbols of each length 0 to 16; false for a longer one.
bool count_lengths(u32 n, const u8* lengths, u32 (&counts)[table_sentinel_length]) {
  // Two sets of counters, so that equal lengths in a row do not wait on each other.
  u32 even[table_sentinel_length] = {}, odd[table_sentinel_length] = {};
  u32 s = 0;
  while (s + 8 <= n) {
    const u64 w = load_word(lengths + s);
    const u32 length = u32(w & 0xFF);
    if (w == length * every_byte) {
      if (length > max_code_length) return false;
      const u32 end = run_end(n, lengths, s, w);
      even[length] += end - s;
      s = end;
      continue;
    }
    // The first byte above 16 sets its top bit in w or in w + 0x6F; bytes up to
    // 16 set neither and carry nothing into the next.
    if (((w | (w + 0x6F * every_byte)) & (0x80 * every_byte)) != 0) return false;
    for (u32 b = 0; b < 64; b += 16) {
      ++even[(w >> b) & 0xFF];
      ++odd[(w >> (b + 8)) & 0xFF];
    }
    s += 8;
  }
  for (; s < n; ++s) {
    if (lengths[s] > max_code_length) return false;
    ++even[lengths[s]];
  }
  for (u32 length = 0; length <= max_code_length; ++length) counts[length] = even[length] + odd[length];
  return true;
}

// A run of `count` (a multiple of 8) consecutive symbols from `first` on, eight
// per store where the vector unit allows.
void place_run(u16* to, u32 first, u32 count) {
#if defined(__SSE2__)
  __m128i eight = _mm_add_epi16(_mm_set1_epi16(short(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  for (u32 i = 0; i < count; i += 8, eight = _mm_add_epi16(eight, _mm_set1_epi16(8)))
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), eight);
#else
  for (u32 i = 0; i < count; ++i) to[i] = u16(first + i);
#endif
}

// Lays the coded symbols out in code order: symbols of length L from position
// start[L] on, in symbol order.
void place_symbols(u32 n, const u8* lengths, const u32 (&start)[table_sentinel_length], u16* order) {
  u32 next[table_sentinel_length];
  std::memcpy(next, start, sizeof next);
  u32 s = 0;
  while (s + 8 <= n) {
    const u64 w = load_word(lengths + s);
    const u32 length = u32(w & 0xFF);
    if (w == length * every_byte) {
      const u32 end = run_end(n, lengths, s, w);
      if (length != 0) {
        place_run(order + next[length], s, end - s);
        next[length] += end - s;
      }
      s = end;
      continue;
    }
    for (u32 i = 0; i < 8; ++i) {
      const u32 l = u32(w >> (8 * i)) & 0xFF;
      if (l != 0) order[next[l]++] = u16(s + i);
    }
    s += 8;
  }
  for (; s < n; ++s)
    if (lengths[s] != 0) order[next[lengths[s]]++] = u16(s);
}

// The lookup entries of `count` codes of one length in code order, each repeated
// 2^spread times. Eight or four codes per step where the vector unit allows,
// one 8-byte store per pair of entries otherwise.
void fill_lookup_run(u32* entries, const u16* symbols, u32 count, u32 length, u32 spread) {
  const u32 tag = length << 16;
  u32 j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i tags = _mm_set1_epi32(int(tag));
  if (spread <= 1) {
    for (; j + 8 <= count; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + j));
      const __m128i low = _mm_or_si128(_mm_unpacklo_epi16(v, zero), tags);
      const __m128i high = _mm_or_si128(_mm_unpackhi_epi16(v, zero), tags);
      __m128i* to = reinterpret_cast<__m128i*>(entries + (j << spread));
      if (spread == 0) {
        _mm_storeu_si128(to, low);
        _mm_storeu_si128(to + 1, high);
      } else {
        _mm_storeu_si128(to, _mm_unpacklo_epi32(low, low));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi32(low, low));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi32(high, high));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi32(high, high));
      }
    }
  } else {
    const u32 blocks = u32(1) << (spread - 2);  // four entries each
    for (; j + 4 <= count; j += 4) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(symbols + j));
      const __m128i four = _mm_or_si128(_mm_unpacklo_epi16(v, zero), tags);
      const __m128i each[4] = {_mm_shuffle_epi32(four, 0x00), _mm_shuffle_epi32(four, 0x55),
                               _mm_shuffle_epi32(four, 0xAA), _mm_shuffle_epi32(four, 0xFF)};
      __m128i* to = reinterpret_cast<__m128i*>(entries + (j << spread));
      if (blocks == 1) {
        for (u32 c = 0; c < 4; ++c) _mm_storeu_si128(to + c, each[c]);
      } else {
        for (u32 c = 0; c < 4; ++c)
          for (u32 b = 0; b < blocks; b += 2) {
            _mm_storeu_si128(to + c * blocks + b, each[c]);
            _mm_storeu_si128(to + c * blocks + b + 1, each[c]);
          }
      }
    }
  }
#endif
  if (spread == 0) {
    for (; j < count; ++j) entries[j] = symbols[j] | tag;
    return;
  }
  const u32 words = u32(1) << (spread - 1);
  for (; j < count; ++j) {
    const u64 entry = symbols[j] | tag;
    const u64 pair = entry | entry << 32;
    u32* to = entries + (j << spread);
    for (u32 w = 0; w < words; ++w) std::memcpy(to + 2 * w, &pair, sizeof pair);
  }
}

}  // namespace

code_lookup_tables* create_lookup_tables() {
  void* block = lzd_malloc(sizeof(code_lookup_tables));
  if (block == nullptr) return nullptr;
  return new (block) code_lookup_tables();
}

void destroy_lookup_tables(code_lookup_tables* t) {
  if (t == nullptr) return;
  free_counted_array(t->m_lookup_entries);
  free_counted_array(t->m_symbols_by_length);
  lzd_free(t);
}

bool build_lookup_tables(u32 n, const u8* lengths, code_lookup_tables* t, u32 lookup_bits) {
  if (n == 0 || n > max_table_symbols || lookup_bits > max_lookup_bits) return false;
  u32 counts[table_sentinel_length];
  if (!count_lengths(n, lengths, counts)) return false;
  u32 first[table_sentinel_length] = {}, start[table_sentinel_length] = {}, limit[max_code_length];
  u64 code = 0;  // wide: an over-full code doubles past 32 bits
  u32 position = 0, shortest = 0xFF, longest = 0;
  for (u32 length = 1; length <= max_code_length; ++length) {
    if (counts[length] == 0) {
      limit[length - 1] = 0;
    } else {
      first[length] = u32(code);
      limit[length - 1] = u32(code + counts[length]) << (max_code_length - length);
      start[length] = position;
      if (shortest == 0xFF) shortest = length;
      longest = length;
      code += counts[length];
      position += counts[length];
    }
    code *= 2;
  }
  // The running code ends at twice the code space taken (in units of 2^-16). An
  // over-full code would put codes past the lookup and limits past 16 bits.
  if (code > (u64(2) << max_code_length)) return false;
  const u32 used = position;

  // Every allocation comes before any change, so a failure leaves the previous
  // code decodable. The order array keeps at least one entry for the sentinel.
  const u32 order_need = used != 0 ? used : 1;
  u16* new_order = nullptr;
  u32 new_order_room = 0;
  if (order_need > t->m_order_room) {
    if (lzd_is_power_of_two(order_need)) {
      new_order_room = order_need;
    } else {
      u64 above = 1;
      while (above <= order_need) above <<= 1;
      new_order_room = above < n ? u32(above) : n;
    }
    new_order = static_cast<u16*>(alloc_counted_array(new_order_room, sizeof(u16)));
    if (new_order == nullptr) return false;
  }
  const u32 bits = shortest < lookup_bits ? lookup_bits : 0;
  u32* new_lookup = nullptr;
  if (bits != 0 && (u32(1) << bits) > t->m_lookup_room) {
    new_lookup = static_cast<u32*>(alloc_counted_array(u32(1) << bits, sizeof(u32)));
    if (new_lookup == nullptr) {
      free_counted_array(new_order);
      return false;
    }
  }
  if (new_order != nullptr) {
    free_counted_array(t->m_symbols_by_length);
    t->m_symbols_by_length = new_order;
    t->m_order_room = new_order_room;
  }
  if (new_lookup != nullptr) {
    free_counted_array(t->m_lookup_entries);
    t->m_lookup_entries = new_lookup;
    t->m_lookup_room = u32(1) << bits;
  }

  t->m_symbol_count = n;
  t->m_used_count = used;
  t->m_shortest = u8(shortest);
  t->m_longest = u8(longest);
  for (u32 length = 1; length <= max_code_length; ++length) {
    t->m_limit_codes[length - 1] = limit[length - 1];
    t->m_index_bias[length - 1] = counts[length] != 0 ? i32(start[length]) - i32(first[length]) : 0;
  }

  u16* order = t->m_symbols_by_length;
  place_symbols(n, lengths, start, order);
  if (used == 0) order[0] = 0;

  t->m_lookup_bits = bits;
  t->m_lookup_limit = 0;
  t->m_first_slow_length = shortest;
  if (bits != 0) {
    // Canonical codes up to the lookup width, left-aligned to it, cover one run
    // from entry 0 in code order; only what lies past it begins with no code.
    u32* entries = t->m_lookup_entries;
    u32 at = 0;
    for (u32 length = shortest; length <= bits; ++length) {
      if (counts[length] == 0) continue;
      fill_lookup_run(entries + at, order + start[length], counts[length], length, bits - length);
      at += counts[length] << (bits - length);
    }
    const u32 size = u32(1) << bits;
    for (; at < size; ++at) entries[at] = 0xFFFFFFFFu;
    u32 served = bits;
    while (counts[served] == 0) --served;  // shortest < bits, so one exists
    t->m_lookup_limit = limit[served - 1];
    u32 slow = bits + 1;
    while (slow <= longest && counts[slow] == 0) ++slow;
    t->m_first_slow_length = slow <= longest ? slow : bits + 1;
  } else if (used == 0) {
    // No code at all: every search goes straight to the sentinel.
    t->m_first_slow_length = table_sentinel_length;
  }

  t->m_limit_codes[max_code_length] = 0xFFFFFFFFu;
  t->m_index_bias[max_code_length] = 0xFFFFF;
  return true;
}

bool reserve_lookup_tables(code_lookup_tables* t, u32 n, u32 lookup_bits) {
  LZD_ASSERT(n >= 1 && n <= max_table_symbols && lookup_bits <= max_lookup_bits);
  // A build takes at most n entries of order (its room rule gives n to a code
  // that uses them all) and 2^lookup_bits entries of lookup.
  return give_room(t->m_symbols_by_length, t->m_order_room, n) &&
         give_room(t->m_lookup_entries, t->m_lookup_room, lookup_bits != 0 ? u32(1) << lookup_bits : 0);
}

bool code_lookup_tables::copy_from(const code_lookup_tables& other) {
  if (this == &other) return true;
  u32* my_lookup = m_lookup_entries;
  u16* my_order = m_symbols_by_length;
  const u32 my_lookup_room = m_lookup_room;
  const u32 my_order_room = m_order_room;

  m_symbol_count = other.m_symbol_count;
  m_used_count = other.m_used_count;
  m_lookup_bits = other.m_lookup_bits;
  m_lookup_limit = other.m_lookup_limit;
  m_first_slow_length = other.m_first_slow_length;
  m_shortest = other.m_shortest;
  m_longest = other.m_longest;
  std::memcpy(m_limit_codes, other.m_limit_codes, sizeof m_limit_codes);
  std::memcpy(m_index_bias, other.m_index_bias, sizeof m_index_bias);
  m_lookup_room = other.m_lookup_room;
  m_order_room = other.m_order_room;

  if (my_lookup != nullptr && my_order != nullptr && other.m_lookup_entries != nullptr &&
      other.m_symbols_by_length != nullptr && my_lookup_room == other.m_lookup_room &&
      my_order_room == other.m_order_room) {
    std::memcpy(my_lookup, other.m_lookup_entries, size_t(m_lookup_room) * sizeof(u32));
    std::memcpy(my_order, other.m_symbols_by_length, size_t(m_order_room) * sizeof(u16));
    return true;
  }
  // The order array stays this record's own (with its own room) until its turn,
  // so a failure on the way leaves nothing that belongs to other.
  m_symbols_by_length = my_order;
  m_order_room = my_order_room;
  if (!copy_array(m_lookup_entries, m_lookup_room, my_lookup, other.m_lookup_entries, other.m_lookup_room))
    return false;
  return copy_array(m_symbols_by_length, m_order_room, my_order, other.m_symbols_by_length,
                    other.m_order_room);
}
