#pragma once
// The decoder's allocation entries. Every block the decoder uses is drawn,
// resized and returned here; the entries check their arguments and route the
// request to the hook in mem_realloc_hook with mem_hook_context.
#include "lzd_decoder.h"
#include "lzd_types.h"

// Blocks are 16-byte aligned; the entries refuse any other address.
enum : u32 { lzd_block_alignment = 16 };
// The largest block the entries pass on to the hook.
constexpr u64 lzd_max_block_size = u64(1) << 34;

// A block of at least size bytes (rounded up to a multiple of 4, 0 becomes 4), or
// null after an assertion line.
void* lzd_malloc(u64 size);
// Resizes (or, for a null block, allocates) through the hook; stores the usable
// size of the result through actual_size. A null result leaves the block as it was.
void* lzd_realloc(void* block, u64 size, u64* actual_size, bool movable);
// Returns a block; null is accepted, a misaligned address is refused with a line.
void lzd_free(void* block);

// Prints "path(line): Assertion failed: "text"" and returns.
void report_assertion(const char* text, const char* path, u32 line);
// Prints "path(line): Failure: "text"" and ends the process with exit code 1.
[[noreturn]] void report_failure(const char* text, const char* path, u32 line);

// The hooks the slots hold until a driver installs its own: the process heap.
void* heap_realloc_hook(void* block, u64 size, u64* actual_size, bool movable, void* context);
u64 heap_size_hook(void* block, void* context);
