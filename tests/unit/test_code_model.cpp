// Adaptive prefix-code models: set-up values per alphabet size, the rebuild
// intervals, halving, quicken, copies, failures, and a writer and a reader
// model kept in step over long symbol runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "code_lengths.h"
#include "code_model.h"
#include "code_tables.h"
#include "encoding_model.h"
#include "lzd_mem.h"
#include "rationed_heap.h"
#include "reference_lengths.h"

namespace {

// Drives adaptive code models through set-up, counting, rebuilds, restarts and copies, and checks
// their counters, lengths and tables after each. Setup gives each symbol a count of 1 and a code
// for those counts; note_symbol then adds to a count and runs down m_countdown, and at zero a
// rebuild makes a new code and sets the next, longer interval. A decoding model keeps lookup
// tables and an encoding model keeps code words. Two models agree only while they get the same
// calls in the same order, which several tests check by running models side by side.
u32 freq_sum(const adaptive_code_model& m) {
  u32 sum = 0;
  for (u32 i = 0; i < m.m_symbol_count; ++i) sum += m.m_freqs[i];
  return sum;
}

void expect_invariants(const adaptive_code_model& m) {
  // m_freq_total is the sum as of the last rebuild, halving or restart, and m_cycle - m_countdown
  // is what was counted since. With 4 symbols after setup and three noted symbols, the counts add
  // up to 7 = 4 + 8 - 5.
  EXPECT_EQ(freq_sum(m), m.m_freq_total + m.m_cycle - m.m_countdown);
  EXPECT_LE(m.m_countdown, m.m_cycle);
  EXPECT_LE(m.m_cycle, m.m_cycle_limit);
  // Holds because a rebuild that reaches 32768 halves the counts before it stores the total.
  EXPECT_LT(m.m_freq_total, 32768u);
}

// A model set up again with its own settings is restarted.
void restart(adaptive_code_model& m) { m.setup(m.m_symbol_count, m.m_fast_adapt, m.m_polar); }
void restart(encoding_model& m) { m.setup(m.symbol_count(), m.fast_adapt(), m.polar()); }

TEST(CodeModel, StartsEmpty) {
  adaptive_code_model m;
  EXPECT_EQ(m.m_tables, nullptr);
  EXPECT_EQ(m.m_freqs.m_items, nullptr);
  EXPECT_EQ(m.m_symbol_count, 0u);
  EXPECT_EQ(m.m_cycle_limit + m.m_cycle + m.m_countdown + m.m_freq_total, 0u);
  EXPECT_EQ(m.m_lookup_bits, 0);
  EXPECT_FALSE(m.m_fast_adapt);
  EXPECT_FALSE(m.m_polar);
}

TEST(CodeModel, LookupBitsAndCycleLimitsPerAlphabetSize) {
  const struct {
    u32 n;
    u8 lookup_bits;
    u32 slow, fast;
  } rows[] = {
      {16, 0, 360, 2240},    {250, 9, 3072, 8192},   {256, 9, 3144, 8384},   {257, 10, 3156, 8416},
      {234, 9, 2880, 7680},  {266, 10, 3264, 8704},  {282, 10, 3456, 9216},  {298, 10, 3648, 9728},
      {314, 10, 3840, 10240}, {330, 10, 4032, 10752}, {346, 10, 4224, 11264}, {362, 10, 4416, 11776},
      {378, 10, 4608, 12288}, {394, 10, 4800, 12800}, {410, 10, 4992, 13312}, {426, 10, 5184, 13824},
      {458, 10, 5568, 14848}, {522, 11, 6336, 16896}, {1, 0, 360, 2240},      {17, 6, 360, 2240},
      {512, 10, 6216, 16576}, {513, 11, 6228, 16608}, {1017, 11, 12276, 32736}, {1018, 11, 12288, 32767},
      {1024, 11, 12360, 32767},
  };
  for (const auto& row : rows) {
    for (bool fast : {false, true}) {
      adaptive_code_model m;
      ASSERT_TRUE(m.setup(row.n, fast, false));
      EXPECT_EQ(m.m_lookup_bits, row.lookup_bits) << row.n;
      EXPECT_EQ(m.m_cycle_limit, fast ? row.fast : row.slow) << row.n << " fast " << fast;
      EXPECT_EQ(m.m_tables->m_lookup_bits, row.n > 1 && row.lookup_bits > 1 ? row.lookup_bits : 0u) << row.n;
    }
  }
}

TEST(CodeModel, SetupBuildsTheCodeOfAllOnes) {
  for (bool polar : {false, true}) {
    adaptive_code_model m;
    ASSERT_TRUE(m.setup(256, false, polar));
    EXPECT_EQ(m.m_polar, polar);
    EXPECT_EQ(m.m_freq_total, 256u);
    EXPECT_EQ(m.m_cycle, 8u);
    EXPECT_EQ(m.m_countdown, 8u);
    for (u32 s = 0; s < 256; ++s) {
      EXPECT_EQ(m.m_freqs[s], 1u);
      EXPECT_EQ(m.m_code_lengths[s], 8u);
      u32 bits = 0;
      EXPECT_EQ(decode_symbol(*m.m_tables, 256, u64(s) << 56, bits), s);
      EXPECT_EQ(bits, 8u);
    }
    expect_invariants(m);
  }
}

TEST(CodeModel, SetupGivesTheCodeOfAllOnesForEveryAlphabet) {
  // Every alphabet a model can have, with both builders: the counts, the lengths
  // the full method gives for them, and tables equal to a plain build of those
  // lengths, in the model as set up and again after a restart that follows use.
  auto huffman = std::make_unique<huffman_scratch>();
  auto polar_scratch_area = std::make_unique<polar_scratch>();
  for (bool polar : {false, true})
    for (u32 n = 1; n <= 1024; ++n) {
      adaptive_code_model m;
      ASSERT_TRUE(m.setup(n, n % 2 == 0, polar)) << n;
      for (int round = 0; round < 2; ++round) {
        const std::string what = "n " + std::to_string(n) + " polar " + std::to_string(polar);
        ASSERT_EQ(m.m_freq_total, n) << what;
        ASSERT_EQ(m.m_cycle, 8u) << what;
        ASSERT_EQ(m.m_countdown, 8u) << what;
        std::vector<u16> ones(n, 1);
        for (u32 s = 0; s < n; ++s) ASSERT_EQ(m.m_freqs[s], 1u) << what << " symbol " << s;
        std::vector<u8> lengths(n);
        u32 longest, total;
        ASSERT_TRUE(polar ? polar_lengths_in_full(polar_scratch_area.get(), n, ones.data(), lengths.data(),
                                                  &longest, &total)
                          : huffman_lengths_in_full(huffman.get(), n, ones.data(), lengths.data(), &longest,
                                                    &total));
        for (u32 s = 0; s < n; ++s) ASSERT_EQ(m.m_code_lengths[s], lengths[s]) << what << " symbol " << s;
        code_lookup_tables* plain = create_lookup_tables();
        ASSERT_TRUE(build_lookup_tables(n, lengths.data(), plain, m.m_lookup_bits));
        const code_lookup_tables& t = *m.m_tables;
        EXPECT_EQ(t.m_used_count, plain->m_used_count) << what;
        EXPECT_EQ(t.m_lookup_bits, plain->m_lookup_bits) << what;
        EXPECT_EQ(t.m_lookup_limit, plain->m_lookup_limit) << what;
        EXPECT_EQ(t.m_first_slow_length, plain->m_first_slow_length) << what;
        EXPECT_EQ(0, std::memcmp(t.m_limit_codes, plain->m_limit_codes, sizeof t.m_limit_codes)) << what;
        EXPECT_EQ(0, std::memcmp(t.m_index_bias, plain->m_index_bias, sizeof t.m_index_bias)) << what;
        EXPECT_EQ(0, std::memcmp(t.m_symbols_by_length, plain->m_symbols_by_length, n * sizeof(u16))) << what;
        if (t.m_lookup_bits != 0) {
          EXPECT_EQ(0, std::memcmp(t.m_lookup_entries, plain->m_lookup_entries,
                                   (size_t(1) << t.m_lookup_bits) * sizeof(u32)))
              << what;
        }
        destroy_lookup_tables(plain);
        for (u32 i = 0; i < 40; ++i) m.note_symbol((i * 5) % n);
        restart(m);
      }
    }
}

// Both decode the same symbol with the same bits from every window whose first
// 17 bits are k (the rest zeros and ones), k stepping by `stride`.
void expect_same_decodes(const adaptive_code_model& a, const adaptive_code_model& b, u32 stride,
                         const std::string& what) {
  // Codes have at most 16 bits, so 17 leading bits reach past the end of any code. A stride of 1
  // tries every such prefix.
  for (u32 k = 0; k < (1u << 17); k += stride)
    for (u64 rest : {u64(0), (u64(1) << 47) - 1}) {
      // The prefix fills bits 63 to 47, and the rest is all zeros or all ones. A decoder that let
      // bits behind the code sway its result would differ between the two.
      const u64 window = u64(k) << 47 | rest;
      u32 bits_a = 0, bits_b = 0;
      const u32 sa = decode_symbol(*a.m_tables, a.m_symbol_count, window, bits_a);
      const u32 sb = decode_symbol(*b.m_tables, b.m_symbol_count, window, bits_b);
      ASSERT_EQ(sa, sb) << what << " window " << k;
      ASSERT_EQ(bits_a, bits_b) << what << " window " << k;
    }
}

TEST(CodeModel, StartTablesDecodeAsTheBuiltFirstCode) {
  // Every alphabet a start code serves, with both builders: a model set up from
  // the constant start code equals one set up by building, decodes the same,
  // builds tables of its own at its first rebuild, and goes on in step.
  for (u32 n = 2; n <= 1024; ++n) {
    const code_lookup_tables start(start_code_tag{}, n);
    // The decoder's own alphabets (the match model's for every window) closely.
    const u32 match_slots[] = {30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 58, 66};
    bool own = n == 16 || n == 250 || n == 256 || n == 257;
    for (u32 slots : match_slots) own = own || n == 8 * slots - 6;
    const u32 stride = own ? 1 : 509;
    for (int flags = 0; flags < 4; ++flags) {
      const bool fast = flags & 1, polar = flags & 2;
      const std::string what = "n " + std::to_string(n) + " flags " + std::to_string(flags);
      adaptive_code_model built, shared;
      ASSERT_TRUE(built.setup(n, fast, polar)) << what;
      ASSERT_TRUE(shared.setup_from_start(n, fast, polar, &start)) << what;
      ASSERT_EQ(shared.m_tables, &start) << what;
      ASSERT_EQ(shared.m_own_tables, nullptr) << what;
      EXPECT_EQ(shared.m_symbol_count, built.m_symbol_count) << what;
      EXPECT_EQ(shared.m_cycle_limit, built.m_cycle_limit) << what;
      EXPECT_EQ(shared.m_cycle, built.m_cycle) << what;
      EXPECT_EQ(shared.m_freq_total, built.m_freq_total) << what;
      EXPECT_EQ(shared.m_lookup_bits, built.m_lookup_bits) << what;
      // The counts wait for their first reader; filled, they are the built model's.
      EXPECT_TRUE(shared.m_counts_waiting) << what;
      EXPECT_EQ(shared.m_countdown, 1u) << what;
      adaptive_code_model filled;
      ASSERT_TRUE(filled.copy_from(shared)) << what;
      filled.fill_waiting_counts();
      EXPECT_EQ(filled.m_countdown, built.m_countdown) << what;
      ASSERT_EQ(0, std::memcmp(filled.m_freqs.m_items, built.m_freqs.m_items, n * sizeof(u16))) << what;
      EXPECT_EQ(shared.m_code_lengths.m_count, 0u) << what;  // the start code's are its tables
      if (flags == 0 || own) expect_same_decodes(shared, built, flags == 0 ? stride : 61, what);
      if (!own && n > 64) continue;
      // A copy shares the start tables; the first rebuild of each gives it its own.
      adaptive_code_model copy;
      ASSERT_TRUE(copy.copy_from(shared));
      EXPECT_EQ(copy.m_tables, &start) << what;
      for (u32 i = 0; i < 300; ++i) {
        const u32 s = (i * i + 3 * i) % n;
        for (adaptive_code_model* m : {&built, &shared, &copy}) m->note_symbol(s);
        if (i == 7) {
          ASSERT_NE(shared.m_own_tables, nullptr) << what;
          EXPECT_EQ(shared.m_tables, shared.m_own_tables) << what;
          EXPECT_NE(copy.m_own_tables, shared.m_own_tables) << what;
        }
        if (i == 7 || i == 299) {
          ASSERT_EQ(0, std::memcmp(shared.m_code_lengths.m_items, built.m_code_lengths.m_items, n)) << what;
          expect_same_decodes(shared, built, 97, what);
          expect_same_decodes(copy, built, 97, what);
        }
      }
      EXPECT_EQ(shared.m_cycle, built.m_cycle) << what;
      // Back to the start keeps the tables built for later rebuilds.
      const code_lookup_tables* own = shared.m_own_tables;
      ASSERT_TRUE(shared.setup_from_start(n, fast, polar, &start));
      EXPECT_EQ(shared.m_tables, &start);
      EXPECT_EQ(shared.m_own_tables, own);
    }
  }
}

TEST(CodeModel, CountsThatWaitMatchTheBuiltModelAtEveryFirstReader) {
  // After 0 to 8 symbols of the first interval, a quicken or a copy reads the
  // counts: from then on the model made from its start goes in step with one
  // set up by building.
  const u32 n = 256;
  const code_lookup_tables start(start_code_tag{}, n);
  for (u32 early = 0; early <= 8; ++early) {
    for (int reader = 0; reader < 3; ++reader) {
      const std::string what = "early " + std::to_string(early) + " reader " + std::to_string(reader);
      adaptive_code_model built, shared;
      ASSERT_TRUE(built.setup(n, false, false));
      ASSERT_TRUE(shared.setup_from_start(n, false, false, &start));
      for (u32 i = 0; i < early; ++i) {
        built.note_symbol(i * 37 % n);
        shared.note_symbol(i * 37 % n);
      }
      EXPECT_EQ(shared.m_counts_waiting, early < 8) << what;
      adaptive_code_model copied;
      adaptive_code_model* go_on = &shared;
      if (reader == 0) {
        built.quicken();
        shared.quicken();
      } else if (reader == 1) {
        ASSERT_TRUE(copied.copy_from(shared));
        go_on = &copied;
      }
      go_on->fill_waiting_counts();
      EXPECT_FALSE(go_on->m_counts_waiting) << what;
      EXPECT_EQ(go_on->m_countdown, built.m_countdown) << what;
      EXPECT_EQ(go_on->m_freq_total, built.m_freq_total) << what;
      ASSERT_EQ(0, std::memcmp(go_on->m_freqs.m_items, built.m_freqs.m_items, n * sizeof(u16))) << what;
      for (u32 i = 0; i < 40; ++i) {
        built.note_symbol((i * i) % n);
        go_on->note_symbol((i * i) % n);
      }
      expect_same_decodes(*go_on, built, 97, what);
    }
  }
}

TEST(CodeModel, QuickensWaitWithTheCounts) {
  // Quickens of a model whose counts wait are applied when the counts are
  // filled, which the next symbol asks for: from then on it goes in step with
  // a model set up by building and quickened at once.
  const u32 n = 250;
  const code_lookup_tables start(start_code_tag{}, n);
  for (u32 early : {0u, 1u, 3u, 7u}) {
    for (u32 quickens : {1u, 2u, 3u, 4u, 6u}) {
      const std::string what = "early " + std::to_string(early) + " quickens " + std::to_string(quickens);
      adaptive_code_model built, shared;
      ASSERT_TRUE(built.setup(n, true, false));
      ASSERT_TRUE(shared.setup_from_start(n, true, false, &start));
      for (u32 i = 0; i < early; ++i) {
        built.note_symbol(i % 2);
        EXPECT_EQ(shared.note_symbol(i % 2), i + 1 == 7) << what;  // the eighth would need the counts
      }
      for (u32 q = 0; q < quickens; ++q) {
        built.quicken();
        EXPECT_EQ(shared.quicken(), early != 0) << what;  // all-1 counts: nothing to wait for
      }
      EXPECT_TRUE(shared.m_counts_waiting) << what;
      EXPECT_EQ(shared.m_tables, &start) << what;
      for (u32 i = 0; i < 60; ++i) {
        built.note_symbol((i * i) % 5);
        shared.note_symbol((i * i) % 5);  // the first fills the counts, then counts as usual
      }
      EXPECT_FALSE(shared.m_counts_waiting) << what;
      EXPECT_EQ(shared.m_countdown, built.m_countdown) << what;
      EXPECT_EQ(shared.m_cycle, built.m_cycle) << what;
      EXPECT_EQ(shared.m_freq_total, built.m_freq_total) << what;
      ASSERT_EQ(0, std::memcmp(shared.m_freqs.m_items, built.m_freqs.m_items, n * sizeof(u16))) << what;
      expect_same_decodes(shared, built, 97, what);
    }
  }
}

TEST(CodeModel, SetupFromAStartOfAnotherAlphabetBuilds) {
  // The start code is for 256 symbols and the model asks for 257. Using it would decode wrongly,
  // so setup has to build tables of its own instead.
  const code_lookup_tables start(start_code_tag{}, 256);
  adaptive_code_model m;
  ASSERT_TRUE(m.setup_from_start(257, false, false, &start));
  EXPECT_EQ(m.m_tables, m.m_own_tables);
  EXPECT_EQ(m.m_tables->m_symbol_count, 257u);
}

TEST(CodeModel, SetupWithNoSymbols) {
  for (bool fast : {false, true}) {
    adaptive_code_model m;
    ASSERT_TRUE(m.setup(0, fast, false));
    EXPECT_EQ(m.m_lookup_bits, 0);
    EXPECT_EQ(m.m_countdown, 0u);
    EXPECT_EQ(m.m_cycle_limit, fast ? 2240u : 360u);
    EXPECT_EQ(m.m_symbol_count, 0u);
    restart(m);
    EXPECT_EQ(m.m_countdown, 0u);
  }
}

// The intervals observed by counting symbols: each entry is the m_cycle that a
// rebuild set, starting with the 8 after setup.
std::vector<u32> observed_intervals(u32 n, bool fast, size_t count) {
  adaptive_code_model m;
  EXPECT_TRUE(m.setup(n, fast, false));
  std::vector<u32> seen = {m.m_cycle};
  u32 symbol = 0;
  while (seen.size() < count) {
    const u32 expected_rebuild_in = m.m_countdown;
    for (u32 i = 0; i < expected_rebuild_in; ++i) {
      EXPECT_EQ(m.m_countdown, expected_rebuild_in - i);
      m.note_symbol(symbol);
      symbol = (symbol * 7 + 3) % n;
    }
    seen.push_back(m.m_cycle);
    expect_invariants(m);
  }
  return seen;
}

TEST(CodeModel, RebuildIntervalsGrowToTheLimit) {
  // Each slow interval is 5/4 of the one before, rounded down: 10 gives 12, 12 gives 15, 15 gives
  // 18. From 2715 the next would be 3393, which is held at the limit of 3144.
  const std::vector<u32> slow = {8,   10,  12,  15,  18,  22,  27,   33,   41,   51,   63,   78,   97,   121,
                                 151, 188, 235, 293, 366, 457, 571,  713,  891,  1113, 1391, 1738, 2172, 2715,
                                 3144, 3144, 3144};
  EXPECT_EQ(observed_intervals(256, false, slow.size()), slow);
  // Fast intervals double, and 8192 goes to the limit of 8384 instead of 16384.
  const std::vector<u32> fast = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8384, 8384};
  EXPECT_EQ(observed_intervals(256, true, fast.size()), fast);
  // A small alphabet meets its limit earlier.
  const std::vector<u32> small = {8, 10, 12, 15, 18, 22, 27, 33, 41, 51, 63, 78, 97, 121, 151, 188, 235, 293, 360, 360};
  EXPECT_EQ(observed_intervals(16, false, small.size()), small);
}

