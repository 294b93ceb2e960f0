// Code lengths from frequencies: the worked examples, tie-breaks, the sort's one
// and two passes, and the cap to 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "code_lengths.h"
#include "reference_lengths.h"

namespace {

struct built {
  bool ok;
  std::vector<u8> lengths;
  u32 longest;
  u32 total;
};

built huffman(const std::vector<u16>& freqs) {
  auto scratch = std::make_unique<huffman_scratch>();
  // Marker values in the outputs let a test see that a refused call wrote nothing. The scratch is
  // new for each call, so no result can rest on an earlier one.
  built b{false, std::vector<u8>(freqs.size(), 0xEE), 0xDEAD, 0xDEAD};
  b.ok = compute_huffman_lengths(scratch.get(), u32(freqs.size()), freqs.data(), b.lengths.data(), &b.longest,
                                 &b.total);
  return b;
}

built polar(const std::vector<u16>& freqs) {
  auto scratch = std::make_unique<polar_scratch>();
  built b{false, std::vector<u8>(freqs.size(), 0xEE), 0xDEAD, 0xDEAD};
  b.ok = compute_polar_lengths(scratch.get(), u32(freqs.size()), freqs.data(), b.lengths.data(), &b.longest,
                               &b.total);
  return b;
}

// The reference for huffman(): later tests expect equal results from both on the same counts.
built huffman_in_full(const std::vector<u16>& freqs) {
  auto scratch = std::make_unique<huffman_scratch>();
  built b{false, std::vector<u8>(freqs.size(), 0xEE), 0xDEAD, 0xDEAD};
  b.ok = huffman_lengths_in_full(scratch.get(), u32(freqs.size()), freqs.data(), b.lengths.data(), &b.longest,
                                 &b.total);
  return b;
}

built polar_in_full(const std::vector<u16>& freqs) {
  auto scratch = std::make_unique<polar_scratch>();
  built b{false, std::vector<u8>(freqs.size(), 0xEE), 0xDEAD, 0xDEAD};
  b.ok = polar_lengths_in_full(scratch.get(), u32(freqs.size()), freqs.data(), b.lengths.data(), &b.longest,
                               &b.total);
  return b;
}

void expect_same(const built& a, const built& b, const char* what, size_t n) {
  EXPECT_EQ(a.ok, b.ok) << what << " n=" << n;
  EXPECT_EQ(a.lengths, b.lengths) << what << " n=" << n;
  EXPECT_EQ(a.longest, b.longest) << what << " n=" << n;
  EXPECT_EQ(a.total, b.total) << what << " n=" << n;
}

// The Kraft sum in units of 2^-16, where a complete code gives exactly 65536: lengths 3, 3, 2, 1
// make 8192 + 8192 + 16384 + 32768. Lengths must not exceed 16, or the shift count turns negative.
u32 kraft_sum_16(const std::vector<u8>& lengths) {
  u32 k = 0;
  for (u8 l : lengths)
    if (l != 0) k += u32(1) << (16 - l);
  return k;
}

// Rows two and three are ties: for 1, 1, 2, 2 the lengths 2, 2, 2, 2 and 3, 3, 2, 1 both cost 12
// bits, and each builder must keep to its own choice. In the last row, unused symbols must get
// length 0.
TEST(CodeLengths, WorkedExamples) {
  const struct {
    std::vector<u16> freqs;
    std::vector<u8> huffman, polar;
    u32 total;
  } rows[] = {
      {{1, 1, 2, 4}, {3, 3, 2, 1}, {3, 3, 2, 1}, 8},
      {{1, 1, 2, 2}, {2, 2, 2, 2}, {3, 3, 2, 1}, 6},
      {{2, 2, 1, 1}, {2, 2, 2, 2}, {2, 1, 3, 3}, 6},
      {{1, 1, 7}, {2, 2, 1}, {2, 2, 1}, 9},
      {{1, 0, 2, 0, 4, 1}, {3, 0, 2, 0, 1, 3}, {3, 0, 2, 0, 1, 3}, 8},
  };
  for (const auto& row : rows) {
    built h = huffman(row.freqs);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.lengths, row.huffman);
    EXPECT_EQ(h.total, row.total);
    EXPECT_EQ(h.longest, *std::max_element(row.huffman.begin(), row.huffman.end()));
    built p = polar(row.freqs);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.lengths, row.polar);
    EXPECT_EQ(p.total, row.total);
    EXPECT_EQ(p.longest, *std::max_element(row.polar.begin(), row.polar.end()));
  }
}

