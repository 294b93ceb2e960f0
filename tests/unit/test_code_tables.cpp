// Canonical decoding tables: the worked example with every lookup width, the
// sentinel of an incomplete code, rooms, copies, refusals, and a round trip of
// canonical code words through the decode.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code_lengths.h"
#include "code_tables.h"
#include "lzd_mem.h"
#include "lzd_vector.h"

namespace {

// A record owned by the test, freed through the same entries as the models do.
struct tables {
  code_lookup_tables* t = create_lookup_tables();
  ~tables() { destroy_lookup_tables(t); }
  code_lookup_tables& operator*() { return *t; }
  code_lookup_tables* operator->() { return t; }
};

// A window that begins with these bits; the rest is `fill`.
u64 window_of(const std::string& bits, bool fill = false) {
  u64 w = fill ? ~u64(0) : 0;
  for (size_t i = 0; i < bits.size(); ++i) {
    u64 bit = u64(1) << (63 - i);
    w = bits[i] == '1' ? (w | bit) : (w & ~bit);
  }
  return w;
}

struct decoded {
  u32 symbol, bits;
};
decoded decode(const code_lookup_tables& t, u64 window) {
  u32 consumed = 0;
  u32 s = decode_symbol(t, t.m_symbol_count, window, consumed);
  return {s, consumed};
}

const u8 example[] = {3, 3, 2, 1};

void expect_example_decodes(const code_lookup_tables& t) {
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
  EXPECT_EQ(t->m_lookup_shift, 30u);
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
    EXPECT_EQ(t->m_lookup_shift, 32u);
    EXPECT_EQ(t->m_lookup_entries, nullptr);
    EXPECT_EQ(t->m_lookup_room, 0u);
    expect_example_decodes(*t);
  }
}

TEST(CodeTables, EveryCodeInTheLookupWithThreeBits) {
  tables t;
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 3));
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
  EXPECT_FALSE(build_lookup_tables(2, other, t.t, 12));
  EXPECT_FALSE(build_lookup_tables(0, other, t.t, 2));
  EXPECT_FALSE(build_lookup_tables(2, too_long, t.t, 2));
  EXPECT_FALSE(build_lookup_tables(3, over_full, t.t, 2));
  // Far over-full: a running code that doubles past 32 bits must not wrap to "fits".
  std::vector<u8> all_ones(65536, 1);
  EXPECT_FALSE(build_lookup_tables(65536, all_ones.data(), t.t, 11));
  std::vector<u8> too_many(65537, 0);
  EXPECT_FALSE(build_lookup_tables(65537, too_many.data(), t.t, 11));
  EXPECT_EQ(t->m_symbol_count, 4u);
  EXPECT_EQ(t->m_lookup_bits, 2u);
  expect_example_decodes(*t);
  EXPECT_TRUE(build_lookup_tables(2, other, t.t, 11));
  EXPECT_EQ(t->m_lookup_bits, 11u);
  EXPECT_EQ(t->m_lookup_room, 2048u);
  EXPECT_EQ(decode(*t, window_of("1")).symbol, 1u);
}

