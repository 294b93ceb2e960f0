#pragma once
// An allocation hook over the heap that refuses every request once its ration
// is spent: a number of allocations, or a number of bytes asked for. It also
// counts the blocks still live, so a test can see that a failure handed back
// what it had taken. It installs itself for its lifetime; one at a time.
#include "lzd_types.h"

class rationed_heap {
 public:
  static constexpr u64 unlimited = ~u64(0);

  explicit rationed_heap(u64 allocations = unlimited, u64 bytes = unlimited);
  ~rationed_heap();
  rationed_heap(const rationed_heap&) = delete;
  rationed_heap& operator=(const rationed_heap&) = delete;

  // A request of a size above 0 is granted while an allocation is left and its
  // size fits in the bytes left; each grant spends one and its size. Frees are
  // always served. Both may be set again at any time.
  u64 allocations_left;
  u64 bytes_left;
  long live = 0;  // blocks allocated through the hook and not yet freed
};