TEST(CodeModel, TheEighthSymbolBringsTheFirstRebuild) {
  adaptive_code_model m;
  ASSERT_TRUE(m.setup(4, false, false));
  EXPECT_EQ(m.m_code_lengths[3], 2u);
  for (int i = 0; i < 7; ++i) m.note_symbol(3);
  EXPECT_EQ(m.m_code_lengths[3], 2u);  // still the code of all-1 counts
  u32 bits = 0;
  EXPECT_EQ(decode_symbol(*m.m_tables, 4, u64(3) << 62, bits), 3u);
  m.note_symbol(3);
  // Counts 1, 1, 1, 9: symbol 3 now has the one-bit code 0.
  EXPECT_EQ(m.m_code_lengths[3], 1u);
  EXPECT_EQ(m.m_freq_total, 12u);
  EXPECT_EQ(decode_symbol(*m.m_tables, 4, 0, bits), 3u);
  EXPECT_EQ(bits, 1u);
  EXPECT_EQ(m.m_countdown, 10u);
}

// Puts the counts in place as if they had been counted since the last rebuild.
void with_counts(adaptive_code_model& m, const std::vector<u16>& counts) {
  // Sets the counters so that the rebuild arrives at exactly the sum of the counts: sum - 8 as the
  // old total plus a full interval of 8. The counts must add up to at least 8, and there may not
  // be more of them than the model has symbols.
  u32 sum = 0;
  for (u32 i = 0; i < counts.size(); ++i) {
    m.m_freqs[i] = counts[i];
    sum += counts[i];
  }
  m.m_cycle = 8;
  m.m_countdown = 0;
  m.m_freq_total = sum - 8;
}

