// Canonical decoding tables: the worked example with every lookup width, the
// sentinel of an incomplete code, rooms, copies, refusals, and a round trip of
// canonical code words through the decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code_lengths.h"
#include "code_tables.h"
#include "encoding_model.h"
#include "lzd_mem.h"
#include "rationed_heap.h"
#include "lzd_vector.h"

namespace {

// A record owned by the test, freed through the same entries as the models do.
struct tables {
  // Freed by the destructor, and the compiler's default copy would copy just the pointer, so pass
  // this struct by reference: two copies would destroy the same record twice.
  code_lookup_tables* t = create_lookup_tables();
  ~tables() { destroy_lookup_tables(t); }
  code_lookup_tables& operator*() { return *t; }
  code_lookup_tables* operator->() { return t; }
};

// A window that begins with these bits; the rest is `fill`.
u64 window_of(const std::string& bits, bool fill = false) {
  // The first bit of the stream is bit 63. "10" gives 0x8000000000000000 without fill and
  // 0xBFFFFFFFFFFFFFFF with it.
  u64 w = fill ? ~u64(0) : 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    // `bits` may hold at most 64 characters; past that the shift count wraps and the shift is
    // undefined.
    u64 bit = u64(1) << (63 - i);
    // A '0' has to be cleared explicitly, because with `fill` set the bit starts as one.
    w = bits[i] == '1' ? (w | bit) : (w & ~bit);
  }
  return w;
}

struct decoded {
  // `bits` is the length of the code that matched; the tests expect 17, one above the longest
  // legal length, when none did.
  u32 symbol, bits;
};
decoded decode(const code_lookup_tables& t, u64 window) {
  u32 consumed = 0;
  u32 s = decode_symbol(t, t.m_symbol_count, window, consumed);
  return {s, consumed};
}

// The table build written the plain way, one symbol and one entry at a time:
// what the builder's word-at-a-time passes and wide fills must reproduce. Rooms
// follow the same rule (grow only, order rooms to a power of two capped at n).
struct reference_tables {
  u32 symbol_count = 0, used_count = 0, lookup_bits = 0, lookup_limit = 0,
      first_slow_length = 0;
  u8 shortest = 0, longest = 0;
  // Slot length - 1 holds the end (exclusive) of that length's codes, shifted up to 16 bits, and 0
  // where a length has no codes. Slot 16 is the sentinel.
  u32 limit_codes[17] = {};
  // Added to a code of the given length, this yields its position in `order`. In the worked
  // example code 110 is 6 and the bias of length 3 is -4, so position 2, symbol 0.
  i32 index_bias[17] = {};
  // Rooms are the allocated sizes. They outlast a build, so the result depends on the builds made
  // before into the same struct.
  u32 lookup_room = 0, order_room = 0;
  std::vector<u32> lookup;
  std::vector<u16> order;
};

