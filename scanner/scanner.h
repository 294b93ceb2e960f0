#pragma once
// The stream scanner: walks once through a file, screens every position, makes a
// trial decode where the screen passes, and splits the file into a plain file, a
// length list and numbered stream files.
#include "lzd_coro.h"

// The block record, filled after every decode call.
struct blk_info {
  u8 last;   // always 0
  u8 type;   // always 1: selects blk_minsize[1] as the acceptance threshold
  u32 size;  // bytes decoded since the trial began
};

enum scan_exit_code : int {
  scan_exit_ok = 0,
  scan_exit_usage = 2,   // too few arguments, a file that cannot be opened, a prefix too long
  scan_exit_failed = 3,  // a read or a write failed, a stream file or the arena could not be had
};

enum : u32 { plain_stretch_limit = 0xFFFFFFFF };

// The scanner's command line (argv[0] is not looked at). Every trial runs the
// routine (decode_task in the programs) with the build's dict_log2. A plain stretch
// that reaches plain_stretch_max bytes is closed with an empty stream file, so that
// each length-list entry fits its 32 bits.
int scanner_main(int argc, char** argv, u32 dict_log2, coro_routine routine,
                 u32 plain_stretch_max = plain_stretch_limit);
