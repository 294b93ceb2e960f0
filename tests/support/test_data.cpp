/*
 * The tests' input bytes are computed from a std::mt19937, whose sequence the C++ standard fixes,
 * and each draw is reduced with % rather than by a library distribution, whose results may differ
 * between platforms.
 */
#include "test_data.h"

#include <random>
#include <string>

bytes random_bytes(std::size_t n, u32 seed, unsigned values) {
  std::mt19937 rng(seed);
  bytes v(n);
  for (auto& b : v) b = static_cast<u8>(rng() % values);
  return v;
}

bytes junk(std::size_t n, u32 seed) {
  std::mt19937 rng(seed);
  bytes v(n);
  for (auto& b : v) b = static_cast<u8>(0x20 + rng() % 8);
  return v;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bytes text_bytes(std::size_t n, u32 seed) {
  static const char* vocab[] = {"the ", "stream ", "block ", "window ", "match ", "length ", "of ", "and ",
                                "data ", "scanner ", "archive ", "image ", "Level ", "byte, ", "offset: ", "table\n"};
  std::mt19937 rng(seed);
  bytes v;
  while (v.size() < n) {
    const char* w = vocab[rng() % 16];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
    if (rng() % 9 == 0) {
      std::string num = std::to_string(rng() % 100000) + " ";
      v.insert(v.end(), num.begin(), num.end());
    }
  }
  // The last word or number can overshoot n, so the tail is cut, possibly in the middle of a word.
  v.resize(n);
  return v;
}