// Checks everything before the first write to `*t`, so a refused build leaves the previous tables
// whole. A length of 0 means the symbol has no code.
bool reference_build(u32 n, const u8* lengths, reference_tables* t, u32 lookup_bits) {
  // 65536 is the most symbols whose numbers fit the u16 entries of `order`.
  if (n == 0 || n > 65536 || lookup_bits > 11) return false;
  u32 counts[17] = {};
  for (u32 s = 0; s < n; ++s) {
    if (lengths[s] > 16) return false;
    ++counts[lengths[s]];
  }
  u64 kraft = 0;
  // Each code takes its share of the 65536 values of 16 bits. Lengths 3, 3, 2, 1 take 8192 + 8192
  // + 16384 + 32768 = 65536, exactly full; 1, 1, 2 take 81920 and are refused. Less than full is
  // accepted as an incomplete code.
  for (u32 length = 1; length <= 16; ++length) kraft += u64(counts[length]) << (16 - length);
  if (kraft > (u64(1) << 16)) return false;
  u32 first[17] = {}, start[17] = {}, limit[16];
  // 0xFF stands for "no code seen yet". It survives when all lengths are zero and, being above any
  // accepted `lookup_bits`, also turns the lookup off below.
  u32 code = 0, position = 0, shortest = 0xFF, longest = 0;
  for (u32 length = 1; length <= 16; ++length) {
    if (counts[length] == 0) {
      limit[length - 1] = 0;
    } else {
      first[length] = code;
      // Worked example: length 2 starts at code 2 with one code, so (2 + 1) << 14 = 0xC000. Length
      // 3 gives (6 + 2) << 13 = 0x10000, which no longer fits 16 bits, hence u32 limits.
      limit[length - 1] = (code + counts[length]) << (16 - length);
      start[length] = position;
      if (shortest == 0xFF) shortest = length;
      longest = length;
      code += counts[length];
      position += counts[length];
    }
    // Appending a zero bit to the next free code gives the first code of the next length: in the
    // example 1 becomes 2 (10), then 3 becomes 6 (110). It must happen for lengths without codes
    // too.
    code *= 2;
  }
  const u32 used = position;
  // Even without any code one entry is kept, because position 0 is still written and compared.
  const u32 order_need = used != 0 ? used : 1;
  if (order_need > t->order_room) {
    u64 above = 1;
    while (above < order_need) above <<= 1;
    // With an alphabet of 250, 100 used symbols get a room of 128, while 129 would round to 256
    // and are capped at 250.
    t->order_room = above == order_need ? order_need : (above < n ? u32(above) : n);
    t->order.assign(t->order_room, 0);
  }
  // A lookup needs at least one code strictly shorter than its width. Equal is not enough:
  // shortest 1 with one lookup bit gives no lookup.
  const u32 bits = shortest < lookup_bits ? lookup_bits : 0;
  // When the lookup is off or smaller than before, the old room and its size stay.
  if (bits != 0 && (u32(1) << bits) > t->lookup_room) {
    t->lookup_room = u32(1) << bits;
    t->lookup.assign(t->lookup_room, 0);
  }
  t->symbol_count = n;
  t->used_count = used;
  t->shortest = u8(shortest);
  t->longest = u8(longest);
  for (u32 length = 1; length <= 16; ++length) {
    t->limit_codes[length - 1] = limit[length - 1];
    // Example: length 2 starts at position 1 with code 2, bias -1; length 3 starts at position 2
    // with code 6, bias -4.
    t->index_bias[length - 1] = counts[length] != 0 ? i32(start[length]) - i32(first[length]) : 0;
  }
  u32 next[17];
  // The placing below advances these cursors, while the lookup fill still needs the untouched
  // `start`.
  std::memcpy(next, start, sizeof next);
  // A counting sort: symbols are visited in rising order, so codes of equal length stay ordered by
  // symbol. The example ends up as 3, 2, 0, 1.
  for (u32 s = 0; s < n; ++s)
    if (lengths[s] != 0) t->order[next[lengths[s]]++] = u16(s);
  if (used == 0) t->order[0] = 0;
  t->lookup_bits = bits;
  t->lookup_limit = 0;
  t->first_slow_length = shortest;
  if (bits != 0) {
    const u32 size = u32(1) << bits;
    // All ones marks an entry that no short code covers. It cannot clash with a real entry, whose
    // upper half is a length of at most 11.
    for (u32 i = 0; i < size; ++i) t->lookup[i] = 0xFFFFFFFFu;
    // A code of this length covers 2^(bits - length) neighbouring entries, one for each value of
    // the bits after it. With two bits, code 0 fills entries 0 and 1, code 10 fills entry 2, and
    // entry 3 stays empty.
    for (u32 length = 1; length <= bits; ++length)
      for (u32 j = 0; j < counts[length]; ++j)
        for (u32 i = (first[length] + j) << (bits - length); i < (first[length] + j + 1) << (bits - length); ++i)
          t->lookup[i] = u32(t->order[start[length] + j]) | length << 16;
    // Finds the longest length the lookup serves. The walk down must stop, since the shortest
    // length is below `bits` and has a nonzero count.
    u32 served = bits;
    while (counts[served] == 0) --served;
    t->lookup_limit = limit[served - 1];
    // The search past the lookup starts at the next length that has codes. If there is none it
    // starts at bits + 1, as with three bits in the example, where it becomes 4.
    u32 slow = bits + 1;
    while (slow <= longest && counts[slow] == 0) ++slow;
    t->first_slow_length = slow <= longest ? slow : bits + 1;
  } else if (used == 0) {
    // With no code there is no length to try, so the search begins at the sentinel itself.
    t->first_slow_length = 17;
  }
  // Above any 16-bit value, so a search that has passed all sixteen limits stops here, at length
  // 17.
  t->limit_codes[16] = 0xFFFFFFFFu;
  // Pushes the position past any symbol count, which is at most 65536, so it cannot be taken for a
  // real one.
  t->index_bias[16] = 0xFFFFF;
  return true;
}

