#include "lzd_mem.h"

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/debugger.h"

mem_realloc_fn mem_realloc_hook = heap_realloc_hook;
mem_size_fn mem_size_hook = heap_size_hook;
void* mem_hook_context = nullptr;

namespace {

const char* const mem_path = "src/lzd_mem";
// Every diagnostic of the allocation layer names this one place, not the line it
// comes from: the lines are part of the programs' output, which must not change
// when this file is edited.
const u32 mem_line = 134;

enum : u32 { diagnostic_buffer_size = 512 };

void emit_diagnostic(const char* format, const char* text, const char* path, u32 line) {
  char buffer[diagnostic_buffer_size];
  std::snprintf(buffer, sizeof buffer, format, path, line, text);
  debugger_output(buffer);
  std::printf("%s", buffer);
  if (debugger_present()) debugger_break();
}

bool misaligned(const void* block) {
  return (reinterpret_cast<uintptr_t>(block) & (lzd_block_alignment - 1)) != 0;
}

// The heap's usable size of a block, and a resize that never moves it.
u64 heap_block_size(void* block) {
#if defined(_WIN32)
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

bool heap_resize_in_place(void* block, u64 size) {
#if defined(_WIN32)
  return _expand(block, size) != nullptr;
#else
  // This heap has no in-place growth; a block that already holds the size is
  // resized by keeping it.
  return size <= heap_block_size(block);
#endif
}

}  // namespace

static_assert(alignof(std::max_align_t) >= lzd_block_alignment,
              "the heap hook relies on the heap's own 16-byte alignment");

void report_assertion(const char* text, const char* path, u32 line) {
  emit_diagnostic("%s(%u): Assertion failed: \"%s\"\n", text, path, line);
}

void report_failure(const char* text, const char* path, u32 line) {
  emit_diagnostic("%s(%u): Failure: \"%s\"\n", text, path, line);
  std::exit(1);
}

void* lzd_malloc(u64 size) {
  // Tested before the rounding so that a size near 2^64 cannot wrap to a small one.
  if (size > lzd_max_block_size) {
    report_assertion("lzd_malloc: size too big", mem_path, mem_line);
    return nullptr;
  }
  size = size == 0 ? 4 : (size + 3) & ~u64(3);
  u64 actual = size;
  void* block = mem_realloc_hook(nullptr, size, &actual, true, mem_hook_context);
  if (block == nullptr || actual < size) {
    report_assertion("lzd_malloc: out of memory", mem_path, mem_line);
    return nullptr;
  }
  return block;
}

void* lzd_realloc(void* block, u64 size, u64* actual_size, bool movable) {
  if (misaligned(block)) {
    report_assertion("lzd_realloc: bad ptr", mem_path, mem_line);
    return nullptr;
  }
  if (size > lzd_max_block_size) {
    report_assertion("lzd_malloc: size too big", mem_path, mem_line);
    return nullptr;
  }
  u64 actual = size;
  void* result = mem_realloc_hook(block, size, &actual, movable, mem_hook_context);
  if (actual_size != nullptr) *actual_size = actual;
  return result;
}

void lzd_free(void* block) {
  if (block == nullptr) return;
  if (misaligned(block)) {
    report_assertion("lzd_free: bad ptr", mem_path, mem_line);
    return;
  }
  mem_realloc_hook(block, 0, nullptr, true, mem_hook_context);
}

void* heap_realloc_hook(void* block, u64 size, u64* actual_size, bool movable, void*) {
  if (block == nullptr) {
    // Zeroed: a stream may read window bytes it never wrote (a match across a
    // full flush), and those must not show what the heap held before.
    void* fresh = size <= SIZE_MAX ? std::calloc(1, size_t(size)) : nullptr;
    if (actual_size != nullptr) *actual_size = fresh != nullptr ? heap_block_size(fresh) : 0;
    return fresh;
  }
  if (size == 0) {
    std::free(block);
    if (actual_size != nullptr) *actual_size = 0;
    return nullptr;
  }
  void* result = nullptr;
  if (size <= SIZE_MAX) {
    if (heap_resize_in_place(block, size)) {
      result = block;
    } else if (movable) {
      result = std::realloc(block, size_t(size));
    }
  }
  if (actual_size != nullptr) *actual_size = heap_block_size(result != nullptr ? result : block);
  return result;
}

u64 heap_size_hook(void* block, void*) { return block != nullptr ? heap_block_size(block) : 0; }
