// The parts of the context switch that every platform shares: the unchecked
// stack copies and the sanitizer's notice before a jump.
#include "context.h"

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CONTEXT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CONTEXT_ASAN 1
#endif
#ifdef CONTEXT_ASAN
#include <sanitizer/asan_interface.h>
#endif

__attribute__((no_sanitize("address"))) void context_copy_stack(u8* dst, const u8* src, u64 n) {
  // Volatile keeps the compiler from turning the loops into a (checked) memcpy
  // call. The region's ends (a frame address and a local array) and the save
  // area lie on 16-byte boundaries in practice, so 8-byte words carry it; any
  // other alignment, and a tail, go bytewise.
  u64 i = 0;
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 7) == 0) {
    volatile u64* d = reinterpret_cast<u64*>(dst);
    const volatile u64* s = reinterpret_cast<const u64*>(src);
    for (u64 w = 0; w < n / 8; ++w) d[w] = s[w];
    i = n & ~u64(7);
  }
  volatile u8* d = dst;
  const volatile u8* s = src;
  for (; i < n; ++i) d[i] = s[i];
}

void context_before_jump() {
#ifdef CONTEXT_ASAN
  __asan_handle_no_return();
#endif
}