// Every field the decode reads, the rooms, and the arrays' entries in use.
void expect_same_tables(const code_lookup_tables& t, const reference_tables& r, const std::string& what) {
  // A failed ASSERT returns from this helper alone; the calling test goes on unless it checks for
  // a fatal failure itself.
  ASSERT_EQ(t.m_symbol_count, r.symbol_count) << what;
  ASSERT_EQ(t.m_used_count, r.used_count) << what;
  ASSERT_EQ(t.m_lookup_bits, r.lookup_bits) << what;
  ASSERT_EQ(t.m_lookup_limit, r.lookup_limit) << what;
  ASSERT_EQ(t.m_first_slow_length, r.first_slow_length) << what;
  ASSERT_EQ(t.m_shortest, r.shortest) << what;
  ASSERT_EQ(t.m_longest, r.longest) << what;
  for (u32 l = 0; l < 17; ++l) {
    ASSERT_EQ(t.m_limit_codes[l], r.limit_codes[l]) << what << " length " << l + 1;
    ASSERT_EQ(t.m_index_bias[l], r.index_bias[l]) << what << " length " << l + 1;
  }
  ASSERT_EQ(t.m_order_room, r.order_room) << what;
  ASSERT_EQ(t.m_lookup_room, r.lookup_room) << what;
  const u32 placed = r.used_count != 0 ? r.used_count : 1;
  for (u32 i = 0; i < placed; ++i) ASSERT_EQ(t.m_symbols_by_length[i], r.order[i]) << what << " position " << i;
  // Entries past the current width are left out: a larger room kept from an earlier build still
  // holds that build's values in the reference.
  for (u32 i = 0; r.lookup_bits != 0 && i < (u32(1) << r.lookup_bits); ++i)
    ASSERT_EQ(t.m_lookup_entries[i], r.lookup[i]) << what << " entry " << i;
}

// Builds the same lengths into the record and the reference (which follow each
// other from build to build), both with the same outcome.
void build_both(u32 n, const std::vector<u8>& lengths, tables& t, reference_tables& r, u32 bits,
                const std::string& what) {
  const bool built = build_lookup_tables(n, lengths.data(), t.t, bits);
  ASSERT_EQ(built, reference_build(n, lengths.data(), &r, bits)) << what;
  // After a refusal there is nothing to compare at once, but a later build into the same pair
  // would reveal rooms that had drifted apart.
  if (built) expect_same_tables(*t, r, what);
}

std::vector<u8> huffman_lengths_of(const std::vector<u16>& freqs) {
  auto scratch = std::make_unique<huffman_scratch>();
  std::vector<u8> lengths(freqs.size());
  u32 longest, total;
  compute_huffman_lengths(scratch.get(), u32(freqs.size()), freqs.data(), lengths.data(), &longest, &total);
  // The build refuses lengths above 16, so deeper codes are capped first.
  if (longest > 16) cap_code_lengths(u32(lengths.size()), lengths.data());
  return lengths;
}

// Canonical codes: symbol 3 is 0, symbol 2 is 10, symbol 0 is 110 and symbol 1 is 111. The code is
// complete, so every window starts with one of them.
const u8 example[] = {3, 3, 2, 1};

void expect_example_decodes(const code_lookup_tables& t) {
  // Both fills are tried so that a result depending on bits after the code word would show.
  for (bool fill : {false, true}) {
    const struct {
      const char* prefix;
      u32 symbol, bits;
    } cases[] = {{"0", 3, 1}, {"10", 2, 2}, {"110", 0, 3}, {"111", 1, 3}};
    for (const auto& c : cases) {
      decoded d = decode(t, window_of(c.prefix, fill));
      EXPECT_EQ(d.symbol, c.symbol) << c.prefix << " fill " << fill;
      EXPECT_EQ(d.bits, c.bits) << c.prefix << " fill " << fill;
    }
  }
}

