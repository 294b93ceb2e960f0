// The decode routine: opens a decoder and hands it the driver's spans call after
// call, suspending whenever the driver must refill, drain or stop.
#include "lzd_coro.h"
#include "lzd_decoder.h"

void decode_task(coro_ctx* ctx) {
  decoder_params params{24, ctx->dict_log2, 0, 0, nullptr};
  decode_task_with(ctx, decoder_open(&params));
}

void decode_task_with(coro_ctx* ctx, decoder_state* d) {
  ctx->decoder = d;
  if (d) {
    for (;;) {
      // After a resumption the span is taken as the driver set it, untested:
      // an empty one tells the decoder that no more input follows.
      if (ctx->inpos >= ctx->inend) coro_yield(ctx, coro_need_input);
      u64 in_size = static_cast<u32>(ctx->inend - ctx->inpos);
      if (ctx->outpos >= ctx->outend) coro_yield(ctx, coro_output_full);
      u64 out_size = static_cast<u32>(ctx->outend - ctx->outpos);
      decode_status status = decode_call(d, ctx->inpos, &in_size, ctx->outpos, &out_size);
      ctx->inpos += in_size;
      ctx->outpos += out_size;
      ctx->out_total = decoder_out_total(d);
      if (status < decode_finished) continue;
      if (status > decode_finished) coro_yield(ctx, coro_failed);
      break;
    }
  }
  // state 0: the next coro_call starts a fresh run; this one is never resumed.
  coro_yield(ctx, coro_done);
}
