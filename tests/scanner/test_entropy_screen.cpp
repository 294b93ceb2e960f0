#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
std::vector<u8> scanner_decisions(const std::vector<u8>& data, u32 threshold, u32 seed) {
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
      std::size_t failed = ent_run(&w, base + p + 1, data.data() + p + 64, more, threshold);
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

// The screen as the scanner drives it decides at every position as the plain
// rebuild of the counts does.
TEST(EntropyScreen, DecisionsMatchTheReference) {
  struct input {
    const char* what;
    std::vector<u8> data;
  };
  std::vector<input> inputs = {
      {"random bytes", random_bytes(60000, 11)},
      {"text", text_like(150000, 12)},
      {"mixed", mixed(13)},
      {"zeros", std::vector<u8>(20000, 0)},
      {"zeros, then windows of 32 values twice each, the least that passes 7.5", pairs_after_zeros()},
  };
  const u32 thresholds[] = {0, 1, 0x60000, 0x70000, 0x74000, 0x76000, 0x78000, 0x7A000, 0x7C000,
                            0x7FC00, 0x80000, 0x80001, 0xFFFF0000u};
  for (const input& in : inputs) {
    SCOPED_TRACE(in.what);
    std::vector<u32> sums(in.data.size());
    for (std::size_t p = 0; p < in.data.size(); ++p) sums[p] = reference_sum(in.data.data() + p, in.data.size() - p);
    for (u32 threshold : thresholds) {
      SCOPED_TRACE(threshold);
      for (u32 seed = 1; seed <= 2; ++seed) {
        std::vector<u8> got = scanner_decisions(in.data, threshold, seed);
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

}  // namespace
