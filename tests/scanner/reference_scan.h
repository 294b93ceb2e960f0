#pragma once
// The scanner as plainly as it can be written, kept as the reference that the
// program's outputs are compared with: the screen rebuilds the counts of the 64
// bytes at every position, every position is its own turn of the loop, the input
// moves in a 2 MB buffer and every plain byte is copied through a 64 KB buffer.
// The outputs are kept in memory.
#include <string>
#include <vector>

#include "lzd_coro.h"
#include "test_files.h"

enum : u32 { reference_max_dict_log2 = 20 };

struct reference_settings {
  u32 blk_minsize[4] = {99999, 4096, 10, 0x78000};
  u32 plain_stretch_max = 0xFFFFFFFF;
  u32 dict_log2 = 20;
  coro_routine routine = decode_task;
};

struct scan_outputs {
  std::string report;          // standard output
  bytes plain;                 // the plain file
  bytes list;                  // the length list
  std::vector<bytes> streams;  // the stream files, by number
};

// The screen's sum and decision at the position whose bytes (avail of them)
// start at p: 0x2000000 less log2(count!) of every value, in 16.16, from the
// counts of the window and of the start values it keeps.
u32 reference_sum(const u8* p, std::size_t avail);
bool reference_screen(const u8* p, std::size_t avail, u32 threshold);

scan_outputs reference_scan(const bytes& input, const reference_settings& settings);
