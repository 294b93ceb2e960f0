// The stack copy of the resumable call: words where both ends allow, bytes for
// the rest, and never a byte outside the region.
#include <gtest/gtest.h>

#include <vector>

#include "platform/context.h"

namespace {

TEST(ContextCopy, EveryLengthAndAlignmentCopiesExactlyTheRegion) {
  alignas(16) u8 source[256];
  for (u32 i = 0; i < sizeof source; ++i) source[i] = u8(i * 7 + 1);
  for (u32 from = 0; from < 16; ++from)
    for (u32 to = 0; to < 16; ++to)
      for (u32 n = 0; n <= 80; ++n) {
        alignas(16) u8 target[128];
        for (u8& b : target) b = 0xEE;
        context_copy_stack(target + to, source + from, n);
        for (u32 i = 0; i < sizeof target; ++i) {
          const bool inside = i >= to && i < to + n;
          ASSERT_EQ(target[i], inside ? source[from + i - to] : 0xEE)
              << "from " << from << " to " << to << " n " << n << " at " << i;
        }
      }
}

}  // namespace
