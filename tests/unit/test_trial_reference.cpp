// The scanner's trial decode against a reference decoder whose model set is
// made the plain way: every model set up (and the literal models copied from
// model 0) and every bit probability set at the stream's set-up and again at
// every reset, as the set-up at stream start is defined, instead of each model
// being made from a constant start code at its first symbol and the
// probabilities at the first coded block. Both run through the resumable decode call
// as the scanner runs a trial, at every position of random bytes and of written
// streams with damage, and must agree on every call's code, consumed and
// written counts, total and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lzd_compiler.h"
#include "lzd_coro.h"
#include "lzd_decoder.h"
#include "decode_routine.h"
#include "lzd_decompbase.h"
#include "reference_decoders.h"
#include "stream_compressor.h"
#include "stream_generator.h"

namespace {

// ------------------------------------------------------------ the reference

// The decode routine, with the reference's loop.
void reference_task(coro_ctx* ctx) {
  decoder_params params{24, ctx->dict_log2, 0, 0, nullptr};
  run_decode_routine<eager_decode_call>(ctx, decoder_open(&params));
}

// ------------------------------------------------------------ the scanner's trial

enum : u32 { sink_size = 0x40000, arena_log2 = 20 };

// The reference sets up every model at every trial; under the sanitizers the
// inputs are cut to an eighth to keep the run short.
#ifdef LZD_ASAN
constexpr u32 input_share = 8;
#else
constexpr u32 input_share = 1;
#endif
constexpr u64 followed_output = u64(1) << 20;  // how far an accepted trial is followed

coro_ctx g_ctx;
alignas(4096) u8 g_sink[sink_size];

struct call_result {
  coro_code code;
  u64 consumed, written, out_total;
  bool operator==(const call_result& o) const {
    return code == o.code && consumed == o.consumed && written == o.written && out_total == o.out_total;
  }
};

struct trial_result {
  std::vector<call_result> calls;
  bytes output;
};

// A fresh run from p with all input to `end` and a 256 KB output span, as the
// scanner starts a trial; while the output span is full it is emptied and the
// run resumed, as the scanner follows an accepted stream.
trial_result run_trial(coro_routine routine, u32 dict_log2, u8* p, u8* end) {
  coro_ctx* ctx = &g_ctx;
  ctx->dict_log2 = dict_log2;
  coro_fresh_run(ctx);
  ctx->inpos = ctx->inbeg = p;
  ctx->inend = end;
  ctx->outpos = ctx->outbeg = g_sink;
  ctx->outend = g_sink + sink_size;
  trial_result r;
  for (;;) {
    const u8* from = ctx->inpos;
    const coro_code code = coro_call(ctx, routine);
    const u64 written = u64(ctx->outpos - g_sink);
    r.calls.push_back({code, u64(ctx->inpos - from), written, ctx->out_total});
    r.output.insert(r.output.end(), g_sink, g_sink + written);
    if (code != coro_output_full || ctx->out_total >= followed_output) break;
    ctx->outpos = g_sink;
  }
  // A run left suspended is dropped with the arena, as the scanner drops it.
  ctx->state = 0;
  return r;
}

struct arena_guard {
  arena_guard() {
    saved_realloc = mem_realloc_hook;
    saved_size = mem_size_hook;
    saved_context = mem_hook_context;
    ok = arena_setup(&g_ctx, arena_log2);
  }
  ~arena_guard() {
    mem_realloc_hook = saved_realloc;
    mem_size_hook = saved_size;
    mem_hook_context = saved_context;
  }
  mem_realloc_fn saved_realloc;
  mem_size_fn saved_size;
  void* saved_context;
  bool ok;
};

// Where the window of the trial just run lies in the arena: a trial may read
// window bytes it never wrote, which are then an earlier trial's, so a window
// must lie at one place for every trial of a run, the record its only neighbour
// below and the models' storage above.
u64 window_offset() {
  const decoder_state* d = reinterpret_cast<const decoder_state*>(g_ctx.arena_base);
  return u64(d->m_window - g_ctx.arena_base);
}

// Every position of the input; returns the number of trials that decoded bytes.
u64 expect_same_trials(bytes input, u32 dict_log2, const std::string& what) {
  static arena_guard arena;
  EXPECT_TRUE(arena.ok);
  if (!arena.ok) return 0;
  u8* const end = input.data() + input.size();
  const u64 window_at = (sizeof(decoder_state) + 31) & ~u64(31);
  u64 decoding = 0;
  for (size_t pos = 0; pos < input.size(); ++pos) {
    const trial_result fast = run_trial(decode_task, dict_log2, input.data() + pos, end);
    if (window_offset() != window_at) {
      ADD_FAILURE() << what << ": the window of the trial at " << pos << " lies at " << window_offset();
      return decoding;
    }
    const trial_result plain = run_trial(reference_task, dict_log2, input.data() + pos, end);
    if (!(fast.calls == plain.calls) || fast.output != plain.output) {
      ADD_FAILURE() << what << ": trials differ at position " << pos << " (first call: code " << fast.calls[0].code
                    << " / " << plain.calls[0].code << ", consumed " << fast.calls[0].consumed << " / "
                    << plain.calls[0].consumed << ", written " << fast.calls[0].written << " / "
                    << plain.calls[0].written << ", total " << fast.calls[0].out_total << " / "
                    << plain.calls[0].out_total << ", calls " << fast.calls.size() << " / " << plain.calls.size()
                    << ")";
      return decoding;
    }
    if (fast.calls[0].out_total != 0) ++decoding;
  }
  return decoding;
}

// Damage of the kinds files show: flipped bits, bytes dropped and inserted,
// and a run of foreign bytes.
bytes damaged(bytes stream, test_random& rnd) {
  const u32 flips = rnd.range(1, 8);
  for (u32 i = 0; i < flips; ++i) stream[rnd.below(u32(stream.size()))] ^= u8(1u << rnd.below(8));
  if (rnd.chance(50)) stream.erase(stream.begin() + rnd.below(u32(stream.size())));
  if (rnd.chance(50)) stream.insert(stream.begin() + rnd.below(u32(stream.size())), u8(rnd.below(256)));
  if (rnd.chance(50)) {
    const u32 at = rnd.below(u32(stream.size())), n = std::min<u32>(rnd.range(1, 64), u32(stream.size()) - at);
    for (u32 i = 0; i < n; ++i) stream[at + i] = u8(rnd.below(256));
  }
  return stream;
}

TEST(TrialReference, RandomBytes) {
  test_random rnd(2027);
  for (u32 dict_log2 : {16u, 20u}) expect_same_trials(rnd.fill(48 * 1024 / input_share), dict_log2, "random bytes");
}

TEST(TrialReference, DamagedGeneratedStreams) {
  // Every event kind, reset mode and block kind, both option bits, behind a few
  // bytes of noise so that trials start ahead of, at and inside each stream.
  test_random rnd(77);
  u64 decoding = 0;
  u64 positions = 0;
  for (u64 seed = 1; positions < 64 * 1024 / input_share; ++seed) {
    generator_options o;
    o.dict_log2 = seed % 2 == 0 ? 15 : 16;
    o.output_size = 300000 / input_share;
    const generated_stream g = generate_stream(seed, o);
    bytes input = rnd.fill(rnd.range(1, 40));
    const bytes stream = seed % 4 == 0 ? g.stream : damaged(g.stream, rnd);
    input.insert(input.end(), stream.begin(), stream.end());
    positions += input.size();
    decoding += expect_same_trials(input, o.dict_log2, "generated stream " + std::to_string(seed));
  }
  EXPECT_GT(decoding, 8u);
}

TEST(TrialReference, DamagedCompressedData) {
  // Text-like data compressed with long coded blocks, resets and sync blocks.
  test_random rnd(5);
  const char* words[] = {"stream ", "block ", "model ", "window ", "trial ", "scanner ", "\n", "0x1F "};
  bytes text;
  while (text.size() < 200000 / input_share) {
    const char* w = words[rnd.below(8)];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  for (u32 round = 0; round < 4; ++round) {
    compress_options o;
    o.fast_adapt = round & 1;
    o.polar = (round >> 1) & 1;
    o.block_size = 16384;
    o.block_reset_mode = round % 3;
    o.sync_every = 2;
    o.sync_reset_mode = 1 + round % 2;
    const bytes stream = compress(text, 16, o);
    const bytes input = round == 0 ? stream : damaged(stream, rnd);
    EXPECT_GT(expect_same_trials(input, 16, "compressed round " + std::to_string(round)), 0u);
  }
}

}  // namespace