TEST(CodeModel, HalvingStartsAtATotalOf32768) {
  adaptive_code_model m;
  ASSERT_TRUE(m.setup(5, false, false));
  with_counts(m, {1, 2, 3, 4, 32757});  // 32767
  ASSERT_TRUE(m.rebuild());
  EXPECT_EQ(m.m_freqs[4], 32757u);
  EXPECT_EQ(m.m_freq_total, 32767u);

  with_counts(m, {1, 2, 3, 4, 32758});  // 32768
  ASSERT_TRUE(m.rebuild());
  const u16 halved[] = {1, 1, 2, 2, 16379};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(m.m_freqs[i], halved[i]) << i;
  EXPECT_EQ(m.m_freq_total, 16385u);

  // Halving repeats until the total is below 32768, without 16-bit overflow.
  with_counts(m, {65535, 1, 2, 3, 4});
  ASSERT_TRUE(m.rebuild());
  const u16 twice[] = {16384, 1, 1, 1, 1};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(m.m_freqs[i], twice[i]) << i;
  EXPECT_EQ(m.m_freq_total, 16388u);
  expect_invariants(m);
}

TEST(CodeModel, QuickenHalvesOnlyWhatWasCounted) {
  adaptive_code_model m;
  ASSERT_TRUE(m.setup(20, false, false));
  m.quicken();  // all counts 1: nothing to halve
  EXPECT_EQ(m.m_freq_total, 20u);
  EXPECT_EQ(m.m_cycle, 8u);
  EXPECT_EQ(m.m_countdown, 8u);
  for (u32 s = 0; s < 20; ++s) EXPECT_EQ(m.m_freqs[s], 1u);

  m.note_symbol(5);
  EXPECT_EQ(m.m_freqs[5], 2u);
  m.quicken();
  EXPECT_EQ(m.m_freqs[5], 1u);
  EXPECT_EQ(m.m_freq_total, 20u);
  EXPECT_EQ(m.m_countdown, 8u);
  expect_invariants(m);

  // Past a few rebuilds: the interval comes back down to 8, in one halving pass.
  for (int i = 0; i < 8 + 10 + 12; ++i) m.note_symbol(u32(i % 3));
  ASSERT_EQ(m.m_cycle, 15u);
  for (int i = 0; i < 4; ++i) m.note_symbol(7);
  std::vector<u8> lengths(m.m_code_lengths.m_items, m.m_code_lengths.m_items + 20);
  std::vector<u16> before(m.m_freqs.m_items, m.m_freqs.m_items + 20);
  m.quicken();
  EXPECT_EQ(m.m_cycle, 8u);
  EXPECT_EQ(m.m_countdown, 8u);
  for (u32 s = 0; s < 20; ++s) EXPECT_EQ(m.m_freqs[s], (before[s] + 1) / 2) << s;
  expect_invariants(m);
  // No code is built: the lengths and the tables stay until the next rebuild.
  EXPECT_EQ(std::vector<u8>(m.m_code_lengths.m_items, m.m_code_lengths.m_items + 20), lengths);
  for (int i = 0; i < 7; ++i) m.note_symbol(0);
  EXPECT_EQ(std::vector<u8>(m.m_code_lengths.m_items, m.m_code_lengths.m_items + 20), lengths);
  m.note_symbol(0);
  EXPECT_EQ(m.m_cycle, 10u);
}

