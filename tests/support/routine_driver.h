#pragma once
// Drives the resumable decode call to the end of a run on the unpacker's road:
// input read into a buffer in steps of a chosen size, the end of the input told
// by an empty span, output drained from a room of a chosen size whenever it is
// full. The context comes prepared for a fresh run (arena emptied, state 0).
#include <algorithm>
#include <cstring>
#include <vector>

#include "lzd_compiler.h"
#include "lzd_coro.h"

struct routine_run {
  std::vector<u8> out;
  coro_code last = coro_done;
  u64 fed = 0;         // input bytes handed to the routine
  u32 calls = 0;       // coro_call calls made
  u32 arena_peak = 0;  // most of the arena in use after any call
};

// Every coro_call of a run is made from this one frame, at one stack depth.
LZD_NOINLINE inline routine_run drive_routine(coro_ctx* ctx, const std::vector<u8>& input, std::size_t in_step,
                                              std::size_t out_step, u32 call_limit = 50000000) {
  std::vector<u8> inbuf(std::max<std::size_t>(in_step, 1)), outbuf(std::max<std::size_t>(out_step, 1));
  routine_run r;
  ctx->inpos = ctx->inbeg = ctx->inend = inbuf.data();
  ctx->outpos = ctx->outbeg = outbuf.data();
  ctx->outend = outbuf.data() + out_step;
  while (r.calls < call_limit) {
    coro_code code = coro_call(ctx, decode_task);
    r.calls++;
    r.arena_peak = std::max(r.arena_peak, ctx->arena_used);
    if (code == coro_need_input) {
      std::size_t n = std::min<std::size_t>(in_step, input.size() - r.fed);
      std::memcpy(inbuf.data(), input.data() + r.fed, n);
      r.fed += n;
      ctx->inpos = inbuf.data();
      ctx->inend = inbuf.data() + n;
      continue;
    }
    r.out.insert(r.out.end(), ctx->outbeg, ctx->outpos);
    r.last = code;
    if (code != coro_output_full) break;
    ctx->outpos = outbuf.data();
  }
  return r;
}
