// A one-level coroutine: the decode routine's live stack is copied out of the
// way when it suspends and back to the same addresses when it resumes.
#include "lzd_coro.h"

#include "lzd_compiler.h"

#include <cstdio>
#include <cstdlib>

#include "platform/context.h"

// The lowest address of this helper's frame lies below every byte its caller
// uses after a resumption, whatever the compiler spilled where.
LZD_NOINLINE static u8* frame_below_caller() {
  return static_cast<u8*>(__builtin_frame_address(0));
}

static void coro_start(coro_ctx* ctx, coro_routine routine);

LZD_NOINLINE coro_code coro_call(coro_ctx* ctx, coro_routine routine) {
  if (context_save(&ctx->caller_jb) != 0) return static_cast<coro_code>(ctx->state);
  if (ctx->state != 0) {
    if (ctx->stack_sp == nullptr) {
      // The routine finished with coro_failed: nothing of it is left to resume.
      ctx->state = coro_done;
      return coro_done;
    }
    context_copy_stack(ctx->stack_sp, ctx->stack_save, static_cast<u64>(ctx->stack_top - ctx->stack_sp));
    context_before_jump();
    context_jump(&ctx->task_jb, 1);
  }
  coro_start(ctx, routine);
  return static_cast<coro_code>(ctx->state);
}

// The launcher of a fresh run.
LZD_NOINLINE static void coro_start(coro_ctx* ctx, coro_routine routine) {
  // The cushion keeps the routine's region clear of the frames a resuming
  // coro_call runs in while it copies the region back.
  volatile u8 cushion[65536];
  ctx->stack_top = const_cast<u8*>(&cushion[0]);
  routine(ctx);
}

LZD_NOINLINE void coro_yield(coro_ctx* ctx, coro_code code) {
  ctx->stack_sp = frame_below_caller();
  if (context_save(&ctx->task_jb) != 0) return;
  ctx->state = code;
  u64 live = static_cast<u64>(ctx->stack_top - ctx->stack_sp);
  if (live > coro_stack_save_size) {
    // The routine suspends only in its own small frame; anything deeper is a bug.
    std::fputs("coro_yield: routine stack too deep to save\n", stderr);
    std::abort();
  }
  context_copy_stack(ctx->stack_save, ctx->stack_sp, live);
  context_before_jump();
  context_jump(&ctx->caller_jb, 1);
}

// A trial on bytes that are no stream ends here at once, so the stack copy and
// the saved context that a resumption would need are not made.
void coro_finish(coro_ctx* ctx, coro_code code) {
  LZD_ASSERT(code == coro_done || code == coro_failed);
  ctx->stack_sp = nullptr;
  ctx->state = code;
  context_before_jump();
  context_jump(&ctx->caller_jb, 1);
}
