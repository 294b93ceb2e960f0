#pragma once
// Drives a decoder through decode_call as a driver would: input in spans of a
// chosen size, starting each at the first byte not consumed, then an empty span
// once the input is used up; output into a fresh room of a chosen size per call.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "lzd_decoder.h"
#include "lzd_decompbase.h"
#include "lzd_mem.h"
#include "lzd_types.h"
#include "stream_writer.h"

// The drivers drop their arena; tests on the heap hand every block back.
struct decoder_closer {
  void operator()(decoder_state* d) const { decoder_close(d); }
};

struct decode_run {
  std::vector<u8> output;
  decode_status status = decode_input_wanted;
  u64 consumed = 0;
  u64 calls = 0;
  u64 out_total = 0;
};

using decoder_ptr = std::unique_ptr<decoder_state, decoder_closer>;

inline decoder_ptr open_decoder(u32 window_log2, u32 flags = 0, const std::vector<u8>* preset = nullptr) {
  decoder_params p{24, window_log2, flags, preset ? u32(preset->size()) : 0u,
                   preset ? preset->data() : nullptr};
  return decoder_ptr(decoder_open(&p));
}

// Runs until a status of 3 or more; a call limit stops a decoder that hangs.
inline decode_run run_decoder(const decoder_ptr& dp, const std::vector<u8>& stream, u64 span, u64 room,
                              u64 call_limit = 50000000) {
  decoder_state* d = dp.get();
  decode_run run;
  std::vector<u8> out_room(std::max<u64>(room, 1));
  while (run.calls < call_limit) {
    u64 left = stream.size() - run.consumed;
    u64 in_size = std::min(left, span);
    u64 out_size = room;
    const u8* in = in_size ? stream.data() + run.consumed : nullptr;
    decode_status s = decode_call(d, in, &in_size, room ? out_room.data() : nullptr, &out_size);
    ++run.calls;
    run.consumed += in_size;
    run.output.insert(run.output.end(), out_room.begin(), out_room.begin() + out_size);
    run.out_total = decoder_out_total(d);
    run.status = s;
    if (s >= decode_finished) break;
  }
  return run;
}

// A stream written by a script, with what the decoder must make of it.
struct made_stream {
  std::vector<u8> stream;
  std::vector<u8> expected;  // every byte placed, in order
  decode_status status;
  u32 log2;
};

inline made_stream make(u32 log2, const std::function<void(stream_builder&)>& script, bool verify = false) {
  stream_builder b(log2);
  script(b);
  made_stream m;
  m.status = b.expected_status(verify);
  m.expected = b.expected_output();
  m.stream = b.finish();
  m.log2 = log2;
  return m;
}