TEST(CodeModel, RestartReturnsToTheSetUpState) {
  adaptive_code_model m;
  ASSERT_TRUE(m.setup(30, true, true));
  const code_lookup_tables* tables = m.m_tables;
  for (int i = 0; i < 500; ++i) m.note_symbol(u32(i % 4));
  restart(m);
  EXPECT_EQ(m.m_tables, tables);
  EXPECT_EQ(m.m_freq_total, 30u);
  EXPECT_EQ(m.m_cycle, 8u);
  EXPECT_EQ(m.m_countdown, 8u);
  for (u32 s = 0; s < 30; ++s) EXPECT_EQ(m.m_freqs[s], 1u);
  adaptive_code_model fresh;
  ASSERT_TRUE(fresh.setup(30, true, true));
  for (u32 s = 0; s < 30; ++s) EXPECT_EQ(m.m_code_lengths[s], fresh.m_code_lengths[s]);
}

TEST(CodeModel, AssignmentCopiesIndependently) {
  adaptive_code_model source;
  ASSERT_TRUE(source.setup(256, false, false));
  for (int i = 0; i < 100; ++i) source.note_symbol(u32(i % 5));

  adaptive_code_model empty_target;
  EXPECT_TRUE(empty_target.copy_from(source));
  ASSERT_NE(empty_target.m_tables, nullptr);
  EXPECT_NE(empty_target.m_tables, source.m_tables);
  EXPECT_EQ(empty_target.m_countdown, source.m_countdown);
  EXPECT_EQ(empty_target.m_freq_total, source.m_freq_total);
  EXPECT_EQ(empty_target.m_lookup_bits, 9);

  adaptive_code_model set_up;
  ASSERT_TRUE(set_up.setup(256, false, false));
  const code_lookup_tables* kept = set_up.m_tables;
  EXPECT_TRUE(set_up.copy_from(source));
  EXPECT_EQ(set_up.m_tables, kept);

  // Both copies go on exactly as the source would.
  for (int i = 0; i < 2000; ++i) {
    const u32 s = u32((i * 31) % 256);
    for (adaptive_code_model* m : {&source, &empty_target, &set_up}) m->note_symbol(s);
    if (i % 97 == 0) {
      for (u32 w : {0u, 0x12345u, 0xFFFFFu}) {
        u32 b1 = 0, b2 = 0;
        u64 window = u64(w) << 44;
        ASSERT_EQ(decode_symbol(*source.m_tables, 256, window, b1),
                  decode_symbol(*empty_target.m_tables, 256, window, b2));
        ASSERT_EQ(b1, b2);
      }
    }
  }
  for (u32 s = 0; s < 256; ++s) {
    EXPECT_EQ(set_up.m_code_lengths[s], source.m_code_lengths[s]);
    EXPECT_EQ(empty_target.m_freqs[s], source.m_freqs[s]);
  }

  adaptive_code_model& same = source;
  u32 countdown = source.m_countdown;
  EXPECT_TRUE(source.copy_from(same));
  EXPECT_EQ(source.m_countdown, countdown);

  adaptive_code_model discarded;
  EXPECT_TRUE(set_up.copy_from(discarded));
  EXPECT_EQ(set_up.m_tables, nullptr);
  EXPECT_EQ(set_up.m_symbol_count, 0u);
}