TEST(CodeTables, WorkedExampleWithTwoLookupBits) {
  tables t;
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 2));
  EXPECT_EQ(t->m_symbol_count, 4u);
  EXPECT_EQ(t->m_used_count, 4u);
  EXPECT_EQ(t->m_shortest, 1);
  EXPECT_EQ(t->m_longest, 3);
  EXPECT_EQ(t->m_limit_codes[0], 0x8000u);
  EXPECT_EQ(t->m_limit_codes[1], 0xC000u);
  EXPECT_EQ(t->m_limit_codes[2], 0x10000u);
  for (int l = 3; l < 16; ++l) EXPECT_EQ(t->m_limit_codes[l], 0u) << l;
  EXPECT_EQ(t->m_limit_codes[16], 0xFFFFFFFFu);
  EXPECT_EQ(t->m_index_bias[0], 0);
  EXPECT_EQ(t->m_index_bias[1], -1);
  EXPECT_EQ(t->m_index_bias[2], -4);
  EXPECT_EQ(t->m_index_bias[16], 0xFFFFF);
  const u16 order[] = {3, 2, 0, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_symbols_by_length[i], order[i]);
  EXPECT_EQ(t->m_lookup_bits, 2u);
  // Low 16 bits are the symbol, the bits above are the length. Entry 3 is the prefix 11 shared by
  // the two 3-bit codes, which two bits cannot tell apart.
  const u32 entries[] = {3 | 1 << 16, 3 | 1 << 16, 2 | 2 << 16, 0xFFFFFFFFu};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t->m_lookup_entries[i], entries[i]) << i;
  EXPECT_EQ(t->m_lookup_limit, 0xC000u);
  EXPECT_EQ(t->m_first_slow_length, 3u);
  EXPECT_EQ(t->m_order_room, 4u);
  EXPECT_EQ(t->m_lookup_room, 4u);
  expect_example_decodes(*t);
}

TEST(CodeTables, LookupBitsNotAboveTheShortestLengthGiveNoLookup) {
  for (u32 bits : {0u, 1u}) {
    tables t;
    ASSERT_TRUE(build_lookup_tables(4, example, t.t, bits));
    EXPECT_EQ(t->m_lookup_bits, 0u);
    EXPECT_EQ(t->m_lookup_limit, 0u);
    EXPECT_EQ(t->m_first_slow_length, 1u);
    EXPECT_EQ(t->m_lookup_entries, nullptr);
    EXPECT_EQ(t->m_lookup_room, 0u);
    expect_example_decodes(*t);
  }
}

TEST(CodeTables, EveryCodeInTheLookupWithThreeBits) {
  tables t;
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 3));
  // Above every 16-bit value, so no window falls outside the lookup.
  EXPECT_EQ(t->m_lookup_limit, 0x10000u);
  EXPECT_EQ(t->m_first_slow_length, 4u);
  const u32 entries[] = {3 | 1 << 16, 3 | 1 << 16, 3 | 1 << 16, 3 | 1 << 16,
                         2 | 2 << 16, 2 | 2 << 16, 0 | 3 << 16, 1 | 3 << 16};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t->m_lookup_entries[i], entries[i]) << i;
  expect_example_decodes(*t);
}

TEST(CodeTables, RefusalsLeaveTheRecordUnchanged) {
  tables t;
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 2));
  const u8 other[] = {1, 1};
  const u8 too_long[] = {1, 17};
  const u8 over_full[] = {1, 1, 2};
  // Each refused call breaks one rule: lookup width, symbol count, a length above 16, or too many
  // codes for the lengths.
  EXPECT_FALSE(build_lookup_tables(2, other, t.t, 12));
  EXPECT_FALSE(build_lookup_tables(0, other, t.t, 2));
  EXPECT_FALSE(build_lookup_tables(2, too_long, t.t, 2));
  EXPECT_FALSE(build_lookup_tables(3, over_full, t.t, 2));
  // Far over-full: a running code that doubles past 32 bits must not wrap to "fits".
  std::vector<u8> all_ones(65536, 1);
  EXPECT_FALSE(build_lookup_tables(65536, all_ones.data(), t.t, 11));
  // All lengths are zero here, so the symbol count is the sole reason to refuse.
  std::vector<u8> too_many(65537, 0);
  EXPECT_FALSE(build_lookup_tables(65537, too_many.data(), t.t, 11));
  EXPECT_EQ(t->m_symbol_count, 4u);
  EXPECT_EQ(t->m_lookup_bits, 2u);
  expect_example_decodes(*t);
  // The record must stay usable after refusals: this build grows the lookup room from 4 to 2^11
  // entries.
  EXPECT_TRUE(build_lookup_tables(2, other, t.t, 11));
  EXPECT_EQ(t->m_lookup_bits, 11u);
  EXPECT_EQ(t->m_lookup_room, 2048u);
  EXPECT_EQ(decode(*t, window_of("1")).symbol, 1u);
}