TEST(CodeLengths, SymbolCountLimits) {
  std::vector<u16> freqs(1025, 1);
  EXPECT_FALSE(huffman(freqs).ok);
  EXPECT_FALSE(polar(freqs).ok);
  built refused = huffman(freqs);
  EXPECT_EQ(refused.lengths[0], 0xEE);  // nothing written
  EXPECT_EQ(refused.total, 0xDEADu);
  EXPECT_FALSE(huffman({}).ok);
  EXPECT_FALSE(polar({}).ok);
  // Now exactly at the limit: 2^10 equal counts make a flat code of 10 bits each, and 1024 * 64 =
  // 65536.
  freqs.pop_back();
  built h = huffman(freqs);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.longest, 10u);
  EXPECT_EQ(h.total, 1024u);
  EXPECT_EQ(kraft_sum_16(h.lengths), 65536u);
  built p = polar(freqs);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(std::count(p.lengths.begin(), p.lengths.end(), 10), 1024);
}

TEST(CodeLengths, OneOrNoUsedSymbol) {
  for (auto build : {huffman, polar}) {
    // A lone symbol gets 1 bit, because length 0 already means that a symbol is unused.
    built one = build({0, 0, 9, 0});
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.lengths, (std::vector<u8>{0, 0, 1, 0}));
    EXPECT_EQ(one.longest, 1u);
    EXPECT_EQ(one.total, 9u);
    // No used symbol is a success with zeros, whereas an alphabet of size 0 is refused.
    built none = build({0, 0, 0});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.lengths, (std::vector<u8>{0, 0, 0}));
    EXPECT_EQ(none.longest, 0u);
    EXPECT_EQ(none.total, 0u);
  }
}

TEST(CodeLengths, EqualFrequenciesFavourTheOrderOfTheBuilder) {
  // Huffman: a lower index never gets a shorter length than a higher one of the
  // same frequency; polar: a higher index never gets a longer one.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<u16> freqs(3 + rng() % 60);
    for (auto& f : freqs) f = u16(1 + rng() % 6);
    built h = huffman(freqs);
    built p = polar(freqs);
    ASSERT_TRUE(h.ok && p.ok);
    EXPECT_EQ(kraft_sum_16(h.lengths), 65536u);
    // A Huffman code must fill the code space; a polar code may leave part of it unused but must
    // not exceed it.
    EXPECT_LE(kraft_sum_16(p.lengths), 65536u);
    for (size_t i = 0; i < freqs.size(); ++i)
      for (size_t j = i + 1; j < freqs.size(); ++j)
        if (freqs[i] == freqs[j]) {
          EXPECT_GE(h.lengths[i], h.lengths[j]);
          EXPECT_GE(p.lengths[i], p.lengths[j]);
        }
  }
}

TEST(CodeLengths, SortIsStableWithOneOrTwoPasses) {
  auto scratch = std::make_unique<polar_scratch>();
  // The pairs of 300 and 5 show stability, and 0x1FF shares its low byte with 255. Sorting by low
  // byte gives 256, 1, 5, 5, 300, 300, 255, 0x1FF; a stable pass over the high byte then moves 1,
  // 5, 5, 255 to the front in that order.
  const u16 freqs[] = {300, 5, 256, 5, 255, 1, 300, 0x1FF};
  const u32 used = 8;
  for (u32 i = 0; i < used; ++i) scratch->m_entries[0][i] = {freqs[i], u16(i)};
  const polar_entry* two = sort_by_frequency(scratch.get(), used);
  EXPECT_EQ(two, scratch->m_entries[0]);  // two passes end where they began
  const u16 order[] = {5, 1, 3, 4, 2, 0, 6, 7};
  for (u32 i = 0; i < used; ++i) EXPECT_EQ(two[i].m_symbol, order[i]) << i;

  // All below 256, so one pass is enough and the result lies in the other array. Treating bytes as
  // signed would put 0x80 and 255 first.
  const u16 small[] = {9, 3, 255, 3, 0x80, 9};
  for (u32 i = 0; i < 6; ++i) scratch->m_entries[0][i] = {small[i], u16(i)};
  const polar_entry* one = sort_by_frequency(scratch.get(), 6);
  EXPECT_EQ(one, scratch->m_entries[1]);
  const u16 small_order[] = {1, 3, 0, 5, 4, 2};
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(one[i].m_symbol, small_order[i]) << i;

  auto hs = std::make_unique<huffman_scratch>();
  for (u32 i = 0; i < used; ++i) hs->m_entries[0][i] = {freqs[i], u16(i)};
  const huffman_entry* h = sort_by_frequency(hs.get(), used);
  for (u32 i = 0; i < used; ++i) EXPECT_EQ(h[i].m_symbol, order[i]) << i;
}

