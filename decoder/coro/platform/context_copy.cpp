// The parts of the context switch that every platform shares: the unchecked
// stack copies and the sanitizer's notice before a jump.
#include "context.h"

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzd_compiler.h"
#ifdef LZD_ASAN
#include <sanitizer/asan_interface.h>
#endif

__attribute__((no_sanitize("address"))) void context_copy_stack(u8* dst, const u8* src, u64 n) {
  // Volatile keeps the compiler from turning the loops into a (checked) memcpy
  // call. The region's ends (a frame address and a local array) and the save
  // area lie on 16-byte boundaries in practice, so 16-byte vectors (8-byte
  // words without a vector unit) carry it, two to a step: it is copied at every
  // suspension, at least once per trial. Any other alignment, and a tail, go
  // bytewise.
  u64 i = 0;
  if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) == 0) {
#if defined(__SSE2__)
    typedef __m128i word;
#else
    typedef u64 word;
#endif
    volatile word* d = reinterpret_cast<word*>(dst);
    const volatile word* s = reinterpret_cast<const word*>(src);
    const u64 words = n / sizeof(word);
    u64 w = 0;
    for (; w + 2 <= words; w += 2) {
      const word a = s[w], b = s[w + 1];
      d[w] = a;
      d[w + 1] = b;
    }
    if (w < words) d[w] = s[w];
    i = words * sizeof(word);
  }
  volatile u8* d = dst;
  const volatile u8* s = src;
  for (; i < n; ++i) d[i] = s[i];
}

void context_before_jump() {
#ifdef LZD_ASAN
  __asan_handle_no_return();
#endif
}