TEST(CodeModel, DiscardEmptiesButKeepsTheSide) {
  adaptive_code_model m;
  ASSERT_TRUE(m.setup(40, true, true));
  m.discard();
  EXPECT_EQ(m.m_tables, nullptr);
  EXPECT_EQ(m.m_freqs.m_items, nullptr);
  EXPECT_EQ(m.m_code_lengths.m_items, nullptr);
  EXPECT_EQ(m.m_symbol_count + m.m_cycle_limit + m.m_cycle + m.m_countdown + m.m_freq_total, 0u);
  EXPECT_EQ(m.m_lookup_bits, 0);
  EXPECT_FALSE(m.m_fast_adapt);
  EXPECT_FALSE(m.m_polar);
}

TEST(CodeModel, EncodingModelKeepsCanonicalCodeWords) {
  encoding_model m;
  ASSERT_TRUE(m.setup(4, false, false));
  for (u32 s = 0; s < 4; ++s) EXPECT_EQ(m.code_word(s), s);  // four codes of 2 bits
  for (int i = 0; i < 8; ++i) m.note_symbol(i < 6 ? 3 : 2);   // counts 1, 1, 3, 7
  EXPECT_EQ(m.code_length(3), 1u);
  EXPECT_EQ(m.code_length(2), 2u);
  EXPECT_EQ(m.code_word(3), 0b0);
  EXPECT_EQ(m.code_word(2), 0b10);
  EXPECT_EQ(m.code_word(0), 0b110);
  EXPECT_EQ(m.code_word(1), 0b111);
}

