// The arena that holds one decoder at a time: bump allocation, frees do nothing,
// and the driver empties it by setting arena_used to 0.
#include <cstdlib>

#include "lzd_coro.h"
#include "lzd_decoder.h"

u64 arena_size(u32 dict_log2) { return (u64(1) << (dict_log2 + 1)) + 0x110000; }

void* arena_realloc_hook(void* block, u64 size, u64* actual_size, bool movable, void* context) {
  (void)block;
  (void)movable;
  coro_ctx* ctx = static_cast<coro_ctx*>(context);
  if (actual_size) *actual_size = size;
  u64 rounded = (size + 31) & ~u64(31);
  // One decoder never asks for more than the arena holds; refuse rather than overrun.
  if (ctx->arena_used + rounded > arena_size(ctx->dict_log2)) return nullptr;
  u8* result = ctx->arena_base + ctx->arena_used;
  ctx->arena_used = static_cast<u32>(ctx->arena_used + rounded);
  return result;
}

// The arena keeps no block sizes. Nothing in the decoder ever calls the size
// hook; one is installed only because the hook slots come in a pair, and it
// returns the block's address as its "size".
u64 arena_size_hook(void* block, void* context) {
  (void)context;
  return reinterpret_cast<u64>(block);
}

bool arena_setup(coro_ctx* ctx, u32 dict_log2) {
  ctx->dict_log2 = dict_log2;
  // Zero-filled without touching its pages: the large builds cost no memory until
  // used, and a window never cleared between trials reads the same on every run.
  u64 size = arena_size(dict_log2);
  void* raw = std::calloc(1, size + 4096);
  if (!raw) return false;
  ctx->arena_base = reinterpret_cast<u8*>((reinterpret_cast<std::uintptr_t>(raw) + 4095) & ~std::uintptr_t(4095));
  ctx->arena_used = 0;
  mem_realloc_hook = arena_realloc_hook;
  mem_size_hook = arena_size_hook;
  mem_hook_context = ctx;
  return true;
}
