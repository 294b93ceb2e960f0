#pragma once
// What the decoder and its drivers ask of the compiler, in one place: inlining,
// branch hints, assertions, and the few bit operations the compilers provide as
// built-ins. The decoder is built with GCC or Clang only (the platform layer
// refuses every other compiler), so nothing here has a fallback.
#include <cstdio>
#include <cstdlib>

#include "lzd_types.h"

#if !defined(__GNUC__) && !defined(__clang__)
#error "the decoder is built with GCC or Clang"
#endif

#define LZD_INLINE inline __attribute__((always_inline))
#define LZD_NOINLINE __attribute__((noinline))
#define LZD_LIKELY(x) __builtin_expect(!!(x), 1)
#define LZD_UNLIKELY(x) __builtin_expect(!!(x), 0)
// Checks the arguments of a printf-like function against its format.
#define LZD_PRINTF_LIKE(format_arg, first_arg) __attribute__((format(printf, format_arg, first_arg)))

// The sanitizers the build runs under, told the way each compiler tells them
// (GCC by macros, Clang by __has_feature): LZD_ASAN for AddressSanitizer,
// LZD_UBSAN for UndefinedBehaviorSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define LZD_ASAN 1
#endif
#if defined(__SANITIZE_UNDEFINED__)
#define LZD_UBSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(LZD_ASAN)
#define LZD_ASAN 1
#endif
#if __has_feature(undefined_behavior_sanitizer) && !defined(LZD_UBSAN)
#define LZD_UBSAN 1
#endif
#endif

// Invariants. Checked in Debug and sanitizer builds, where a broken one stops the
// process at once; free in Release builds, where the conditions are never evaluated.
#if defined(LZD_ASAN) || defined(LZD_UBSAN) || !defined(NDEBUG)
#define LZD_ASSERTS_ON 1
#endif

#ifdef LZD_ASSERTS_ON
[[noreturn]] LZD_NOINLINE inline void lzd_invariant_broken(const char* text, const char* file, int line) {
  std::fprintf(stderr, "%s(%d): invariant broken: %s\n", file, line, text);
  std::abort();
}
#define LZD_ASSERT(cond) \
  (LZD_LIKELY(cond) ? void(0) : lzd_invariant_broken(#cond, __FILE__, __LINE__))
#else
#define LZD_ASSERT(cond) void(0)
#endif

// Index of the highest set bit; v is not 0.
LZD_INLINE u32 lzd_floor_log2(u32 v) { return 31u - u32(__builtin_clz(v)); }
// Index of the lowest set bit; v is not 0.
LZD_INLINE u32 lzd_lowest_bit(u64 v) { return u32(__builtin_ctzll(v)); }
constexpr bool lzd_is_power_of_two(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

// Big-endian loads from any address.
LZD_INLINE u32 lzd_load_be32(const u8* p) {
  u32 w;
  __builtin_memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  return w;
}
LZD_INLINE u64 lzd_load_be64(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}
