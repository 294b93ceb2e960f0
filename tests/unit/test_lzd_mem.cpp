// The allocation entries: argument checks, what reaches the hook, the exact
// diagnostic lines, and the default heap hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exit_capture.h"
#include "lzd_mem.h"

namespace {

// One call as the hook saw it. Of the actual-size pointer only its presence is kept, because the
// address belongs to the caller's frame and means nothing afterwards.
struct hook_call {
  void* block;
  u64 size;
  bool had_actual;
  bool movable;
  void* context;
};

// A hook that records every call and answers from a static aligned pool.
struct recorder {
  std::vector<hook_call> calls;
  bool fail = false;
  u64 short_by = 0;  // reports this many bytes less than asked
  // The hook hands out this one pool whatever size was asked, even 2^34, so a test may compare the
  // returned pointer but must not write the requested size through it. The alignment makes pool +
  // offset misaligned by exactly the offset.
  alignas(16) u8 pool[256];
};
// The hook is a plain function and its context argument is taken by the tag below, so it reaches
// the current test's recorder through this global.
recorder* g_rec = nullptr;
// Only the address matters: it proves that the context set in the slot arrives at the hook
// unchanged.
int g_context_tag;

void* recording_hook(void* block, u64 size, u64* actual, bool movable, void* context) {
  g_rec->calls.push_back({block, size, actual != nullptr, movable, context});
  // Size 0 is a release. It is recorded like the other calls but answers null before the failure
  // switch is looked at and leaves actual untouched.
  if (size == 0) return nullptr;
  if (g_rec->fail) return nullptr;
  if (actual != nullptr) *actual = size - g_rec->short_by;
  return g_rec->pool;
}

class MemEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec;
    // Both slots are process-wide, so TearDown has to put the defaults back. Otherwise the tests
    // that run on the real heap would reach a recorder that no longer exists.
    mem_realloc_hook = recording_hook;
    mem_hook_context = &g_context_tag;
  }
  void TearDown() override {
    mem_realloc_hook = heap_realloc_hook;
    mem_hook_context = nullptr;
    g_rec = nullptr;
  }
  recorder rec;
};

// The place in the diagnostic is the same for each message checked through here, so only the
// quoted text varies.
std::string line(const char* text) {
  return std::string("src/lzd_mem(134): Assertion failed: \"") + text + "\"\n";
}

template <typename F>
std::string stdout_of(F f) {
  // GoogleTest allows one stdout capture at a time, so f must not start another. A failing EXPECT
  // inside f prints into the captured text as well.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// This holds only if each test that swaps the hooks has restored them, whatever order the tests
// run in.
TEST(MemSlots, StartWithTheHeapHooksAndNoContext) {
  EXPECT_EQ(mem_realloc_hook, &heap_realloc_hook);
  EXPECT_EQ(mem_size_hook, &heap_size_hook);
  EXPECT_EQ(mem_hook_context, nullptr);
}

TEST_F(MemEntries, MallocRoundsUpToFourAndPassesTheContext) {
  // Sizes go up to the next multiple of 4, with 0 treated as the smallest block: 5 becomes 8 and 0
  // becomes 4. The limit of 2^34 is itself allowed.
  const struct {
    u64 asked, passed;
  } cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 8}, {7, 8}, {8, 8}, {20, 20}, {u64(1) << 34, u64(1) << 34}};
  for (const auto& c : cases) {
    rec.calls.clear();
    std::string out = stdout_of([&] { EXPECT_EQ(lzd_malloc(c.asked), rec.pool); });
    EXPECT_EQ(out, "") << c.asked;
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].block, nullptr);
    EXPECT_EQ(rec.calls[0].size, c.passed) << c.asked;
    EXPECT_TRUE(rec.calls[0].had_actual);
    EXPECT_TRUE(rec.calls[0].movable);
    EXPECT_EQ(rec.calls[0].context, &g_context_tag);
  }
}

