#pragma once
// A stand-in decoder behind the decode call: it copies its input to its output
// until the byte 0xFF (end of stream); 0xFE fails the stream. It holds one byte
// that found no room, as a window holds its bytes, and records every call.
#include <vector>

#include "lzd_decoder.h"

struct scripted_call {
  u64 in_size;
  u64 out_room;
  bool final;
  u64 consumed;
  u64 written;
  decode_status status;
};

struct decoder_state {
  bool started;
  bool done;
  decode_status kept;  // a failure or the end, returned again
  u64 out_total;
};

extern std::vector<scripted_call> scripted_calls;
extern std::vector<decoder_state*> scripted_opened;
extern bool scripted_refuse_open;
