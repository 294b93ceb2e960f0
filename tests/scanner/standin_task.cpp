// The stand-in decode routine: runs the scripts of standin_stream.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzd_coro.h"
#include "standin_stream.h"

// What the scanner promises every call: a non-empty input span, the whole sink
// as output span, the block record in place.
static void check_call(coro_ctx* ctx) {
  if (ctx->inpos >= ctx->inend || ctx->outend - ctx->outpos != 0x40000 || !ctx->blk_cur) {
    std::fprintf(stderr, "standin: bad spans\n");
    std::abort();
  }
}

void standin_task(coro_ctx* ctx) {
  check_call(ctx);
  if (ctx->inend - ctx->inpos >= standin_header_size &&
      std::memcmp(ctx->inpos, standin_magic(), 8) == 0) {
    u64 remaining = get_u32(ctx->inpos + 8);
    u32 step = get_u32(ctx->inpos + 12);
    u32 out_per_call = get_u32(ctx->inpos + 16);
    u32 fail_call = get_u32(ctx->inpos + 20);
    for (u32 call = 1;; ++call) {
      if (call > 1) check_call(ctx);
      u64 avail = static_cast<u64>(ctx->inend - ctx->inpos);
      u64 m = step < avail ? step : avail;
      if (m > remaining) m = remaining;
      ctx->inpos += m;
      remaining -= m;
      ctx->out_total += out_per_call;
      if (call == fail_call) {
        coro_yield(ctx, coro_failed);
        break;
      }
      if (remaining == 0) break;
      if (m == avail) {
        coro_yield(ctx, coro_need_input);
      } else {
        ctx->outpos = ctx->outend;
        coro_yield(ctx, coro_output_full);
      }
    }
  } else {
    coro_yield(ctx, coro_failed);
  }
  // A run is never resumed after this.
  for (;;) coro_yield(ctx, coro_done);
}
