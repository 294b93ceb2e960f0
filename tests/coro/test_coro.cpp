// The resumable decode call: suspension codes, the driver's side of the
// protocol, and the arena, against the scripted stand-in decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lzd_coro.h"
#include "../support/routine_driver.h"
#include "scripted_decoder.h"

namespace {

coro_ctx g_ctx;  // as in the programs: one static context, one arena for the process

coro_ctx* fresh_ctx() {
  static bool arena = arena_setup(&g_ctx, 15);
  EXPECT_TRUE(arena);
  coro_fresh_run(&g_ctx);
  scripted_calls.clear();
  scripted_opened.clear();
  scripted_refuse_open = false;
  return &g_ctx;
}

// A driver in the unpacker's manner: input in spans of in_step bytes, output
// rooms of out_step bytes, the end of input signalled by an empty span.
routine_run drive(const std::vector<u8>& input, std::size_t in_step, std::size_t out_step) {
  return drive_routine(fresh_ctx(), input, in_step, out_step);
}

std::vector<u8> sample(std::size_t n, u8 end) {
  std::vector<u8> v(n);
  // The remainder stays below 0xFD, so the mark bytes 0xFE and 0xFF can occur only as the appended
  // end. The i / 251 term breaks the 253-byte period of i * 7: v[0] is 0 but v[253] is 1, so
  // output displaced by one period does not compare equal.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<u8>((i * 7 + i / 251) % 0xFD);
  v.push_back(end);
  return v;
}

TEST(Coro, SameOutputForEverySpanSize) {
  // The data is longer than two rooms of 65536, so even the larger room fills before the stream
  // ends.
  std::vector<u8> input = sample(150000, 0xFF);
  std::vector<u8> expect(input.begin(), input.end() - 1);
  for (std::size_t in_step : {std::size_t(1), std::size_t(7), std::size_t(65536), input.size()}) {
    for (std::size_t out_step : {std::size_t(1), std::size_t(65536)}) {
      if (in_step == 1 && out_step == 1) continue;  // covered by 7/1, and slow
      routine_run r = drive(input, in_step, out_step);
      EXPECT_EQ(r.last, coro_done) << in_step << "/" << out_step;
      EXPECT_EQ(r.out, expect) << in_step << "/" << out_step;
      EXPECT_EQ(g_ctx.out_total, expect.size());
      // State is back at 0 once a run is done, which leaves the context ready to start another.
      EXPECT_EQ(g_ctx.state, 0u);
    }
  }
}

// A failure is reported once, and the call after it returns coro_done. A driver therefore has to
// act on coro_failed when it sees it, since the last code alone would look like success.
TEST(Coro, FailureThenDoneWithoutADecodeCall) {
  std::vector<u8> input = sample(1000, 0xFE);
  coro_ctx* ctx = fresh_ctx();
  std::vector<u8> out(4096);
  ctx->inpos = input.data();
  ctx->inend = input.data() + input.size();
  ctx->outpos = ctx->outbeg = out.data();
  ctx->outend = out.data() + out.size();
  EXPECT_EQ(coro_call(ctx, decode_task), coro_failed);
  // The state keeps the failure code as its resume point, so the next call winds the run up
  // instead of opening a new decoder.
  EXPECT_EQ(ctx->state, u32(coro_failed));
  EXPECT_EQ(ctx->inpos, input.data() + input.size());  // the failing call's bytes were counted
  std::size_t calls = scripted_calls.size();
  u8* inpos = ctx->inpos;
  u8* outpos = ctx->outpos;
  EXPECT_EQ(coro_call(ctx, decode_task), coro_done);
  EXPECT_EQ(scripted_calls.size(), calls);
  EXPECT_EQ(ctx->inpos, inpos);
  EXPECT_EQ(ctx->outpos, outpos);
  EXPECT_EQ(ctx->state, 0u);
}

TEST(Coro, EmptySpanAtStartThenFinalEmptyCall) {
  coro_ctx* ctx = fresh_ctx();
  u8 out[16];
  // An arbitrary nonzero total, to show that opening the decoder and suspending for input leave it
  // alone.
  ctx->out_total = 77;
  ctx->inpos = ctx->inend = nullptr;
  ctx->outpos = ctx->outbeg = out;
  ctx->outend = out + sizeof out;
  EXPECT_EQ(coro_call(ctx, decode_task), coro_need_input);
  // The decoder is opened before the routine first asks for input, so one exists although no
  // decode call was made.
  EXPECT_EQ(scripted_opened.size(), 1u);
  EXPECT_TRUE(scripted_calls.empty());
  EXPECT_EQ(ctx->out_total, 77u);
  // Resumed with an empty span: one decode call marked final, with no input.
  EXPECT_EQ(coro_call(ctx, decode_task), coro_failed);
  ASSERT_EQ(scripted_calls.size(), 1u);
  EXPECT_TRUE(scripted_calls[0].final);
  EXPECT_EQ(scripted_calls[0].in_size, 0u);
  // The scripted decoder has seen no byte yet, so it reports a failed setup and not a truncated
  // stream.
  EXPECT_EQ(scripted_calls[0].status, decode_setup_failed);
}

TEST(Coro, FullOutputSpanSuspendsBeforeTheFirstCall) {
  coro_ctx* ctx = fresh_ctx();
  std::vector<u8> input = sample(10, 0xFF);
  u8 out[64];
  ctx->inpos = input.data();
  ctx->inend = input.data() + input.size();
  // Start and end coincide, so there is no room at all. Moving outend alone is enough to resume:
  // the 10 bytes and the end mark then fit in one decode call.
  ctx->outpos = ctx->outbeg = ctx->outend = out;
  EXPECT_EQ(coro_call(ctx, decode_task), coro_output_full);
  EXPECT_TRUE(scripted_calls.empty());
  ctx->outend = out + sizeof out;
  EXPECT_EQ(coro_call(ctx, decode_task), coro_done);
  EXPECT_EQ(std::vector<u8>(out, ctx->outpos), std::vector<u8>(input.begin(), input.end() - 1));
}

TEST(Coro, UnconsumedInputMovedAfterOutputFull) {
  coro_ctx* ctx = fresh_ctx();
  std::vector<u8> input = sample(300, 0xFF);
  std::vector<u8> first = input, moved(input.size() + 1000, 0);
  u8 out[100];
  std::vector<u8> got;
  // With 300 data bytes and a room of 100, the first call stops with 201 bytes unread: 200 of data
  // and the end mark.
  ctx->inpos = first.data();
  ctx->inend = first.data() + first.size();
  ctx->outpos = ctx->outbeg = out;
  ctx->outend = out + sizeof out;
  coro_code code = coro_call(ctx, decode_task);
  ASSERT_EQ(code, coro_output_full);
  // Move what is left to another place, scribble over the old one, go on there.
  std::size_t left = static_cast<std::size_t>(ctx->inend - ctx->inpos);
  std::memcpy(moved.data() + 500, ctx->inpos, left);
  // 0xFE fails the stream, so a routine that went on reading through a pointer kept from before
  // the suspension would end in coro_failed.
  std::memset(first.data(), 0xFE, first.size());
  got.insert(got.end(), out, ctx->outpos);
  ctx->inpos = moved.data() + 500;
  ctx->inend = ctx->inpos + left;
  ctx->outpos = out;
  // The second hundred bytes come back with coro_output_full and are collected in the loop. The
  // last hundred arrive together with coro_done, which leaves the loop, so they are appended after
  // it.
  while ((code = coro_call(ctx, decode_task)) == coro_output_full) {
    got.insert(got.end(), out, ctx->outpos);
    ctx->outpos = out;
  }
  got.insert(got.end(), out, ctx->outpos);
  EXPECT_EQ(code, coro_done);
  EXPECT_EQ(got, std::vector<u8>(input.begin(), input.end() - 1));
}

TEST(Coro, ANewRunAfterDoneLandsAtTheArenaBase) {
  for (int run = 0; run < 3; ++run) {
    routine_run r = drive(sample(100, 0xFF), 64, 64);
    EXPECT_EQ(r.last, coro_done);
    // 100 bytes in spans and rooms of 64 need several resumptions; a single opened decoder shows
    // that resuming does not open another.
    ASSERT_EQ(scripted_opened.size(), 1u);
    EXPECT_EQ(reinterpret_cast<u8*>(scripted_opened[0]), g_ctx.arena_base);
  }
}

// Here the run ends with coro_done, not coro_failed, and the total keeps its old value of 5, so
// the code by itself does not tell this case from a finished stream.
TEST(Coro, DecoderThatCannotBeOpenedEndsTheRun) {
  coro_ctx* ctx = fresh_ctx();
  scripted_refuse_open = true;
  u8 in[4] = {1, 2, 3, 0xFF}, out[4];
  ctx->out_total = 5;
  ctx->inpos = in;
  ctx->inend = in + 4;
  ctx->outpos = ctx->outbeg = out;
  ctx->outend = out + 4;
  EXPECT_EQ(coro_call(ctx, decode_task), coro_done);
  EXPECT_TRUE(scripted_calls.empty());
  EXPECT_EQ(ctx->out_total, 5u);
  EXPECT_EQ(ctx->state, 0u);
}

TEST(Arena, HookArithmeticAndSetup) {
  coro_ctx* ctx = fresh_ctx();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ctx->arena_base) % 4096, 0u);
  // arena_setup installs the hooks and passes the context as their argument; the scripted
  // decoder_open gets its memory through them.
  EXPECT_EQ(mem_realloc_hook, &arena_realloc_hook);
  EXPECT_EQ(mem_size_hook, &arena_size_hook);
  EXPECT_EQ(mem_hook_context, ctx);
  u64 actual = 0;
  EXPECT_EQ(arena_realloc_hook(nullptr, 1, &actual, true, ctx), ctx->arena_base);
  EXPECT_EQ(actual, 1u);
  // Requests take whole units of 32 bytes while actual reports the size asked for: 1 byte uses 32,
  // so the next block starts at base + 32, and 33 bytes use 64, which brings arena_used to 96.
  EXPECT_EQ(arena_realloc_hook(nullptr, 33, &actual, true, ctx), ctx->arena_base + 32);
  EXPECT_EQ(actual, 33u);
  EXPECT_EQ(ctx->arena_used, 96u);
  // A free takes nothing; a request beyond the arena is refused, not overrun.
  EXPECT_EQ(arena_realloc_hook(ctx->arena_base, 0, nullptr, true, ctx), ctx->arena_base + 96);
  EXPECT_EQ(ctx->arena_used, 96u);
  // The size equals the whole arena, of which 96 bytes are already taken, so it cannot fit.
  EXPECT_EQ(arena_realloc_hook(nullptr, arena_size(15), &actual, true, ctx), nullptr);
  // The size hook returns the block's address as a number, not its length.
  EXPECT_EQ(arena_size_hook(ctx->arena_base, ctx), reinterpret_cast<u64>(ctx->arena_base));
}

// The four values fit twice the dictionary plus 0x110000: for 15, 2 * 0x8000 + 0x110000 =
// 0x120000, and for 23, 2 * 0x800000 + 0x110000 = 0x1110000.
TEST(Arena, SizesFollowTheDictionary) {
  EXPECT_EQ(arena_size(15), 0x120000u);
  EXPECT_EQ(arena_size(16), 0x130000u);
  EXPECT_EQ(arena_size(23), 0x1110000u);
  EXPECT_EQ(arena_size(28), 0x20110000u);
}

}  // namespace
