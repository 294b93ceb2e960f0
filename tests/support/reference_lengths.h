#pragma once
// The two code-length builders by their full method as defined: every used
// symbol collected in symbol order and sorted by sort_by_frequency, then the
// builder's method, without the closed form the decoder takes for counts that
// are all 1 and without its cheaper sort. The decoder's builders are tested
// against these.
#include "code_lengths.h"

bool huffman_lengths_in_full(huffman_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                             u32* total);
bool polar_lengths_in_full(polar_scratch* s, u32 n, const u16* freqs, u8* lengths, u32* longest,
                           u32* total);