TEST(CodeTables, IncompleteCodeReachesTheSentinel) {
  tables t;
  // Codes 0 and 10 take 49152 of the 65536 values; windows starting with 11 belong to no symbol.
  const u8 lengths[] = {1, 2};
  ASSERT_TRUE(build_lookup_tables(2, lengths, t.t, 0));
  decoded a = decode(*t, window_of("0", true));
  EXPECT_EQ(a.symbol, 0u);
  EXPECT_EQ(a.bits, 1u);
  decoded b = decode(*t, window_of("10", true));
  EXPECT_EQ(b.symbol, 1u);
  EXPECT_EQ(b.bits, 2u);
  for (bool fill : {false, true}) {
    decoded c = decode(*t, window_of("11", fill));
    EXPECT_EQ(c.symbol, 0u);
    EXPECT_EQ(c.bits, 17u);
  }
  // The same through a lookup: its empty entries are never read.
  tables s;
  // Two codes exist: 00 for symbol 0 and 010 for symbol 17.
  const u8 sparse[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  ASSERT_TRUE(build_lookup_tables(18, sparse, s.t, 6));
  EXPECT_EQ(s->m_lookup_limit, 0x6000u);  // the limit of length 3
  EXPECT_EQ(decode(*s, window_of("00")).symbol, 0u);
  decoded d = decode(*s, window_of("010", true));
  EXPECT_EQ(d.symbol, 17u);
  EXPECT_EQ(d.bits, 3u);
  // The window's top 16 bits are 0x8000, not below the lookup limit 0x6000, and no longer code
  // exists, so the result is the sentinel's.
  decoded e = decode(*s, window_of("1"));
  EXPECT_EQ(e.symbol, 0u);
  EXPECT_EQ(e.bits, 17u);
}

TEST(CodeTables, LongestLengthSixteenStopsTheSearchAtAllOnes) {
  // Lengths 1 .. 15, then 16 twice: complete.
  std::vector<u8> lengths;
  for (u8 l = 1; l <= 15; ++l) lengths.push_back(l);
  lengths.push_back(16);
  lengths.push_back(16);
  for (u32 bits : {0u, 6u, 11u}) {
    tables t;
    ASSERT_TRUE(build_lookup_tables(17, lengths.data(), t.t, bits));
    // 0xFFFF is a valid code word here, so this limit must lie above it or the search would run on
    // to the sentinel.
    EXPECT_EQ(t->m_limit_codes[15], 0x10000u);
    decoded last = decode(*t, ~u64(0));
    EXPECT_EQ(last.symbol, 16u);
    EXPECT_EQ(last.bits, 16u);
    // The two 16-bit codes differ in the last bit alone: 0xFFFE is symbol 15 and 0xFFFF is symbol
    // 16.
    decoded other = decode(*t, window_of("1111111111111110"));
    EXPECT_EQ(other.symbol, 15u);
    EXPECT_EQ(other.bits, 16u);
  }
}

TEST(CodeTables, NoCodeAtAll) {
  tables t;
  const u8 zeros[5] = {};
  ASSERT_TRUE(build_lookup_tables(5, zeros, t.t, 3));
  EXPECT_EQ(t->m_used_count, 0u);
  EXPECT_EQ(t->m_shortest, 0xFF);
  EXPECT_EQ(t->m_longest, 0);
  EXPECT_EQ(t->m_lookup_bits, 0u);
  EXPECT_EQ(t->m_lookup_limit, 0u);
  // Never handed to a decode by a model, but it stays within its arrays.
  decoded d = decode(*t, ~u64(0));
  EXPECT_EQ(d.symbol, 0u);
  EXPECT_EQ(d.bits, 17u);
}

TEST(CodeTables, OrderRoomsRoundUpToAPowerOfTwoCappedAtTheAlphabet) {
  const struct {
    u32 n, used, room;
  } cases[] = {{250, 100, 128}, {250, 250, 250}, {256, 256, 256}, {250, 128, 128}, {250, 129, 250}};
  for (const auto& c : cases) {
    // `used` symbols of length 8 or 9 make a complete code when `used` is 256;
    // any shape is fine for the rooms.
    std::vector<u8> lengths(c.n, 0);
    // At most 250 or 256 codes of the 1024 possible with length 10, so none of the cases is
    // refused. Nine lookup bits are below that length, so no lookup is built.
    for (u32 s = 0; s < c.used; ++s) lengths[s] = 10;
    tables t;
    ASSERT_TRUE(build_lookup_tables(c.n, lengths.data(), t.t, 9));
    EXPECT_EQ(t->m_order_room, c.room) << c.n << " " << c.used;
  }
}

TEST(CodeTables, RoomsOnlyGrow) {
  tables t;
  std::vector<u8> wide(256, 8);
  ASSERT_TRUE(build_lookup_tables(256, wide.data(), t.t, 9));
  EXPECT_EQ(t->m_order_room, 256u);
  EXPECT_EQ(t->m_lookup_room, 512u);
  u16* order = t->m_symbols_by_length;
  u32* lookup = t->m_lookup_entries;
  std::vector<u8> narrow(256, 0);
  // Symbols 7 and 9 get codes 0 and 1. The build needs far less order room than before, yet the
  // same arrays must remain.
  narrow[7] = 1;
  narrow[9] = 1;
  ASSERT_TRUE(build_lookup_tables(256, narrow.data(), t.t, 9));
  EXPECT_EQ(t->m_used_count, 2u);
  EXPECT_EQ(t->m_order_room, 256u);
  EXPECT_EQ(t->m_lookup_room, 512u);
  EXPECT_EQ(t->m_symbols_by_length, order);
  EXPECT_EQ(t->m_lookup_entries, lookup);
  EXPECT_EQ(decode(*t, window_of("1")).symbol, 9u);
}

TEST(CodeTables, CopiesReuseEqualRoomsAndStayIndependent) {
  tables source, same, fresh;
  ASSERT_TRUE(build_lookup_tables(4, example, source.t, 3));
  // Four codes of length 2 and three lookup bits lead to the same rooms as the source, 4 and 8,
  // but to different contents.
  const u8 other[] = {2, 2, 2, 2};
  ASSERT_TRUE(build_lookup_tables(4, other, same.t, 3));
  ASSERT_EQ(same->m_lookup_room, source->m_lookup_room);
  u16* kept_order = same->m_symbols_by_length;
  u32* kept_lookup = same->m_lookup_entries;
  EXPECT_TRUE(same->copy_from(*source));
  EXPECT_EQ(same->m_symbols_by_length, kept_order);
  EXPECT_EQ(same->m_lookup_entries, kept_lookup);
  expect_example_decodes(*same);

  EXPECT_TRUE(fresh->copy_from(*source));
  EXPECT_NE(fresh->m_symbols_by_length, source->m_symbols_by_length);
  EXPECT_NE(fresh->m_lookup_entries, source->m_lookup_entries);
  EXPECT_EQ(fresh->m_order_room, 4u);
  EXPECT_EQ(fresh->m_lookup_room, 8u);
  expect_example_decodes(*fresh);

  // Rebuilding the source leaves both copies as they were.
  ASSERT_TRUE(build_lookup_tables(4, other, source.t, 3));
  expect_example_decodes(*same);
  expect_example_decodes(*fresh);
  // Under the old code a window starting with 00 would have consumed one bit.
  EXPECT_EQ(decode(*source, window_of("00")).bits, 2u);

  code_lookup_tables& self = *fresh;
  // Copying a record onto itself must succeed and keep its code.
  EXPECT_TRUE(fresh->copy_from(self));
  expect_example_decodes(*fresh);
}

TEST(CodeTables, CopyOfARecordWithoutLookup) {
  tables source, target;
  const u8 lengths[] = {1, 2, 2};
  ASSERT_TRUE(build_lookup_tables(3, lengths, source.t, 0));
  ASSERT_TRUE(build_lookup_tables(4, example, target.t, 3));
  EXPECT_TRUE(target->copy_from(*source));
  // Unlike a build, a copy takes over the source's rooms exactly, so the target's lookup of 8
  // entries goes away.
  EXPECT_EQ(target->m_lookup_entries, nullptr);
  EXPECT_EQ(target->m_lookup_room, 0u);
  EXPECT_EQ(decode(*target, window_of("11")).symbol, 2u);
}

TEST(CodeTables, FailedAllocationKeepsThePreviousCode) {
  tables t;
  const u8 two[] = {1, 1};
  // Leaves an order room of 2 and no lookup, so the example build below has to allocate both
  // arrays.
  ASSERT_TRUE(build_lookup_tables(2, two, t.t, 0));
  // The failed allocations print a message; it is captured here and checked after the loop.
  testing::internal::CaptureStdout();
  for (u64 allow : {0, 1}) {
    rationed_heap heap(allow);  // the order array fails, or it succeeds and the lookup fails
    EXPECT_FALSE(build_lookup_tables(4, example, t.t, 2));
    EXPECT_EQ(t->m_symbol_count, 2u);
    EXPECT_EQ(decode(*t, window_of("1")).symbol, 1u);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("lzd_malloc: out of memory"), std::string::npos);
  // The rationed heap went out of scope with the loop, so the same build now succeeds on the same
  // record.
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 2));
  expect_example_decodes(*t);
}