// A writer model and a reader model over one bit string.
struct bit_writer {
  std::vector<u8> bytes;
  u64 bit_count = 0;
  // Writes the highest of the length bits first, the order in which a window is read. A zero byte
  // is added whenever the last one is full. From the start, 110 and then 10 give the byte
  // 11010000, which is 0xD0.
  void put(u32 code, u32 length) {
    for (u32 i = length; i-- > 0;) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((code >> i) & 1) bytes.back() |= u8(0x80 >> (bit_count % 8));
      ++bit_count;
    }
  }
};

// Gathers 64 bits from any bit position, the first of them in the top bit. Past the end it
// supplies zeros, so the last codes can be decoded with a full window.
u64 window_at(const std::vector<u8>& bytes, u64 bit) {
  u64 w = 0;
  for (u32 i = 0; i < 64; ++i) {
    const u64 b = bit + i;
    const u64 v = b / 8 < bytes.size() ? (bytes[b / 8] >> (7 - b % 8)) & 1 : 0;
    w |= v << (63 - i);
  }
  return w;
}

TEST(CodeModel, WriterAndReaderStayInStep) {
  std::mt19937 rng(3);
  const u32 sizes[] = {2, 16, 256, 522, 1024};
  for (u32 n : sizes) {
    for (int flags = 0; flags < 4; ++flags) {
      const bool fast = flags & 1, polar = flags & 2;
      encoding_model writer;
      adaptive_code_model reader;
      ASSERT_TRUE(writer.setup(n, fast, polar));
      ASSERT_TRUE(reader.setup(n, fast, polar));
      // Skewed symbols whose favourites drift, so codes keep changing; long
      // enough that the totals reach the halving point.
      const u32 count = 50000;
      std::vector<u32> symbols(count);
      bit_writer out;
      for (u32 i = 0; i < count; ++i) {
        const u32 centre = (i / 5000) * 37 % n;
        u32 s = rng() % 8 == 0 ? rng() % n : (centre + (rng() % 16) * (rng() % 16) / 16) % n;
        symbols[i] = s;
        out.put(writer.code_word(s), writer.code_length(s));
        writer.note_symbol(s);
        if (i % 9000 == 8999) writer.quicken();
        if (i == 31000) restart(writer);
      }
      u64 position = 0;
      for (u32 i = 0; i < count; ++i) {
        u32 bits = 0;
        const u32 s = decode_symbol(*reader.m_tables, n, window_at(out.bytes, position), bits);
        ASSERT_EQ(s, symbols[i]) << "n " << n << " flags " << flags << " at " << i;
        ASSERT_EQ(bits, reader.m_code_lengths[s]);
        position += bits;
        reader.note_symbol(s);
        if (i % 9000 == 8999) reader.quicken();
        if (i == 31000) restart(reader);
      }
      EXPECT_EQ(position, out.bit_count);
      expect_invariants(reader);
      for (u32 s = 0; s < n; ++s) {
        ASSERT_GE(reader.m_code_lengths[s], 1u);
        ASSERT_LE(reader.m_code_lengths[s], 16u);
      }
    }
  }
}

