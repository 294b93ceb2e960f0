/*
 * Puts a counting filter in front of the heap's own hook, reached through one global pointer
 * because the hook is a plain function.
 */
#include "rationed_heap.h"

#include <cassert>

#include "lzd_mem.h"

namespace {

rationed_heap* g_ration = nullptr;

void* rationed_hook(void* block, u64 size, u64* actual, bool movable, void* context) {
  rationed_heap& r = *g_ration;
  if (size == 0) {
    if (block != nullptr) --r.live;
    return heap_realloc_hook(block, 0, actual, movable, context);
  }
  // Refusal comes before the heap is asked, so the old block and both counters stay as they were.
  // Resizing a block is charged its whole new size.
  if (r.allocations_left == 0 || size > r.bytes_left) return nullptr;
  void* result = heap_realloc_hook(block, size, actual, movable, context);
  if (result == nullptr) return nullptr;
  if (r.allocations_left != rationed_heap::unlimited) --r.allocations_left;
  if (r.bytes_left != rationed_heap::unlimited) r.bytes_left -= size;
  if (block == nullptr) ++r.live;
  return result;
}

}  // namespace

rationed_heap::rationed_heap(u64 allocations, u64 bytes) : allocations_left(allocations), bytes_left(bytes) {
  assert(g_ration == nullptr);
  g_ration = this;
  mem_realloc_hook = rationed_hook;
}

rationed_heap::~rationed_heap() {
  mem_realloc_hook = heap_realloc_hook;
  g_ration = nullptr;
}
