#pragma once
// An early verdict on a stream start, for a driver that tries a decode at every
// position of a file: most positions of compressed or random data begin with a
// block that a fresh decoder refuses or that can give no byte, and this tells
// them apart from the first bytes alone, without opening a decoder.
#include "lzd_types.h"

// True when a fresh decoder (window of 2^window_log2 bytes, no flags, no preset)
// never places a byte in its output on an input that begins with the size bytes
// at data, however the input goes on or ends and however it is split into calls:
// before any byte the decoder fails or ends the stream, or the input runs out.
// The first block is a stored block (refused before 65536 bytes of
// output), an end block, a sync block with a wrong marker, or a coded block
// whose first event is a match or a repeat (a distance beyond the empty
// output). False means undecided: a first literal, an end-of-block or reset
// symbol, a sync block with the right marker, too few bytes to tell, or a
// window_log2 that the decoder refuses.
bool decoder_start_hopeless(const u8* data, u64 size, u32 window_log2);