// Allocation failures from a given call on, with the allocation layer's lines
// kept off the output.
struct rationed {
  // The heap is limited first and the capture starts after it; at the end the capture stops before
  // the heap member is destroyed. The test library allows one capture of standard output at a
  // time, so these objects must not be nested.
  explicit rationed(u64 allow) : heap(allow) { testing::internal::CaptureStdout(); }
  ~rationed() { testing::internal::GetCapturedStdout(); }
  rationed_heap heap;
};

TEST(CodeModel, FailedSetupLeavesAnEmptyModel) {
  // Allocations: freqs, lengths, the record, the order array, the lookup array.
  for (int allow = 0; allow < 5; ++allow) {
    adaptive_code_model m;
    bool ok;
    {
      rationed r(allow);
      ok = m.setup(256, true, false);
    }
    EXPECT_FALSE(ok) << allow;
    EXPECT_EQ(m.m_tables, nullptr);
    EXPECT_EQ(m.m_symbol_count, 0u);
    EXPECT_EQ(m.m_freqs.m_items, nullptr);
    EXPECT_FALSE(m.m_fast_adapt);
  }
  adaptive_code_model m;
  bool ok;
  {
    rationed r(5);
    ok = m.setup(256, true, false);
  }
  EXPECT_TRUE(ok);
}

