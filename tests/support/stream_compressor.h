#pragma once
// A compressor for tests, the demo and the benchmarks: any bytes to a valid
// stream for a given dictionary size, through the test stream writer. Matches
// come from hash chains, greedy or lazy, with repeat matches and matches as long
// as the format allows; coded blocks can be cut at a fixed size and separated by
// sync blocks, and chunks can go out as stored blocks.
#include "lzd_types.h"
#include "test_files.h"

enum class stored_policy : u8 {
  never,           // everything in coded blocks
  incompressible,  // chunks whose bytes look random go out stored
  always,          // every chunk stored once 64 KiB are out (the decoder refuses earlier ones)
};

struct compress_options {
  bool fast_adapt = false;        // first option bit
  bool polar = false;             // second option bit
  bool lazy = true;               // lazy matching (else greedy)
  u32 chain_depth = 32;           // hash-chain candidates tried per position
  u32 nice_length = 256;          // a match this long is taken without further search
  u32 block_size = 1u << 20;      // input bytes per coded block (a match may run past it)
  u32 block_reset_mode = 0;       // reset_mode of every coded block but the first
  u32 sync_every = 0;             // a sync block after every so many blocks (0: none)
  u32 sync_reset_mode = 0;        // its reset_mode; 2 is a full flush, after which no match reaches back
  stored_policy stored = stored_policy::never;
};

bytes compress(const u8* data, u64 size, u32 dict_log2, const compress_options& options = compress_options());
inline bytes compress(const bytes& data, u32 dict_log2, const compress_options& options = compress_options()) {
  return compress(data.data(), data.size(), dict_log2, options);
}
