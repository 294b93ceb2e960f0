#pragma once
// The resumable decode call: a driver describes an input span and an output span
// in its coro_ctx and calls coro_call; the decode routine runs the decoder and
// suspends whenever it needs the driver.
#include "lzd_decoder.h"
#include "lzd_types.h"

struct blk_info;  // the scanner's block record

enum coro_code : u32 {
  coro_done = 0,
  coro_need_input = 1,
  coro_output_full = 2,
  coro_failed = 3,
};

// A saved execution context: the callee-saved registers, stack pointer and
// resume address of the platform's calling convention.
struct coro_jump_buf {
  void* m_regs[32];
};

enum : u32 { coro_stack_save_size = 16384 };

struct coro_ctx {
  u8* inpos;
  u8* inbeg;
  u8* inend;
  u8* outpos;
  u8* outbeg;
  u8* outend;
  u8* stack_top;
  u8* stack_sp;  // null once the routine has finished (coro_finish)
  u32 state;
  coro_jump_buf caller_jb;
  coro_jump_buf task_jb;
  alignas(16) u8 stack_save[coro_stack_save_size];
  u32 dict_log2;
  u64 out_total;
  u8* arena_base;
  u32 arena_used;
  blk_info* blk_cur;
  u32 bufbeg;
  u32 unplen;
  // The run's decoder, set by the decode routine (null: none could be opened). It
  // stays readable after coro_failed (decoder_window_tail), until a new run
  // starts or the arena is emptied.
  decoder_state* decoder;
};

using coro_routine = void (*)(coro_ctx* ctx);

// Readies ctx for a fresh run in the emptied arena: the next coro_call opens a
// new decoder, and out_total counts from 0. The spans are the caller's to set.
inline void coro_fresh_run(coro_ctx* ctx) {
  ctx->state = 0;
  ctx->out_total = 0;
  ctx->arena_used = 0;
}

// Runs or continues the routine until its next suspension; returns its code.
// Every call of one run must be made at the same stack depth.
coro_code coro_call(coro_ctx* ctx, coro_routine routine);
// Suspends the routine with the code; returns when a later coro_call resumes it.
void coro_yield(coro_ctx* ctx, coro_code code);
// Suspends the routine for the last time, with coro_done or coro_failed: the
// run ends here, and nothing of the routine is kept. A coro_call after
// coro_failed then ends the run with coro_done, as resuming a routine that
// would only suspend with coro_done; after coro_done the next call starts a
// fresh run in any case.
[[noreturn]] void coro_finish(coro_ctx* ctx, coro_code code);
// The decode routine both drivers run: opens a decoder for ctx->dict_log2 and
// hands it the spans call after call, to the stream's end.
void decode_task(coro_ctx* ctx);

void* arena_realloc_hook(void* block, u64 size, u64* actual_size, bool movable, void* context);
u64 arena_size_hook(void* block, void* context);
// 2^(dict_log2 + 1) + 0x110000 bytes, on a 4096-byte boundary.
u64 arena_size(u32 dict_log2);
// Allocates the arena and installs the arena hooks; false when no arena could be had.
bool arena_setup(coro_ctx* ctx, u32 dict_log2);

// The arena hooks of ctx, installed for a scope (see mem_hooks_scope).
inline mem_hooks_scope arena_hooks_scope(coro_ctx* ctx) {
  return mem_hooks_scope(arena_realloc_hook, arena_size_hook, ctx);
}