TEST(CodeTables, FailedCopyKeepsNoneOfTheSourceArrays) {
  tables source;
  ASSERT_TRUE(build_lookup_tables(4, example, source.t, 2));
  for (u64 allow : {0, 1}) {
    tables target;
    {
      // Set up after `target` exists, so creating the record does not use up the ration.
      rationed_heap heap(allow);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(target->copy_from(*source));
      testing::internal::GetCapturedStdout();
    }
    // A pointer left over from the source would be freed twice, once by each record's destructor.
    EXPECT_NE(target->m_lookup_entries, source->m_lookup_entries);
    EXPECT_NE(target->m_symbols_by_length, source->m_symbols_by_length);
    if (target->m_lookup_entries == nullptr) {
      // A null array must go with a room of 0, or a later build could take the room as large
      // enough and write through null.
      EXPECT_EQ(target->m_lookup_room, 0u);
    }
    if (target->m_symbols_by_length == nullptr) {
      EXPECT_EQ(target->m_order_room, 0u);
    }
  }
}

TEST(CodeTables, CanonicalCodeWordsDecodeBackWithEveryLookupWidth) {
  std::mt19937 rng(11);
  auto scratch = std::make_unique<huffman_scratch>();
  for (int round = 0; round < 60; ++round) {
    const u32 n = 2 + rng() % 600;
    std::vector<u16> freqs(n);
    for (auto& f : freqs) f = u16(rng() % 4 == 0 ? 0 : 1 + (rng() % (1 + rng() % 3000)));
    // Ensures a symbol with a nonzero count. Both draws may hit the same index, so a code with a
    // single symbol is possible.
    freqs[rng() % n] = 1;
    freqs[rng() % n] = 1;
    std::vector<u8> lengths(n);
    u32 longest, total;
    ASSERT_TRUE(compute_huffman_lengths(scratch.get(), n, freqs.data(), lengths.data(), &longest, &total));
    if (longest > 16) {
      ASSERT_TRUE(cap_code_lengths(n, lengths.data()));
    }
    std::vector<u16> codes(n);
    assign_canonical_codes(n, lengths.data(), codes.data());
    for (u32 bits : {0u, 1u, 4u, 9u, 11u}) {
      tables t;
      ASSERT_TRUE(build_lookup_tables(n, lengths.data(), t.t, bits));
      for (u32 s = 0; s < n; ++s) {
        // Symbols without a code have no word to decode, and a length of 0 would make the shift by
        // 64 - l undefined.
        if (lengths[s] == 0) continue;
        const u32 l = lengths[s];
        // Random bits fill the window after the code word; the shift clears the top `l` bits for
        // it. Code 110 then sits at 6 << 61.
        u64 tail = (u64(rng()) << 32 | rng()) >> l;
        u64 window = (u64(codes[s]) << (64 - l)) | tail;
        decoded d = decode(*t, window);
        ASSERT_EQ(d.symbol, s) << "round " << round << " bits " << bits;
        ASSERT_EQ(d.bits, l);
      }
    }
  }
}

