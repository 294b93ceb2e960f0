// The scanner's path on arbitrary bytes: a trial through the resumable decode
// call at every position, followed while it asks for output room, then ended
// as the unpacker ends a stream, with an empty input span.
#include <vector>

#include "lzd_compiler.h"
#include "lzd_coro.h"

namespace {

coro_ctx scan_ctx;
u8 scan_sink[0x40000];
constexpr u64 output_bound = u64(16) << 20;

LZD_NOINLINE void trial(u8* p, u8* end) {
  coro_ctx* ctx = &scan_ctx;
  coro_fresh_run(ctx);
  ctx->inpos = ctx->inbeg = p;
  ctx->inend = end;
  ctx->outpos = ctx->outbeg = scan_sink;
  ctx->outend = scan_sink + sizeof scan_sink;
  coro_code code = coro_call(ctx, decode_task);
  for (u32 calls = 0; code == coro_output_full || code == coro_need_input; ++calls) {
    if (ctx->out_total > output_bound) return;
    if (ctx->inpos < p || ctx->inpos > end || ctx->outpos > ctx->outend) __builtin_trap();
    if (calls > 100000) __builtin_trap();  // neither progress nor an end
    if (code == coro_need_input) ctx->inpos = ctx->inend = end;  // no more input follows
    ctx->outpos = scan_sink;
    code = coro_call(ctx, decode_task);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  static bool arena = arena_setup(&scan_ctx, 16);
  if (!arena || size > 2048) return 0;
  std::vector<u8> input(data, data + size);  // the context holds writable pointers
  for (std::size_t pos = 0; pos < size; ++pos) trial(input.data() + pos, input.data() + size);
  return 0;
}
