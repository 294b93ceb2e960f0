#pragma once
// The decode routine's work on a decoder already open (null: none could be
// opened): the driver's spans handed over call after call, suspending whenever
// the driver must refill, drain or stop, to the stream's end. Call makes one
// decode call: decode_call for the programs (decode_task); the tests' reference
// decoders have its shape and run through the same routine.
#include "lzd_coro.h"
#include "lzd_decoder.h"

using decode_call_fn = decode_status (*)(decoder_state* d, const u8* in, u64* in_size, u8* out, u64* out_size);

template <decode_call_fn Call>
void run_decode_routine(coro_ctx* ctx, decoder_state* d) {
  ctx->decoder = d;
  if (d) {
    for (;;) {
      // After a resumption the span is taken as the driver set it, untested:
      // an empty one tells the decoder that no more input follows.
      if (ctx->inpos >= ctx->inend) coro_yield(ctx, coro_need_input);
      u64 in_size = static_cast<u32>(ctx->inend - ctx->inpos);
      if (ctx->outpos >= ctx->outend) coro_yield(ctx, coro_output_full);
      u64 out_size = static_cast<u32>(ctx->outend - ctx->outpos);
      decode_status status = Call(d, ctx->inpos, &in_size, ctx->outpos, &out_size);
      ctx->inpos += in_size;
      ctx->outpos += out_size;
      ctx->out_total = decoder_out_total(d);
      if (status < decode_finished) continue;
      // A resumption after a failure would only end the run with coro_done,
      // which coro_finish leaves to the next coro_call.
      if (status > decode_finished) coro_finish(ctx, coro_failed);
      break;
    }
  }
  // state 0: the next coro_call starts a fresh run; this one is never resumed.
  coro_finish(ctx, coro_done);
}
