#pragma once
// Inputs for the demo and the benchmarks, made here from a seed: text-like,
// structured binary and random bytes, and files with compressed streams
// embedded between junk.
#include <string>
#include <vector>

#include "test_files.h"

// Words from a small vocabulary, in lines: compresses like prose or logs.
bytes sample_text(u64 size, u32 seed);
// Records of counters, small integers and repeated tags: like game or image data.
bytes sample_records(u64 size, u32 seed);
// Uniform random bytes: incompressible, and what most of a scan screens as plain.
bytes sample_random(u64 size, u32 seed);

struct embedded_sample {
  bytes file;                    // junk with the streams inside
  std::vector<bytes> originals;  // what each embedded stream decompresses to, in file order
  std::vector<u64> offsets;      // where each stream starts in the file
};

// A file of junk (random and low-entropy runs) with `count` streams compressed
// for the dictionary size, each of about stream_size decompressed bytes.
embedded_sample sample_with_streams(u32 dict_log2, u32 count, u64 stream_size, u32 seed);
