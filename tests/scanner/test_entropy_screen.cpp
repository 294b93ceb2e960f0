#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "entropy_screen.h"
#include "reference_scan.h"
#include "test_data.h"

namespace {

ent_window fresh_window() {
  ent_window w;
  ent_build_table(&w);
  return w;
}

// The sum of a window built from nothing but these bytes.
u32 rebuilt_sum(const u8* p, std::size_t n) {
  ent_window w = fresh_window();
  ent_screen(&w, 0, p, n, 0);
  return w.ent_sum;
}

TEST(EntropyScreen, LogTableIsTheFloorOfTheFixedPointLogarithm) {
  ent_window w = fresh_window();
  EXPECT_EQ(w.log2_tab[0], 0u);
  EXPECT_EQ(w.log2_tab[1], 0u);
  EXPECT_EQ(w.log2_tab[2], 0x10000u);
  EXPECT_EQ(w.log2_tab[3], 0x195C0u);
  EXPECT_EQ(w.log2_tab[4], 0x20000u);
  EXPECT_EQ(w.log2_tab[64], 0x60000u);
  EXPECT_EQ(w.log2_tab[255], 0x7FE8Du);
  EXPECT_EQ(w.log2_tab[256], 0x80000u);
  EXPECT_EQ(w.log2_tab[511], 0x8FF47u);
  for (u32 i = 2; i < 512; ++i)
    EXPECT_EQ(w.log2_tab[i], static_cast<u32>(std::floor(65536.0 * std::log2(double(i))))) << i;
  EXPECT_EQ(w.ent_init, 0x2000000u);
  EXPECT_EQ(w.ent_sum, 0x2000000u);
  EXPECT_EQ(w.win_pos, 64u);
  EXPECT_EQ(w.win_last_end, ent_no_window);
}

// Builds a window from (value, count) pairs.
std::vector<u8> window_of(std::initializer_list<std::pair<int, int>> groups) {
  std::vector<u8> v;
  for (auto [value, count] : groups) v.insert(v.end(), count, static_cast<u8>(value));
  return v;
}

TEST(EntropyScreen, WorkedValues) {
  struct row {
    const char* what;
    std::vector<u8> window;
    u32 sum;
    bool passes_default;
  };
  std::vector<u8> distinct, pairs, one_three, forty_eight, quads;
  for (int v = 0; v < 64; ++v) distinct.push_back(static_cast<u8>(0x80 + v));
  for (int v = 0; v < 32; ++v) pairs.insert(pairs.end(), 2, static_cast<u8>(v * 5));
  one_three = window_of({{7, 3}, {200, 1}});
  for (int v = 0; v < 30; ++v) one_three.insert(one_three.end(), 2, static_cast<u8>(10 + v));
  for (int v = 0; v < 48; ++v) forty_eight.push_back(static_cast<u8>(v));
  forty_eight.insert(forty_eight.end(), 16, u8(0xEE));
  for (int v = 0; v < 16; ++v) quads.insert(quads.end(), 4, static_cast<u8>(0xF0 + v));
  std::vector<row> rows = {
      {"64 different values", distinct, 0x2000000, true},
      {"32 values twice each", pairs, 0x1E00000, true},
      {"one thrice, 30 twice, one once", one_three, 0x1DF6A40, false},
      {"48 different and one 16 times", forty_eight, 0x1D3BFFC, false},
      {"16 values four times each", quads, 0x1B6A400, false},
      {"one value 64 times", window_of({{0x55, 64}}), 0xD8015A, false},
  };
  for (const row& r : rows) {
    ASSERT_EQ(r.window.size(), 64u) << r.what;
    ent_window w = fresh_window();
    bool passed = ent_screen(&w, 1000, r.window.data(), 64, 0x78000);
    EXPECT_EQ(w.ent_sum, r.sum) << r.what;
    EXPECT_EQ(ent_value(&w), r.sum >> 6) << r.what;
    EXPECT_EQ(passed, r.passes_default) << r.what;
    // The score depends on the counts alone, not on the order.
    std::vector<u8> shuffled = r.window;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    EXPECT_EQ(rebuilt_sum(shuffled.data(), 64), r.sum) << r.what;
  }
}

TEST(EntropyScreen, WindowsNearTheEndKeepTheStartValues) {
  std::vector<u8> zeros(63, 0x00);
  ent_window w = fresh_window();
  ent_screen(&w, 0, zeros.data(), 63, 0);
  EXPECT_EQ(w.ent_sum, 0xDE015Au);
  EXPECT_EQ(ent_value(&w), 0x37805u);

  for (int v = 0; v < 256; ++v) {
    u8 b = static_cast<u8>(v);
    ent_window last = fresh_window();
    EXPECT_TRUE(ent_screen(&last, 5, &b, 1, 0x7FC00)) << v;
    EXPECT_EQ(ent_value(&last), (v >= 1 && v <= 0x3F) ? 0x7FC00u : 0x80000u) << v;
  }

  std::vector<u8> ten(10, 0xFF);
  ent_window t = fresh_window();
  ent_screen(&t, 0, ten.data(), 10, 0);
  EXPECT_EQ(ent_value(&t), 0x7A8D6u);
}

TEST(EntropyScreen, ThresholdsAtTheEdges) {
  std::vector<u8> same(64, 0x11), distinct(64);
  for (int i = 0; i < 64; ++i) distinct[i] = static_cast<u8>(i * 3);
  for (const auto* win : {&same, &distinct}) {
    ent_window w = fresh_window();
    EXPECT_TRUE(ent_screen(&w, 0, win->data(), 64, 0));
    EXPECT_FALSE(ent_screen(&w, 100, win->data(), 64, 0x80001));
    EXPECT_FALSE(ent_screen(&w, 200, win->data(), 64, 0xFFFF0000u));
  }
}

// Screening position after position: a single push wherever both windows are
// full, a rebuild at the last 63 positions, and always the sum of a rebuild.
TEST(EntropyScreen, PushEqualsRebuild) {
  std::vector<u8> data = random_bytes(700, 1, 40);
  ent_window w = fresh_window();
  for (std::size_t p = 0; p < data.size(); ++p) {
    u32 entries = w.win_pos;
    std::size_t avail = data.size() - p;
    ent_screen(&w, 5000 + p, data.data() + p, avail, 0x78000);
    std::size_t n = std::min<std::size_t>(avail, 64);
    if (p > 0 && avail >= 64)
      EXPECT_EQ(w.win_pos, entries + 1) << p;
    else
      EXPECT_EQ(w.win_pos, 64 + n) << p;
    EXPECT_EQ(w.ent_sum, rebuilt_sum(data.data() + p, avail)) << p;
    EXPECT_EQ(w.win_last_end, 5000 + p + n);
  }
}

// Slides with the sum held outside, settled after runs of every length, leave
// the record as one push per position does: counts, ring, entry count, sum and
// window end; and the pass floor decides as the score does, at every threshold
// near each sum met and at the ends of the range.
TEST(EntropyScreen, SlidesEqualPushes) {
  for (u32 values : {256u, 40u, 3u}) {
    const std::vector<u8> data = random_bytes(3000, 3 + values, values);
    ent_window pushed = fresh_window(), slid = fresh_window();
    ent_screen(&pushed, 0, data.data(), data.size(), 0);
    ent_screen(&slid, 0, data.data(), data.size(), 0);
    std::size_t pos = 0, run = 1;
    while (pos + run + ent_window_size <= data.size()) {
      u32 sum = slid.ent_sum;
      const u32 slot = slid.win_pos;
      for (std::size_t k = 1; k <= run; ++k) {
        const std::size_t m = pos + k;
        ent_screen(&pushed, m, data.data() + m, data.size() - m, 0);
        sum = ent_slide(&slid, slot + static_cast<u32>(k - 1), sum, data[m + ent_window_size - 1], data[m - 1]);
        EXPECT_EQ(sum, pushed.ent_sum) << values << " values, position " << m;
        for (u32 t : {sum >> 6, (sum >> 6) + 1, sum >> 6 ? (sum >> 6) - 1 : 0})
          EXPECT_EQ(sum >= ent_pass_floor(t), (sum >> 6) >= t) << sum << ", threshold " << t;
      }
      pos += run;
      ent_settle(&slid, pos, run, sum);
      EXPECT_EQ(std::memcmp(slid.win_count, pushed.win_count, sizeof slid.win_count), 0) << pos;
      EXPECT_EQ(std::memcmp(slid.win_ring, pushed.win_ring, sizeof slid.win_ring), 0) << pos;
      EXPECT_EQ(slid.win_pos, pushed.win_pos) << pos;
      EXPECT_EQ(slid.ent_sum, pushed.ent_sum) << pos;
      EXPECT_EQ(slid.win_last_end, pushed.win_last_end) << pos;
      run = run % 97 + 1 + run / 2;  // 1, 2, 4, 7, 11, ..., runs longer than a window among them
    }
  }
  for (u32 sum : {0xD8015Au, 0x1E00000u, 0x1DFFFFFu, 0x2000000u})
    for (u32 t : {0u, 1u, 0x78000u, 0x7FFFFu, 0x80000u, 0x80001u, 0x3FFFFFFu, 0x4000000u, 0xFFFF0000u, 0xFFFFFFFFu})
      EXPECT_EQ(sum >= ent_pass_floor(t), (sum >> 6) >= t) << sum << ", threshold " << t;
}

// The window follows input positions, not addresses: the bytes may have moved
// in memory between two screens.
TEST(EntropyScreen, PushAcrossAMoveOfTheBytes) {
  std::vector<u8> data = random_bytes(200, 2);
  std::vector<u8> moved(data.begin() + 50, data.end());
  ent_window w = fresh_window();
  ent_screen(&w, 0x10000 - 1, data.data() + 49, data.size() - 49, 0);
  u32 entries = w.win_pos;
  ent_screen(&w, 0x10000, moved.data(), moved.size(), 0);
  EXPECT_EQ(w.win_pos, entries + 1);
  EXPECT_EQ(w.ent_sum, rebuilt_sum(moved.data(), 64));

  // A position that is not the next one rebuilds, wherever its bytes lie.
  ent_screen(&w, 0x10000 + 9, moved.data() + 9, moved.size() - 9, 0);
  EXPECT_EQ(w.win_pos, 128u);
  EXPECT_EQ(w.ent_sum, rebuilt_sum(moved.data() + 9, 64));
  ent_screen(&w, 0x10000 + 9, moved.data() + 9, moved.size() - 9, 0);
  EXPECT_EQ(w.win_pos, 128u) << "screening the same position again rebuilds";
}

// Inputs for the comparison with the reference screen.
std::vector<u8> text_like(std::size_t n, u32 seed) {
  static const char* vocab[] = {"the ", "stream ", "block ", "window ", "match ", "length ", "of ", "and ",
                                "data ", "Scanner, ", "archive ", "image ", "level ", "byte ", "offset ", "table\n"};
  std::mt19937 rng(seed);
  std::vector<u8> v;
  while (v.size() < n) {
    const char* w = vocab[rng() % 16];
    v.insert(v.end(), w, w + std::strlen(w));
    if (rng() % 8 == 0) v.push_back(static_cast<u8>('0' + rng() % 10));
  }
  v.resize(n);
  return v;
}

std::vector<u8> mixed(u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> v;
  auto add = [&](const std::vector<u8>& chunk) { v.insert(v.end(), chunk.begin(), chunk.end()); };
  for (int stretch = 0; stretch < 40; ++stretch) {
    std::size_t n = 200 + rng() % 6000;
    switch (rng() % 7) {
      case 0: add(random_bytes(n, rng())); break;
      case 1: add(text_like(n, rng())); break;
      case 2: add(std::vector<u8>(n, static_cast<u8>(rng()))); break;
      case 3: add(random_bytes(n, rng(), 24 + rng() % 48)); break;  // scores around the thresholds
      case 4: {  // 64 bytes over and over, broken now and then
        std::vector<u8> unit = random_bytes(64, rng(), 30 + rng() % 40), chunk(n);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = rng() % 500 ? unit[i % 64] : static_cast<u8>(rng());
        add(chunk);
        break;
      }
      case 5: {  // binary records: small numbers and zeros
        std::vector<u8> chunk(n);
        for (auto& b : chunk) b = rng() % 3 ? static_cast<u8>((rng() % 16) * (rng() % 16)) : 0;
        add(chunk);
        break;
      }
      default: add(random_bytes(n, rng(), 60 + rng() % 8)); break;
    }
  }
  return v;
}

// Windows that pass 7.5 exactly, among bytes of no more different values than
// that (0 is one of the 32), after windows that fail.
std::vector<u8> pairs_after_zeros() {
  std::vector<u8> v(300, 0), unit;
  for (int i = 0; i < 32; ++i) unit.insert(unit.end(), 2, static_cast<u8>(i));
  std::mt19937 rng(5);
  for (int k = 0; k < 6; ++k) {
    std::shuffle(unit.begin(), unit.end(), rng);
    v.insert(v.end(), unit.begin(), unit.end());
    v.insert(v.end(), 100, 0);
  }
  return v;
}

// Screens every position of the data as the scanner does: a screen, and after a
// failure a run over the following positions, cut short at random as the scanner
// cuts it at buffer upkeep; after a pass, either the next position or a jump
// over a stream. Returns the decision at each position screened (1 pass, 0 fail,
// 2 not screened) and checks the window after every run.
std::vector<u8> scanner_decisions(const std::vector<u8>& data, u32 threshold, u32 seed, ent_isa isa) {
  std::mt19937 rng(seed);
  ent_window w = fresh_window();
  std::vector<u8> decision(data.size(), 2);
  const u64 base = 0x123456789ull;  // input positions need not start at 0
  std::size_t p = 0;
  while (p < data.size()) {
    std::size_t avail = data.size() - p;
    bool passed = ent_screen(&w, base + p, data.data() + p, avail, threshold);
    decision[p] = passed;
    if (!passed) {
      std::size_t more = avail > 64 ? avail - 64 : 0;
      std::size_t cap = rng() % 4 ? rng() % 3000 : rng() % 70000;
      if (more > cap) more = cap;
      std::size_t failed = ent_run_isa(isa, &w, base + p + 1, data.data() + p + 64, more, threshold);
      for (std::size_t i = 1; i <= failed; ++i) decision[p + i] = 0;
      p += 1 + failed;
      if (failed < more) decision[p] = 1;
      std::size_t last = failed < more ? p : p - 1;
      if (last + 64 <= data.size() && (failed || failed < more)) {
        EXPECT_EQ(w.ent_sum, reference_sum(data.data() + last, 64)) << "after a run, at " << last;
        EXPECT_EQ(w.win_last_end, base + last + 64);
      }
      if (failed == more) continue;
    }
    // A trial at p: rejected (the next position) or a stream (a jump).
    p += rng() % 8 ? 1 : 1 + rng() % 64;
  }
  return decision;
}

// d values in turn: every window holds them as evenly as 64 bytes allow, the
// highest score of any window of d values, after bytes of fewer values.
std::vector<u8> cycle_of(u32 d, std::size_t n) {
  std::vector<u8> v(700, 0x20);
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<u8>(0x30 + (i * 7) % d));
  return v;
}

