#include "lzd_vector.h"

#include <cstdio>
#include <cstring>

#include "lzd_compiler.h"

namespace {

const char* const vector_path = "src/lzd_vector";
// A fixed place, like the allocation layer's: the line is part of the programs'
// output and must not move when this file is edited.
const u32 vector_line = 41;
enum : u32 { vector_text_size = 256, counted_header_size = 16 };

// Out of the growth's way: the growth runs at every model a trial makes, and the
// message buffer would weigh on its frame.
[[noreturn]] LZD_NOINLINE void growth_failed(u64 bytes) {
  char text[vector_text_size];
  std::snprintf(text, sizeof text, "vector: lzd_realloc() failed allocating %u bytes", u32(bytes));
  report_failure(text, vector_path, vector_line);
}

}  // namespace

bool lzd::grow_vector_storage(void** items, u32* allocated, u32 min_count, bool growth_hint,
                              u32 element_size, bool no_fail) {
  if (min_count <= *allocated) return true;
  u64 capacity = min_count;
  if (growth_hint && (min_count & (min_count - 1)) != 0) {
    capacity = 1;
    while (capacity <= min_count) capacity <<= 1;
  }
  u64 bytes = capacity * element_size;
  u64 actual = 0;
  void* grown = lzd_realloc(*items, bytes, &actual, true);
  if (grown != nullptr) {
    *items = grown;
    u64 room = (actual > bytes && element_size != 0) ? actual / element_size : capacity;
    // A room past 32 bits (a hinted growth above 2^31 elements) is counted as the
    // most a count can say, never as a wrapped small number.
    *allocated = room > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(room);
    return true;
  }
  if (no_fail) return false;
  growth_failed(bytes);
}

void* alloc_counted_array(u32 count, u32 element_size) {
  u32 n = count == 0 ? 1 : count;
  u8* block = static_cast<u8*>(lzd_malloc(u64(n) * element_size + counted_header_size));
  if (block == nullptr) return nullptr;
  u32 complement = ~n;
  std::memcpy(block + 8, &complement, 4);
  std::memcpy(block + 12, &n, 4);
  return block + counted_header_size;
}

void free_counted_array(void* first_element) {
  if (first_element == nullptr) return;
  u8* p = static_cast<u8*>(first_element);
  u32 complement, count;
  std::memcpy(&complement, p - 8, 4);
  std::memcpy(&count, p - 4, 4);
  if (~complement == count) lzd_free(p - counted_header_size);
}
