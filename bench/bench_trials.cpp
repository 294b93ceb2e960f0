// The scanner's trial cost: a fresh decode run at every byte position of random
// bytes, as the scanner makes one wherever the entropy screen lets a position
// through (on compressed-looking data, nearly everywhere).
#include <benchmark/benchmark.h>

#include "lzd_compiler.h"
#include "lzd_coro.h"
#include "lzd_decoder.h"
#include "sample_data.h"

namespace {

enum : u32 { trial_input_size = 65536, trial_sink_size = 0x40000 };

coro_ctx trial_ctx;
alignas(4096) u8 trial_sink[trial_sink_size];

// One fresh run per position over the rest of the input, as the scanner starts
// it: state 0, an emptied arena, no output yet. Returns the bytes decoded in all.
LZD_NOINLINE u64 trial_every_position(u8* data, u64 size) {
  coro_ctx* ctx = &trial_ctx;
  u64 decoded = 0;
  for (u64 p = 0; p < size; ++p) {
    coro_fresh_run(ctx);
    ctx->inbeg = data;
    ctx->inpos = data + p;
    ctx->inend = data + size;
    ctx->outbeg = trial_sink;
    ctx->outpos = trial_sink;
    ctx->outend = trial_sink + trial_sink_size;
    coro_call(ctx, decode_task);
    decoded += ctx->out_total;
  }
  return decoded;
}

void bm_trials(benchmark::State& state) {
  const u32 dict_log2 = static_cast<u32>(state.range(0));
  static bytes input = sample_random(trial_input_size, 7);
  static bool arena = arena_setup(&trial_ctx, 28);
  if (!arena) {
    state.SkipWithError("no arena");
    return;
  }
  trial_ctx.dict_log2 = dict_log2;
  // The arena hooks are process-wide: take them for this run and give back
  // whatever another benchmark had installed.
  mem_hooks_scope hooks = arena_hooks_scope(&trial_ctx);
  for (auto _ : state) benchmark::DoNotOptimize(trial_every_position(input.data(), input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Trials per second (items) equal scanned bytes per second on such data; a small
// and a large build's dictionary.
BENCHMARK(bm_trials)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