TEST(CodeLengths, FrequencyOf256GivesTheSameLengthsAsScaledBelow256) {
  // Frequencies x and x * 256 sort alike; only the second needs the high byte.
  const std::vector<u16> low = {3, 1, 1, 2, 7, 1};
  std::vector<u16> high;
  // The largest, 7 * 256 = 1792, fits u16. All low bytes become zero, so the high byte alone sets
  // the order. The totals differ, so only lengths are compared.
  for (u16 f : low) high.push_back(u16(f * 256));
  EXPECT_EQ(huffman(low).lengths, huffman(high).lengths);
  EXPECT_EQ(polar(low).lengths, polar(high).lengths);
}

// The first k terms add up to one less than the term two places on, so each Huffman merge joins
// the running sum with the next term. The tree becomes a chain 17 deep, the most that 18 symbols
// allow.
std::vector<u16> fibonacci_18() {
  std::vector<u16> f = {1, 1};
  while (f.size() < 18) f.push_back(u16(f[f.size() - 1] + f[f.size() - 2]));
  return f;
}

TEST(CodeLengths, FibonacciFrequenciesAreCappedAt16) {
  std::vector<u16> freqs = fibonacci_18();
  ASSERT_EQ(freqs.back(), 2584);
  built h = huffman(freqs);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.total, 6764u);
  EXPECT_EQ(h.longest, 17u);
  std::vector<u8> expected = {17, 17};
  for (u8 l = 16; l >= 1; --l) expected.push_back(l);
  EXPECT_EQ(h.lengths, expected);

  std::vector<u8> capped = h.lengths;
  ASSERT_TRUE(cap_code_lengths(u32(capped.size()), capped.data()));
  // The longest four, 17, 17, 16 and 15 bits, together take 2^-14 of the code space, just what
  // four codes of 16 bits take; the rest stay.
  std::vector<u8> want = {16, 16, 16, 16};
  for (u8 l = 14; l >= 1; --l) want.push_back(l);
  EXPECT_EQ(capped, want);
  EXPECT_EQ(kraft_sum_16(capped), 65536u);
}

TEST(CodeLengths, CapLeavesShortCodesAloneAndKeepsTheOrder) {
  std::vector<u8> lengths = {3, 3, 2, 1};
  EXPECT_TRUE(cap_code_lengths(4, lengths.data()));
  EXPECT_EQ(lengths, (std::vector<u8>{3, 3, 2, 1}));
  EXPECT_FALSE(cap_code_lengths(0, lengths.data()));
  std::vector<u8> too_many(1025, 10);
  EXPECT_FALSE(cap_code_lengths(1025, too_many.data()));

  // Deep skewed codes with zero-frequency gaps: complete, capped, and symbols
  // keep their (old length, symbol) order.
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    std::vector<u16> freqs(20 + rng() % 300, 0);
    u32 a = 1, b = 1;
    // Counts grow like Fibonacci numbers to force deep trees, and the limit of 60000 keeps them
    // within u16. A gap does not advance a and b, so growth resumes where it stopped.
    for (size_t i = 0; i < freqs.size(); ++i) {
      if (rng() % 3 == 0) continue;
      freqs[i] = u16(std::min<u32>(a, 60000));
      u32 c = a + b;
      a = b;
      b = std::min<u32>(c, 60000);
    }
    built h = huffman(freqs);
    ASSERT_TRUE(h.ok);
    if (h.longest <= 16) continue;
    std::vector<u8> capped = h.lengths;
    ASSERT_TRUE(cap_code_lengths(u32(capped.size()), capped.data()));
    EXPECT_EQ(kraft_sum_16(capped), 65536u);
    std::vector<u32> by_old, by_new;
    for (u32 s = 0; s < capped.size(); ++s) {
      EXPECT_LE(capped[s], 16);
      EXPECT_EQ(capped[s] == 0, h.lengths[s] == 0);
      if (capped[s] != 0) by_old.push_back(s);
    }
    // The symbols were gathered in ascending order, so a stable sort by old length yields the (old
    // length, symbol) order, along which capped lengths must not fall.
    std::stable_sort(by_old.begin(), by_old.end(), [&](u32 x, u32 y) { return h.lengths[x] < h.lengths[y]; });
    for (size_t i = 1; i < by_old.size(); ++i) EXPECT_LE(capped[by_old[i - 1]], capped[by_old[i]]);
  }
}

TEST(CodeLengths, CapRefusesWhatNoHuffmanCodeLooksLike) {
  // Lengths 1 and 17 fill little more than half the code space, while a Huffman code of two
  // symbols fills it all. Three symbols cannot need more than 2 bits, so 35 is impossible too.
  std::vector<u8> incomplete = {1, 17};
  EXPECT_FALSE(cap_code_lengths(2, incomplete.data()));
  std::vector<u8> overlong = {1, 35, 35};
  EXPECT_FALSE(cap_code_lengths(3, overlong.data()));
}

