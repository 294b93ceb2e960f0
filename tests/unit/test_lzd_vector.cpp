// The growable array's growth rules, its assignment, the fatal growth line,
// and the counted arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exit_capture.h"
#include "lzd_vector.h"

namespace {

// Block and size are enough here: a null block means a fresh allocation, and size 0 a release.
struct hook_call {
  void* block;
  u64 size;
};

// Wraps the heap hook: records every call, can refuse, and reports exactly the
// size asked, or a larger usable size (which it then really provides).
struct recorder {
  std::vector<hook_call> calls;
  bool fail = false;
  // In bytes, and used only when it exceeds the size asked; 0 therefore means exact sizes.
  u64 report_actual = 0;
};
recorder* g_rec = nullptr;

void* recording_hook(void* block, u64 size, u64* actual, bool movable, void* context) {
  g_rec->calls.push_back({block, size});
  // Releases go through even while failing, so storage taken before the switch was set can still
  // be freed.
  if (size != 0 && g_rec->fail) return nullptr;
  u64 real = size != 0 && g_rec->report_actual > size ? g_rec->report_actual : size;
  void* result = heap_realloc_hook(block, real, actual, movable, context);
  // Replaces the heap's own, possibly larger, usable size. Without this the exact room checked by
  // the tests would depend on the platform's heap.
  if (result != nullptr && actual != nullptr) *actual = real;
  return result;
}

class Vector : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec;
    mem_realloc_hook = recording_hook;
  }
  void TearDown() override {
    mem_realloc_hook = heap_realloc_hook;
    g_rec = nullptr;
  }
  recorder rec;
};

TEST_F(Vector, StartsEmptyWithoutStorage) {
  // Neither construction nor releasing an empty vector may reach the hook.
  lzd::vector<u16> v;
  EXPECT_EQ(v.m_items, nullptr);
  EXPECT_EQ(v.m_count, 0u);
  EXPECT_EQ(v.m_allocated, 0u);
  v.release();
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Vector, GrowthHintRoundsToAPowerOfTwoAndOnlyThen) {
  // With the hint, 5 becomes 8 and 9 becomes 16, while powers of two, 1 included, stay as they
  // are. Without it the room is exactly the count asked.
  const struct {
    u32 min_count;
    bool hint;
    u32 capacity;
  } cases[] = {{5, true, 8}, {8, true, 8}, {9, true, 16}, {1, true, 1}, {5, false, 5}, {1000, false, 1000},
               {1000, true, 1024}};
  for (const auto& c : cases) {
    lzd::vector<u16> v;
    rec.calls.clear();
    EXPECT_TRUE(v.grow_storage(c.min_count, c.hint, sizeof(u16), true));
    EXPECT_EQ(v.m_allocated, c.capacity) << c.min_count << " " << c.hint;
    // Growing adds room only; the count changes through set_count or assignment.
    EXPECT_EQ(v.m_count, 0u);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].size, u64(c.capacity) * 2);
  }
}

TEST_F(Vector, GrowthNotAboveTheRoomCallsNoHook) {
  lzd::vector<u8> v;
  ASSERT_TRUE(v.grow_storage(10, false, 1, true));
  rec.calls.clear();
  // The last argument says whether a failure may be returned. It makes no difference here, because
  // 10 and 3 both fit the room of 10.
  EXPECT_TRUE(v.grow_storage(10, true, 1, false));
  EXPECT_TRUE(v.grow_storage(3, false, 1, false));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(v.m_allocated, 10u);
}

TEST_F(Vector, RoomFollowsALargerUsableSize) {
  lzd::vector<u16> v;
  // 32 items need 64 bytes, but the hook provides 100, so the room becomes 100 / 2 = 50 items.
  rec.report_actual = 100;
  ASSERT_TRUE(v.grow_storage(32, false, sizeof(u16), true));
  EXPECT_EQ(v.m_allocated, 50u);
}