TEST_F(MemEntries, MallocRefusesSizesAboveTheLimitWithoutCallingTheHook) {
  // The two sizes near 2^64 show that the limit is checked on the size as asked: rounding ~0 - 2
  // up first would add 3, wrap to 0 and look like a tiny request.
  for (u64 size : {(u64(1) << 34) + 1, u64(1) << 40, ~u64(0), ~u64(0) - 2}) {
    // Starts non-null, so the null seen below must come from the call.
    void* block = &rec;
    std::string out = stdout_of([&] { block = lzd_malloc(size); });
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(out, line("lzd_malloc: size too big")) << size;
  }
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(MemEntries, MallocReportsOutOfMemoryForNullOrShortBlocks) {
  // The hook returns a block but reports 15 usable bytes for 16 asked, which counts as out of
  // memory just as a null result does.
  rec.short_by = 1;
  std::string out = stdout_of([&] { EXPECT_EQ(lzd_malloc(16), nullptr); });
  EXPECT_EQ(out, line("lzd_malloc: out of memory"));
  rec.short_by = 0;
  rec.fail = true;
  out = stdout_of([&] { EXPECT_EQ(lzd_malloc(16), nullptr); });
  EXPECT_EQ(out, line("lzd_malloc: out of memory"));
}

TEST_F(MemEntries, ReallocPassesTheSizeUnroundedAndStoresTheActualSize) {
  u64 actual = 0;
  EXPECT_EQ(lzd_realloc(rec.pool, 5, &actual, false), rec.pool);
  EXPECT_EQ(actual, 5u);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].block, rec.pool);
  // Unlike lzd_malloc, which would turn 5 into 8, the size reaches the hook as it is.
  EXPECT_EQ(rec.calls[0].size, 5u);
  EXPECT_FALSE(rec.calls[0].movable);
  EXPECT_EQ(rec.calls[0].context, &g_context_tag);
  // A null block is aligned: it allocates through the hook.
  EXPECT_EQ(lzd_realloc(nullptr, 3, &actual, true), rec.pool);
  EXPECT_EQ(rec.calls[1].block, nullptr);
  EXPECT_EQ(rec.calls[1].size, 3u);
}