TEST(CodeTables, IncompleteCodeReachesTheSentinel) {
  tables t;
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
  const u8 sparse[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  ASSERT_TRUE(build_lookup_tables(18, sparse, s.t, 6));
  EXPECT_EQ(s->m_lookup_limit, 0x6000u);  // the limit of length 3
  EXPECT_EQ(decode(*s, window_of("00")).symbol, 0u);
  decoded d = decode(*s, window_of("010", true));
  EXPECT_EQ(d.symbol, 17u);
  EXPECT_EQ(d.bits, 3u);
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
    EXPECT_EQ(t->m_limit_codes[15], 0x10000u);
    decoded last = decode(*t, ~u64(0));
    EXPECT_EQ(last.symbol, 16u);
    EXPECT_EQ(last.bits, 16u);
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
  const u8 other[] = {2, 2, 2, 2};
  ASSERT_TRUE(build_lookup_tables(4, other, same.t, 3));
  ASSERT_EQ(same->m_lookup_room, source->m_lookup_room);
  u16* kept_order = same->m_symbols_by_length;
  u32* kept_lookup = same->m_lookup_entries;
  EXPECT_TRUE(*same = *source);
  EXPECT_EQ(same->m_symbols_by_length, kept_order);
  EXPECT_EQ(same->m_lookup_entries, kept_lookup);
  expect_example_decodes(*same);

  EXPECT_TRUE(*fresh = *source);
  EXPECT_NE(fresh->m_symbols_by_length, source->m_symbols_by_length);
  EXPECT_NE(fresh->m_lookup_entries, source->m_lookup_entries);
  EXPECT_EQ(fresh->m_order_room, 4u);
  EXPECT_EQ(fresh->m_lookup_room, 8u);
  expect_example_decodes(*fresh);

  // Rebuilding the source leaves both copies as they were.
  ASSERT_TRUE(build_lookup_tables(4, other, source.t, 3));
  expect_example_decodes(*same);
  expect_example_decodes(*fresh);
  EXPECT_EQ(decode(*source, window_of("00")).bits, 2u);

  code_lookup_tables& self = *fresh;
  EXPECT_TRUE(*fresh = self);
  expect_example_decodes(*fresh);
}

TEST(CodeTables, CopyOfARecordWithoutLookup) {
  tables source, target;
  const u8 lengths[] = {1, 2, 2};
  ASSERT_TRUE(build_lookup_tables(3, lengths, source.t, 0));
  ASSERT_TRUE(build_lookup_tables(4, example, target.t, 3));
  EXPECT_TRUE(*target = *source);
  EXPECT_EQ(target->m_lookup_entries, nullptr);
  EXPECT_EQ(target->m_lookup_room, 0u);
  EXPECT_EQ(decode(*target, window_of("11")).symbol, 2u);
}

// Allocation failures: a hook that refuses from a given call on.
int g_allow = 0;
void* rationed_hook(void* block, u64 size, u64* actual, bool movable, void* context) {
  if (size != 0 && g_allow-- <= 0) return nullptr;
  return heap_realloc_hook(block, size, actual, movable, context);
}

TEST(CodeTables, FailedAllocationKeepsThePreviousCode) {
  tables t;
  const u8 two[] = {1, 1};
  ASSERT_TRUE(build_lookup_tables(2, two, t.t, 0));
  mem_realloc_hook = rationed_hook;
  testing::internal::CaptureStdout();
  for (int allow : {0, 1}) {
    g_allow = allow;  // the order array fails, or it succeeds and the lookup fails
    EXPECT_FALSE(build_lookup_tables(4, example, t.t, 2));
    EXPECT_EQ(t->m_symbol_count, 2u);
    EXPECT_EQ(decode(*t, window_of("1")).symbol, 1u);
  }
  std::string out = testing::internal::GetCapturedStdout();
  mem_realloc_hook = heap_realloc_hook;
  EXPECT_NE(out.find("lzd_malloc: out of memory"), std::string::npos);
  ASSERT_TRUE(build_lookup_tables(4, example, t.t, 2));
  expect_example_decodes(*t);
}

TEST(CodeTables, FailedCopyKeepsNoneOfTheSourceArrays) {
  tables source;
  ASSERT_TRUE(build_lookup_tables(4, example, source.t, 2));
  for (int allow : {0, 1}) {
    tables target;
    mem_realloc_hook = rationed_hook;
    g_allow = allow;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(*target = *source);
    testing::internal::GetCapturedStdout();
    mem_realloc_hook = heap_realloc_hook;
    EXPECT_NE(target->m_lookup_entries, source->m_lookup_entries);
    EXPECT_NE(target->m_symbols_by_length, source->m_symbols_by_length);
    if (target->m_lookup_entries == nullptr) {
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
        if (lengths[s] == 0) continue;
        const u32 l = lengths[s];
        u64 tail = (u64(rng()) << 32 | rng()) >> l;
        u64 window = (u64(codes[s]) << (64 - l)) | tail;
        decoded d = decode(*t, window);
        ASSERT_EQ(d.symbol, s) << "round " << round << " bits " << bits;
        ASSERT_EQ(d.bits, l);
      }
    }
  }
}

TEST(CodeTables, CanonicalCodeWordsFollowLengthThenSymbol) {
  u16 codes[4];
  assign_canonical_codes(4, example, codes);
  EXPECT_EQ(codes[3], 0b0);
  EXPECT_EQ(codes[2], 0b10);
  EXPECT_EQ(codes[0], 0b110);
  EXPECT_EQ(codes[1], 0b111);
}

}  // namespace