TEST(CodeTables, FirstCodesOfEveryAlphabetAsBuiltThePlainWay) {
  // The code of all-1 counts, for every alphabet of a model and every lookup
  // width: two runs of lengths, the longer first.
  for (u32 n = 1; n <= 1024; ++n) {
    u32 k = 0;
    while ((u32(2) << k) <= n) ++k;
    // For n = 1000, k is 9 and 2 * (1000 - 512) = 976 symbols get length 10, the other 24 length
    // 9: 976 + 2 * 24 = 1024, a complete code. A power of two gives 0 longer ones, and a lone
    // symbol gets length 1.
    const u32 longer = n == 1 ? 1 : 2 * (n - (u32(1) << k));
    std::vector<u8> lengths(n, u8(k));
    for (u32 s = 0; s < longer; ++s) lengths[s] = u8(n == 1 ? 1 : k + 1);
    for (u32 bits = 0; bits <= 11; ++bits) {
      tables t;
      reference_tables r;
      build_both(n, lengths, t, r, bits, "n " + std::to_string(n) + " bits " + std::to_string(bits));
    }
  }
}

TEST(CodeTables, CodesOfEveryShapeAsBuiltThePlainWay) {
  // Adaptive codes, incomplete ones, lengths gathered into runs (zeros too) at
  // every alignment, and large alphabets; one record and its reference carry
  // their rooms from build to build.
  std::mt19937 rng(23);
  tables t;
  reference_tables r;
  for (int round = 0; round < 1500; ++round) {
    // Every fiftieth round may use the whole range up to 65536; of the others, every third stays
    // at 40 symbols or fewer.
    const u32 n = round % 50 == 0 ? 1 + rng() % 65536 : 1 + rng() % (round % 3 == 0 ? 40 : 1100);
    std::vector<u16> freqs(n);
    const u32 spread = 1 + rng() % 3000;
    for (auto& f : freqs) f = u16(rng() % 5 == 0 ? 0 : 1 + rng() % spread);
    std::vector<u8> lengths = n <= 1024 ? huffman_lengths_of(freqs) : std::vector<u8>(n, 0);
    if (n > 1024)
      for (u32 s = 0; s < n; ++s) lengths[s] = u8(rng() % 2 == 0 ? 0 : 16);  // at most 65536 codes of 16
    switch (rng() % 4) {
      case 0: break;
      // Sorting hands the lengths to other symbols but keeps their counts, so the code still fits.
      case 1: std::sort(lengths.begin(), lengths.end()); break;
      case 2: std::sort(lengths.rbegin(), lengths.rend()); break;
      case 3:  // incomplete: some codes dropped
        for (auto& l : lengths)
          if (rng() % 4 == 0) l = 0;
        break;
    }
    const u32 bits = rng() % 12;
    build_both(n, lengths, t, r, bits, "round " + std::to_string(round));
    // Stops at the first mismatch, as the shared record would otherwise carry it into later
    // rounds.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(CodeTables, LengthsAboveSixteenAreFoundAnywhere) {
  // In a whole word of eight or in the tail, with any other lengths around.
  for (u32 n = 1; n <= 40; ++n)
    for (u32 at = 0; at < n; ++at)
      for (u8 bad : {u8(17), u8(0x7F), u8(0x80), u8(0x91), u8(0xFF)}) {
        // Up to 40 codes of length 16 are valid, so the one bad length is the sole reason to
        // refuse.
        std::vector<u8> lengths(n, 16);
        lengths[at] = bad;
        tables t;
        EXPECT_FALSE(build_lookup_tables(n, lengths.data(), t.t, 11)) << n << " " << at << " " << int(bad);
        // Both arrays still being null shows that the lengths are checked before any room is
        // allocated.
        EXPECT_EQ(t->m_lookup_entries, nullptr);
        EXPECT_EQ(t->m_symbols_by_length, nullptr);
      }
}

TEST(CodeTables, CanonicalCodeWordsFollowLengthThenSymbol) {
  u16 codes[4];
  assign_canonical_codes(4, example, codes);
  // Code words are right-aligned in their u16, without their length; 0 here means the single bit
  // 0.
  EXPECT_EQ(codes[3], 0b0);
  EXPECT_EQ(codes[2], 0b10);
  EXPECT_EQ(codes[0], 0b110);
  EXPECT_EQ(codes[1], 0b111);
}

}  // namespace