TEST_F(MemEntries, ReallocPassesANullResultOnSilently) {
  rec.fail = true;
  u64 actual = 0;
  // A failed resize prints nothing, so reporting it is left to the caller.
  std::string out = stdout_of([&] { EXPECT_EQ(lzd_realloc(rec.pool, 64, &actual, true), nullptr); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(rec.calls.size(), 1u);
}

TEST_F(MemEntries, ReallocRefusesMisalignedBlocksAndOversizedRequests) {
  // Offsets 8 and 12 matter most: they would pass a check for 4-byte alignment, and 8 one for
  // 8-byte alignment, but the rule is 16.
  for (int offset : {1, 2, 4, 8, 12, 15}) {
    u64 actual = 0;
    std::string out = stdout_of([&] { EXPECT_EQ(lzd_realloc(rec.pool + offset, 8, &actual, true), nullptr); });
    EXPECT_EQ(out, line("lzd_realloc: bad ptr")) << offset;
  }
  u64 actual = 0;
  std::string out =
      stdout_of([&] { EXPECT_EQ(lzd_realloc(rec.pool, (u64(1) << 34) + 1, &actual, true), nullptr); });
  // The size message names lzd_malloc even when lzd_realloc refuses the request.
  EXPECT_EQ(out, line("lzd_malloc: size too big"));
  EXPECT_TRUE(rec.calls.empty());
  // Exactly 2^34 still goes through, so the limit is inclusive here too.
  EXPECT_EQ(lzd_realloc(rec.pool, u64(1) << 34, &actual, true), rec.pool);
}

TEST_F(MemEntries, FreeIgnoresNullRefusesMisalignedAndOtherwiseReleases) {
  std::string out = stdout_of([&] { lzd_free(nullptr); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(rec.calls.empty());
  for (int offset : {1, 2, 4, 8}) {
    out = stdout_of([&] { lzd_free(rec.pool + offset); });
    EXPECT_EQ(out, line("lzd_free: bad ptr")) << offset;
  }
  EXPECT_TRUE(rec.calls.empty());
  // A release reaches the hook as a resize to 0 with no actual-size pointer and the movable flag
  // set.
  lzd_free(rec.pool);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].block, rec.pool);
  EXPECT_EQ(rec.calls[0].size, 0u);
  EXPECT_FALSE(rec.calls[0].had_actual);
  EXPECT_TRUE(rec.calls[0].movable);
  EXPECT_EQ(rec.calls[0].context, &g_context_tag);
}

TEST(MemDiagnostics, AssertionLineIsFormattedWithPathLineAndText) {
  std::string out = stdout_of([] { report_assertion("some check", "src/lzd_decompbase", 43); });
  EXPECT_EQ(out, "src/lzd_decompbase(43): Assertion failed: \"some check\"\n");
}

TEST(MemDiagnostics, FailureLinePrintsAndEndsTheProcessWithCodeOne) {
  // report_failure ends the process, so it runs under a macro that checks the exit code and the
  // printed line together.
  EXPECT_EXIT_PRINTING(report_failure("it broke", "src/lzd_vector", 41), 1,
                       "src/lzd_vector(41): Failure: \"it broke\"\n");
}

TEST(HeapHooks, AllocateResizeAndFree) {
  u64 actual = 0;
  u8* block = static_cast<u8*>(heap_realloc_hook(nullptr, 40, &actual, true, nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  EXPECT_GE(actual, 40u);
  // The size reported on allocation and the one asked for later must agree, whatever the heap
  // rounded 40 up to.
  EXPECT_EQ(heap_size_hook(block, nullptr), actual);
  // Each byte holds its own index, so the checks after the resizes can tell whether the contents
  // came along.
  for (int i = 0; i < 40; ++i) block[i] = u8(i);

  // Shrinking never needs to move.
  u64 shrunk = 0;
  EXPECT_EQ(heap_realloc_hook(block, 8, &shrunk, false, nullptr), block);
  EXPECT_GE(shrunk, 8u);

  // A growth that may not move either happens in place (a heap that can grow
  // blocks there, as some Windows heaps can) or fails and leaves the block as it
  // was; either way the reported size is the block's own.
  u64 unmoved = 12345;
  void* same = heap_realloc_hook(block, 1 << 20, &unmoved, false, nullptr);
  EXPECT_EQ(unmoved, heap_size_hook(block, nullptr));
  if (same == nullptr) {
    EXPECT_LT(unmoved, u64(1) << 20);
  } else {
    EXPECT_EQ(same, block);
    EXPECT_GE(unmoved, u64(1) << 20);
  }
  // After the shrink to 8 bytes, index 7 is the last byte whose content is still guaranteed.
  EXPECT_EQ(block[7], 7);

  u64 grown = 0;
  u8* moved = static_cast<u8*>(heap_realloc_hook(block, 1 << 20, &grown, true, nullptr));
  ASSERT_NE(moved, nullptr);
  EXPECT_GE(grown, u64(1) << 20);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(moved[i], i);

  // Starts at 99 to show that a release writes 0 to the actual size; the recording hook above does
  // not.
  u64 freed = 99;
  EXPECT_EQ(heap_realloc_hook(moved, 0, &freed, true, nullptr), nullptr);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(heap_size_hook(nullptr, nullptr), 0u);
}

// A reused heap block must not hand its old bytes to the decoder's window.
TEST(HeapHooks, NewBlocksAreZeroEvenWhereTheHeapHeldData) {
  for (int round = 0; round < 4; ++round) {
    u8* block = static_cast<u8*>(heap_realloc_hook(nullptr, 4000, nullptr, true, nullptr));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(block[i], 0) << round << " " << i;
    // Dirties the whole block before it is freed, so that a later round which gets the same memory
    // back would see 0xA5 if the hook did not clear it.
    std::memset(block, 0xA5, 4000);
    heap_realloc_hook(block, 0, nullptr, true, nullptr);
  }
}

TEST(HeapHooks, EntriesWorkOverTheDefaultHooks) {
  void* block = lzd_malloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  u64 actual = 0;
  // The block comes from lzd_malloc and goes back through lzd_free after a resize that may move
  // it, so only grown is valid from here on.
  void* grown = lzd_realloc(block, 5000, &actual, true);
  ASSERT_NE(grown, nullptr);
  EXPECT_GE(actual, 5000u);
  lzd_free(grown);
}

}  // namespace
