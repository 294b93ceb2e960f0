#pragma once
// Turns a fuzzer's bytes into a run's choices: a small header of settings, then
// the payload. Span sizes come from a generator seeded by the header, so one
// input always replays the same run.
#include <cstddef>

#include "lzd_types.h"

struct fuzz_input {
  const u8* data;
  std::size_t size;
  std::size_t pos = 0;
  u8 take() { return pos < size ? data[pos++] : 0; }
};

// xorshift: span sizes that vary from call to call.
struct fuzz_sizes {
  u32 state;
  explicit fuzz_sizes(u32 seed) : state(seed | 1) {}
  u32 next(u32 limit) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return limit ? state % limit : 0;
  }
};