TEST(CodeModel, RebuildsAllocateNothingAfterSetup) {
  // The first code of all-1 counts gives both table arrays their full rooms, so
  // no later rebuild can fail for memory.
  for (bool polar : {false, true}) {
    adaptive_code_model m;
    ASSERT_TRUE(m.setup(300, true, polar));
    {
      rationed r(0);
      for (int i = 0; i < 20000; ++i) m.note_symbol(u32(i * i) % 300);
      m.quicken();
      restart(m);
      for (int i = 0; i < 24; ++i) m.note_symbol(7);
    }
    EXPECT_EQ(m.m_cycle, 32u);  // 8, 16, 32: every rebuild succeeded
    EXPECT_EQ(m.m_freqs[7], 25u);
  }
}

TEST(CodeModel, FailedCopyDiscardsTheTarget) {
  adaptive_code_model source;
  ASSERT_TRUE(source.setup(64, false, false));
  for (int allow : {0, 1, 2}) {
    adaptive_code_model target;
    bool ok;
    {
      // The counts and the lengths come first (their failure would be fatal), then
      // the record and its two arrays.
      rationed r(2 + allow);
      ok = target.copy_from(source);
    }
    EXPECT_FALSE(ok) << allow;
    EXPECT_EQ(target.m_tables, nullptr);
    EXPECT_EQ(target.m_symbol_count, 0u);
  }
}

TEST(CodeModel, AlphabetsBeyondTheBuildersAreRefused) {
  adaptive_code_model m;
  EXPECT_FALSE(m.setup(1025, false, false));
  EXPECT_EQ(m.m_tables, nullptr);
  EXPECT_TRUE(m.setup(1024, false, false));
}

}  // namespace