struct isa_case {
  ent_isa isa;
  const char* name;
};
const isa_case all_isas[] = {{ent_isa::plain, "plain"}, {ent_isa::sse2, "sse2"}, {ent_isa::avx2, "avx2"}};

TEST(EntropyScreen, InstructionSetsThatRun) {
  EXPECT_TRUE(ent_isa_runs(ent_isa::plain));
#if defined(__x86_64__)
  EXPECT_TRUE(ent_isa_runs(ent_isa::sse2)) << "every x86-64 processor has SSE2";
#endif
  EXPECT_TRUE(ent_isa_runs(ent_isa_chosen()));
  for (const isa_case& c : all_isas)
    if (!ent_isa_runs(c.isa)) std::printf("this processor does not run the %s screen: not tested\n", c.name);
}

// The screen as the scanner drives it decides at every position as the plain
// rebuild of the counts does, with every instruction set this processor runs.
TEST(EntropyScreen, DecisionsMatchTheReference) {
  struct input {
    std::string what;
    std::vector<u8> data;
    std::vector<u32> thresholds;  // beyond the common ones
  };
  std::vector<input> inputs = {
      {"random bytes", random_bytes(60000, 11), {}},
      {"text", text_like(150000, 12), {}},
      {"mixed", mixed(13), {}},
      {"zeros", std::vector<u8>(20000, 0), {}},
      {"zeros, then windows of 32 values twice each, the least that passes 7.5", pairs_after_zeros(), {}},
  };
  // Windows of d values at the highest score d values can have: thresholds at
  // it and just above it, where a bound on the values of a block is either
  // exact or wrong.
  for (u32 d : {12u, 20u, 31u, 32u, 33u, 40u}) {
    std::vector<u8> data = cycle_of(d, 3000);
    u32 top = reference_sum(data.data() + 1000, 64) >> 6;
    inputs.push_back({"a cycle of " + std::to_string(d) + " values", data, {top - 1, top, top + 1}});
  }
  const u32 thresholds[] = {0, 1, 0x60000, 0x70000, 0x74000, 0x76000, 0x78000, 0x7A000, 0x7C000,
                            0x7FC00, 0x80000, 0x80001, 0x90000, 0xFFFF0000u, 0xFFFFFFFFu};
  for (const input& in : inputs) {
    SCOPED_TRACE(in.what);
    std::vector<u32> sums(in.data.size());
    for (std::size_t p = 0; p < in.data.size(); ++p) sums[p] = reference_sum(in.data.data() + p, in.data.size() - p);
    std::vector<u32> all(std::begin(thresholds), std::end(thresholds));
    all.insert(all.end(), in.thresholds.begin(), in.thresholds.end());
    for (const isa_case& c : all_isas) {
      if (!ent_isa_runs(c.isa)) continue;
      SCOPED_TRACE(c.name);
      for (u32 threshold : all) {
        SCOPED_TRACE(threshold);
        for (u32 seed = 1; seed <= 2; ++seed) {
          std::vector<u8> got = scanner_decisions(in.data, threshold, seed, c.isa);
          std::size_t screened = 0;
          for (std::size_t p = 0; p < got.size(); ++p) {
            if (got[p] == 2) continue;
            ++screened;
            ASSERT_EQ(got[p] == 1, (sums[p] >> 6) >= threshold) << "position " << p;
          }
          EXPECT_GT(screened, in.data.size() / 8);
        }
      }
    }
  }
}

