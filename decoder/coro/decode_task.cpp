// The decode routine: opens a decoder for the build's window and runs it.
#include "decode_routine.h"

void decode_task(coro_ctx* ctx) {
  decoder_params params{24, ctx->dict_log2, 0, 0, nullptr};
  run_decode_routine<decode_call>(ctx, decoder_open(&params));
}