TEST_F(Vector, SetCountZeroFillsAndReusesTheRoom) {
  lzd::vector<u16> v;
  ASSERT_TRUE(v.set_count(6));
  EXPECT_EQ(v.m_allocated, 6u);  // 0 -> 6 is no single-step growth: exact room
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i], 0u);
    v[i] = u16(0xAB00 + i);
  }
  u16* storage = v.m_items;
  rec.calls.clear();
  ASSERT_TRUE(v.set_count(2));
  EXPECT_EQ(v.m_count, 2u);
  EXPECT_EQ(v.m_items, storage);
  ASSERT_TRUE(v.set_count(2));
  // Items 2 to 5 still hold old values in the kept room, so growing back has to clear them, while
  // items 0 and 1 keep theirs.
  ASSERT_TRUE(v.set_count(6));
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(v[0], 0xAB00u);
  EXPECT_EQ(v[1], 0xAB01u);
  for (u32 i = 2; i < 6; ++i) EXPECT_EQ(v[i], 0u) << i;
  // One element more than the count grows with the hint.
  ASSERT_TRUE(v.set_count(7));
  // Going from 6 to 7 is a step of one, so the room is rounded up to a power of two.
  EXPECT_EQ(v.m_allocated, 8u);
}

TEST_F(Vector, SetCountReportsAFailedGrowthAndKeepsTheVector) {
  lzd::vector<u8> v;
  ASSERT_TRUE(v.set_count(4));
  u8* storage = v.m_items;
  rec.fail = true;
  // The failure is returned rather than fatal, and since the old block is still owned, the vector
  // stays usable with its 4 items.
  EXPECT_FALSE(v.set_count(100));
  EXPECT_EQ(v.m_items, storage);
  EXPECT_EQ(v.m_count, 4u);
  EXPECT_EQ(v.m_allocated, 4u);
}

TEST_F(Vector, ReleaseFreesAndEmpties) {
  lzd::vector<u8> v;
  ASSERT_TRUE(v.set_count(3));
  void* storage = v.m_items;
  rec.calls.clear();
  v.release();
  // A release is one hook call with size 0, after which pointer, count and room are all cleared so
  // that nothing refers to the freed block.
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].block, storage);
  EXPECT_EQ(rec.calls[0].size, 0u);
  EXPECT_EQ(v.m_items, nullptr);
  EXPECT_EQ(v.m_count, 0u);
  EXPECT_EQ(v.m_allocated, 0u);
}

TEST_F(Vector, AssignmentReleasesBeforeGrowingAndReusesEnoughRoom) {
  lzd::vector<u16> source, target;
  ASSERT_TRUE(source.set_count(5));
  for (u32 i = 0; i < 5; ++i) source[i] = u16(i * 1000 + 1);
  ASSERT_TRUE(target.set_count(2));
  void* old = target.m_items;
  rec.calls.clear();
  target = source;
  // The old storage goes back first, then a fresh block of exactly the count.
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].block, old);
  EXPECT_EQ(rec.calls[0].size, 0u);
  EXPECT_EQ(rec.calls[1].block, nullptr);
  // Five items of two bytes, with no rounding. Releasing first means the old contents are not
  // copied only to be overwritten.
  EXPECT_EQ(rec.calls[1].size, 10u);
  EXPECT_EQ(target.m_count, 5u);
  EXPECT_EQ(target.m_allocated, 5u);
  EXPECT_EQ(std::memcmp(target.m_items, source.m_items, 10), 0);

  ASSERT_TRUE(source.set_count(3));
  u16* kept = target.m_items;
  rec.calls.clear();
  target = source;
  // Three items fit the room of 5, so only the contents and the count change.
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(target.m_items, kept);
  EXPECT_EQ(target.m_count, 3u);

  lzd::vector<u16> empty;
  target = empty;
  EXPECT_EQ(target.m_count, 0u);
  // Assigning an empty vector sets the count to 0 but keeps the storage for later use.
  EXPECT_EQ(target.m_items, kept);

  lzd::vector<u16>& same = target;
  // target is already empty at this point but still owns storage, and assigning it to itself must
  // not release that.
  target = same;
  EXPECT_EQ(target.m_count, 0u);
  EXPECT_EQ(target.m_items, kept);
}