// One window that passes among windows that fail, by one value Y that no other
// byte near it holds: 31 values twice each and Y twice (7.5), or Y once after
// them and one of them a third time (7.4909). The bytes of a run are counted a
// block at a time, and Y stands at the first or at the last bytes of such a
// block as its window is swept over many offsets from the start of the run. The
// bytes next to the window repeat a value once more, so that no neighbouring
// window passes too.
TEST(EntropyScreen, ALoneValueAtEveryOffset) {
  auto filler = [](std::size_t n) {  // 31 values: every window fails either threshold
    std::vector<u8> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(0x40 + (i * 3) % 31);
    return v;
  };
  std::vector<u8> pairs;  // 0x40 0x40 0x41 0x41 ... 0x5E 0x5E
  for (u8 v = 0; v < 31; ++v) pairs.insert(pairs.end(), 2, static_cast<u8>(0x40 + v));
  const u8 y = 0xF0, first = pairs.front(), last = pairs.back();
  struct shape {
    const char* what;
    std::vector<u8> before, window, after;
    u32 threshold;
  };
  std::vector<u8> y_last = pairs, y_twice_last = pairs;
  y_last.insert(y_last.end(), {last, y});
  y_twice_last.insert(y_twice_last.end(), {y, y});
  std::vector<u8> y_twice_first = {y, y};
  y_twice_first.insert(y_twice_first.end(), pairs.begin(), pairs.end());
  const shape shapes[] = {
      {"Y twice first", {first}, y_twice_first, {}, 0x78000},
      {"Y twice last", {}, y_twice_last, {last}, 0x78000},
      {"Y once last", {}, y_last, {last}, 0x77DA9},
  };
  for (const shape& sh : shapes) {
    SCOPED_TRACE(sh.what);
    for (std::size_t offset = 100; offset < 420; ++offset) {
      SCOPED_TRACE(offset);
      std::vector<u8> data = filler(offset - sh.before.size());
      for (const std::vector<u8>* part : {&sh.before, &sh.window, &sh.after})
        data.insert(data.end(), part->begin(), part->end());
      std::vector<u8> tail = filler(300);
      data.insert(data.end(), tail.begin(), tail.end());
      const u32 threshold = sh.threshold;
      ASSERT_TRUE(reference_screen(data.data() + offset, 64, threshold));
      ASSERT_FALSE(reference_screen(data.data() + offset - 1, 64, threshold));
      ASSERT_FALSE(reference_screen(data.data() + offset + 1, 64, threshold));
      for (const isa_case& c : all_isas) {
        if (!ent_isa_runs(c.isa)) continue;
        SCOPED_TRACE(c.name);
        ent_window w = fresh_window();
        std::size_t p = 0;
        while (p + 64 <= data.size()) {
          bool passed = ent_screen(&w, p, data.data() + p, data.size() - p, threshold);
          ASSERT_EQ(passed, reference_screen(data.data() + p, data.size() - p, threshold)) << "position " << p;
          if (passed) {
            ++p;
            continue;
          }
          std::size_t more = data.size() - p - 64;
          std::size_t failed = ent_run_isa(c.isa, &w, p + 1, data.data() + p + 64, more, threshold);
          for (std::size_t q = p + 1; q <= p + failed; ++q)
            ASSERT_FALSE(reference_screen(data.data() + q, data.size() - q, threshold)) << "position " << q;
          p += 1 + failed;
          if (failed < more) {
            ASSERT_TRUE(reference_screen(data.data() + p, data.size() - p, threshold)) << "position " << p;
            ++p;
          }
        }
      }
    }
  }
}

}  // namespace