TEST(CodeLengths, CountsOfOneGiveTheFullMethodsLengthsForEveryAlphabet) {
  // Every alphabet a model can have, and one past the limit: the shortcut for
  // all-1 counts against both full methods.
  for (size_t n = 0; n <= 1025; ++n) {
    const std::vector<u16> ones(n, 1);
    built h = huffman(ones), p = polar(ones);
    expect_same(h, huffman_in_full(ones), "huffman", n);
    expect_same(p, polar_in_full(ones), "polar", n);
    if (n == 0 || n > 1024) continue;
    // k becomes log2 of n, rounded down. The first 2 * (n - 2^k) symbols must get k + 1 bits and
    // the others k: n = 6 gives k = 2 and lengths 3, 3, 3, 3, 2, 2.
    u32 k = 0;
    while ((size_t(2) << k) <= n) ++k;
    const size_t longer = 2 * (n - (size_t(1) << k));
    // n = 1 is left out: the formula gives 0 bits where the builder gives 1.
    for (size_t s = 0; s < n && n > 1; ++s) ASSERT_EQ(h.lengths[s], s < longer ? k + 1 : k) << n << " " << s;
  }
}

TEST(CodeLengths, AlmostAllOnesTakeTheFullMethod) {
  // One count other than 1 anywhere (in a whole word of four or in the tail),
  // and a spread of zero gaps: the same lengths as the full methods.
  for (size_t n = 2; n <= 40; ++n)
    for (size_t at = 0; at < n; ++at)
      for (u16 other : {u16(0), u16(2), u16(256), u16(0x101)}) {
        std::vector<u16> freqs(n, 1);
        // The odd count visits each position of each size. 0x101 has the low byte 1, so a test for
        // all ones that looked at low bytes only would be caught here.
        freqs[at] = other;
        expect_same(huffman(freqs), huffman_in_full(freqs), "huffman", n);
        expect_same(polar(freqs), polar_in_full(freqs), "polar", n);
      }
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<u16> freqs(2 + rng() % 1023, 1);
    for (auto& f : freqs)
      if (rng() % 8 == 0) f = 0;
    expect_same(huffman(freqs), huffman_in_full(freqs), "huffman", freqs.size());
    expect_same(polar(freqs), polar_in_full(freqs), "polar", freqs.size());
  }
}

TEST(CodeLengths, TheQuickSortGivesTheFullMethodsLengths) {
  // Counts of 1 among others, in every mix the quick sort handles apart: a few
  // others (sorted by insertion), many with and without counts of 1 (by radix,
  // one pass below 256 and two from 256 on), and zero counts in between, as a
  // model's counts stand a few rebuilds after a restart or long after it.
  std::mt19937 rng(29);
  const u32 other_shares[] = {0, 1, 2, 5, 20, 60, 100};
  const u32 highest[] = {3, 40, 255, 256, 3000, 65535};
  for (u32 share : other_shares)
    for (u32 top : highest)
      for (int round = 0; round < 12; ++round) {
        const u32 n = round < 4 ? 2 + rng() % 40 : 2 + rng() % 1023;
        std::vector<u16> freqs(n, 1);
        for (auto& f : freqs) {
          // One draw decides: below share, a count from 2 to top; from 97 on, a gap; otherwise the
          // 1 stays. A share of 100 leaves neither ones nor gaps.
          const u32 r = rng() % 100;
          if (r < share) f = u16(2 + rng() % (top - 1));
          else if (r >= 97) f = 0;
        }
        expect_same(huffman(freqs), huffman_in_full(freqs), "huffman", n);
        expect_same(polar(freqs), polar_in_full(freqs), "polar", n);
      }
}

TEST(CodeLengths, PolarStaysWithin15BelowTotal32768) {
  // Steep frequencies up to a total just under 32768.
  std::vector<u16> freqs = {1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597,
                            2584, 4181, 6765, 12000};
  // The sum is 29711. Below 2^15, even a count of 1 has a share above 2^-15, which calls for at
  // most 15 bits; the assertion guards that premise if the list is edited.
  u32 sum = 0;
  for (u16 f : freqs) sum += f;
  ASSERT_LT(sum, 32768u);
  built p = polar(freqs);
  ASSERT_TRUE(p.ok);
  EXPECT_LE(p.longest, 15u);
  EXPECT_EQ(p.total, sum);
  EXPECT_LE(kraft_sum_16(p.lengths), 65536u);
}

}  // namespace
