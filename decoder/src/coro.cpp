/*
 * Computes twice 2^dict_log2 plus a fixed 0x110000, in 64 bits throughout.
 */
#include "lzd_coro.h"

u64 arena_size(u32 dict_log2) { return (u64(1) << (dict_log2 + 1)) + 0x110000; }