// Both tests that expect this line ask for 64 bytes: 32 items of 2 bytes in the first, 16 of 4
// bytes in the second.
const char* const fatal_64 = "src/lzd_vector(41): Failure: \"vector: lzd_realloc() failed allocating 64 bytes\"\n";

TEST_F(Vector, FailedGrowthThatMayNotFailEndsTheProcess) {
  auto grow = [] {
    g_rec->fail = true;
    lzd::vector<u16> v;
    v.grow_storage(32, false, sizeof(u16), false);
  };
  EXPECT_EXIT_PRINTING(grow(), 1, fatal_64);
}

TEST_F(Vector, FailedGrowthInsideAssignmentEndsTheProcess) {
  auto assign = [] {
    lzd::vector<u32> source, target;
    // The source is filled before the failure is switched on, so the only allocation that can fail
    // is the one inside the assignment.
    source.set_count(16);
    g_rec->fail = true;
    target = source;
  };
  EXPECT_EXIT_PRINTING(assign(), 1, fatal_64);
}

TEST_F(Vector, FailureLinePrintsTheByteCountAsThirtyTwoBits) {
  // The count times 3 is 0x100000002, and the message keeps only the low 32 bits, hence the 2
  // bytes expected below.
  auto grow = [] {
    g_rec->fail = true;
    lzd::vector<u8> v;
    v.grow_storage(0x55555556u, false, 3, false);  // 0x100000002 bytes
  };
  EXPECT_EXIT_PRINTING(grow(), 1, "src/lzd_vector(41): Failure: \"vector: lzd_realloc() failed allocating 2 bytes\"\n");
}

TEST_F(Vector, CountedArrayHeaderAndMinimumSize) {
  u8* first = static_cast<u8*>(alloc_counted_array(0, 4));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(rec.calls.size(), 1u);
  // A count of 0 is raised to 1, so one 4-byte item plus the 16-byte header makes 20 bytes.
  EXPECT_EQ(rec.calls[0].size, 20u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  u32 complement, count;
  // The header ends right before the first item: the count is in its last four bytes and the
  // bitwise complement in the four before. Freeing steps back 16 bytes to the real block.
  std::memcpy(&complement, first - 8, 4);
  std::memcpy(&count, first - 4, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(complement, ~1u);
  free_counted_array(first);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[1].block, first - 16);
  EXPECT_EQ(rec.calls[1].size, 0u);

  void* odd = alloc_counted_array(3, 2);  // 6 + 16 bytes, rounded up to 24
  EXPECT_EQ(rec.calls[2].size, 24u);
  free_counted_array(odd);

  free_counted_array(nullptr);
  // Two allocations and two releases; freeing null adds no call.
  EXPECT_EQ(rec.calls.size(), 4u);
}

TEST_F(Vector, CountedArrayWithABrokenHeaderIsNotFreed) {
  u8* first = static_cast<u8*>(alloc_counted_array(8, 2));
  ASSERT_NE(first, nullptr);
  // Flips one bit of the stored count, so it no longer matches its complement. The array is then
  // left alone without a message, and the same flip further down restores the header so that the
  // block can be freed.
  first[-1] ^= 0x40;
  rec.calls.clear();
  testing::internal::CaptureStdout();
  free_counted_array(first);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(rec.calls.empty());
  first[-1] ^= 0x40;
  free_counted_array(first);
  EXPECT_EQ(rec.calls.size(), 1u);
}

TEST_F(Vector, CountedArrayReportsAFailedAllocation) {
  rec.fail = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(alloc_counted_array(4, 4), nullptr);
  // The line comes from lzd_malloc, so the array allocation adds no message of its own.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "src/lzd_mem(134): Assertion failed: \"lzd_malloc: out of memory\"\n");
}

}  // namespace
