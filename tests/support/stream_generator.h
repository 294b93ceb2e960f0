#pragma once
// Seeded generator of varied valid streams: every LZ event kind (literals and
// XOR literals, full matches through every length range and the huge-length
// code, repeats at rep0 to rep3, single-byte repeats, resets of the recent
// distances), every reset mode of coded and sync blocks, stored blocks once the
// decoder accepts them, empty blocks, and wrap-around of small windows, also
// with matches that reach across a full flush into what the window still holds.
// The same seed and options give the same stream on every platform.
#include "stream_writer.h"

struct generator_options {
  u32 dict_log2 = 15;
  u64 output_size = 150000;  // stop once about this many bytes are out
  int fast_adapt = -1;       // 0 or 1, or -1 to draw it from the seed
  int polar = -1;            // likewise
  bool stored_blocks = true;
  bool sync_blocks = true;
  u32 max_length = writer_max_match;  // longest match drawn
  // Matches may reach back across a full flush into what the window still holds;
  // false keeps every stream readable by the decoder that writes straight to its
  // output buffer.
  bool cross_flushes = true;
};

struct generated_stream {
  stream_script script;
  bytes stream;
  bytes expected;
};

// A small deterministic generator (splitmix64).
class test_random {
 public:
  explicit test_random(u64 seed) : m_state(seed) {}
  u64 next();
  u32 below(u32 n) { return n == 0 ? 0 : u32(next() % n); }
  u32 range(u32 lo, u32 hi) { return lo + below(hi - lo + 1); }  // lo..hi inclusive
  bool chance(u32 percent) { return below(100) < percent; }
  bytes fill(u64 size);

 private:
  u64 m_state;
};

generated_stream generate_stream(u64 seed, const generator_options& options = generator_options());
