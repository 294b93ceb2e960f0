// Whole streams through the resumable decode call, as the programs run it: the
// decode routine, the arena hooks, and the decoder behind them, for every
// dictionary size of the programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lzd_coro.h"
#include "routine_driver.h"
#include "stream_compressor.h"
#include "stream_generator.h"

namespace {

using bytes = std::vector<u8>;

coro_ctx g_ctx;  // as in the programs: one static context, one arena for the process

// One arena for the process, its hooks installed only while a run goes on: the
// streams a test writes take their models from the heap, not from what the
// last run left of the arena.
coro_ctx* fresh_ctx(u32 dict_log2) {
  static bool arena = [] {
    const mem_hooks_scope keep(mem_realloc_hook, mem_size_hook, mem_hook_context);
    return arena_setup(&g_ctx, 28);  // room for the largest build
  }();
  EXPECT_TRUE(arena);
  g_ctx.dict_log2 = dict_log2;  // the arena hook then holds the decoder to that build's arena
  coro_fresh_run(&g_ctx);
  return &g_ctx;
}

// The unpacker's road: input read in chunks, output drained when full, the end
// of the input told by an empty span.
routine_run unpack(const bytes& stream, u32 dict_log2, size_t in_step, size_t out_step) {
  coro_ctx* ctx = fresh_ctx(dict_log2);
  const mem_hooks_scope hooks = arena_hooks_scope(ctx);
  return drive_routine(ctx, stream, in_step, out_step);
}

bytes sample_data(size_t size, u64 seed) {
  test_random rnd(seed);
  bytes data;
  while (data.size() < size) {
    if (data.size() > 100 && rnd.chance(60)) {
      u32 back = rnd.range(1, u32(std::min<size_t>(data.size(), 60000)));
      for (u32 n = rnd.range(3, 200); n > 0; --n) data.push_back(data[data.size() - back]);
    } else {
      data.push_back(u8(rnd.range(32, 90)));
    }
  }
  data.resize(size);
  return data;
}

TEST(DecodeRoutine, EveryBuildsDictionarySizeFitsItsArena) {
  bytes data = sample_data(200000, 1);
  for (u32 log2 = 15; log2 <= 28; ++log2) {
    compress_options o;
    o.fast_adapt = log2 % 2;
    o.polar = log2 % 3 == 0;
    o.block_size = 50000;
    o.sync_every = 1;
    o.sync_reset_mode = log2 % 4;
    bytes stream = compress(data, log2, o);
    routine_run r = unpack(stream, log2, 65536, 65536);
    ASSERT_EQ(r.last, coro_done) << log2;
    ASSERT_TRUE(r.out == data) << log2;
    EXPECT_EQ(g_ctx.out_total, data.size());
    // The decoder with all its models stays well inside its build's arena.
    EXPECT_LT(u64(r.arena_peak), (u64(1) << log2) + 0x100000) << log2;
  }
}

TEST(DecodeRoutine, AStreamOfTheWrongDictionarySizeDoesNotDecodeToItsBytes) {
  bytes data = sample_data(100000, 2);
  bytes stream = compress(data, 20);
  routine_run right = unpack(stream, 20, 65536, 65536);
  EXPECT_TRUE(right.out == data);
  routine_run wrong = unpack(stream, 21, 65536, 65536);
  EXPECT_FALSE(wrong.last == coro_done && wrong.out == data);
}

TEST(DecodeRoutine, SameBytesForEverySpanAndRoom) {
  generator_options o;
  o.dict_log2 = 16;
  o.output_size = 200000;
  generated_stream g = generate_stream(77, o);
  for (size_t in_step : {size_t(1), size_t(13), size_t(65536), g.stream.size()}) {
    for (size_t out_step : {size_t(1), size_t(65536)}) {
      if (in_step == 1 && out_step == 1) continue;
      routine_run r = unpack(g.stream, 16, in_step, out_step);
      EXPECT_EQ(r.last, coro_done) << in_step << "/" << out_step;
      EXPECT_TRUE(r.out == g.expected) << in_step << "/" << out_step;
      EXPECT_EQ(r.fed, g.stream.size());
      // Resets of every kind remake the models in the storage they first took.
      EXPECT_LT(u64(r.arena_peak), (u64(1) << 16) + 0x100000);
    }
  }
}

TEST(DecodeRoutine, StreamsCutShortFail) {
  bytes data = sample_data(150000, 3);
  compress_options o;
  o.stored = stored_policy::always;
  o.block_size = 70000;
  bytes stored = compress(data, 17, o);
  bytes coded = compress(data, 17);
  for (const bytes* s : {&stored, &coded}) {
    // (Cut inside the trailer a stream still finishes: its missing bytes read
    // as zeros, and the routine's decoder does not compare the trailer.)
    for (size_t keep : {size_t(1), s->size() / 3, s->size() * 2 / 3}) {
      bytes cut(s->begin(), s->begin() + keep);
      routine_run r = unpack(cut, 17, 65536, 65536);
      EXPECT_EQ(r.last, coro_failed) << keep;
      if (s == &stored) {
        // A stored block cut short hands out only the stream's own bytes.
        ASSERT_LE(r.out.size(), data.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
      }
    }
  }
}

}  // namespace
