#include "scan_args.h"

#include <cstdint>
#include <cstdlib>

u32 parse_size_arg(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);  // saturates beyond its own range
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<u32>(static_cast<i32>(v));
}

u32 parse_entropy_arg(const char* text) {
  double product = std::strtod(text, nullptr) * 65536.0;
  // -2^63 and 2^63 are exact doubles; the comparison is false for a NaN.
  if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) return 0;
  return static_cast<u32>(static_cast<u64>(static_cast<i64>(product)));
}
