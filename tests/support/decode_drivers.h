#pragma once
// Drives a decoder through decode_call to its end, as a driver would: input in
// spans of a chosen size, each starting at the first byte not consumed, then an
// empty span once the input is used up; output into the same room of a chosen
// size on every call, taken after each call. The same loop serves both loops of
// the decoder: the direct one reports its buffer's bytes from offset 0, which is
// where the room is read from.
#include <algorithm>
#include <memory>
#include <vector>

#include "lzd_decoder.h"
#include "lzd_decompbase.h"
#include "lzd_types.h"

struct decoder_closer {
  void operator()(decoder_state* d) const { decoder_close(d); }
};

using decoder_ptr = std::unique_ptr<decoder_state, decoder_closer>;

inline decoder_ptr open_decoder(u32 window_log2, u32 flags = 0, const std::vector<u8>* preset = nullptr) {
  decoder_params p{24, window_log2, flags, preset ? u32(preset->size()) : 0u,
                   preset ? preset->data() : nullptr};
  return decoder_ptr(decoder_open(&p));
}

struct decode_run {
  std::vector<u8> output;  // every byte reported, in order
  decode_status status = decode_input_wanted;
  u64 consumed = 0;
  u64 calls = 0;
  u64 out_total = 0;
  std::vector<u64> reports;     // bytes reported by each decode_output_ready
  bool reported_early = false;  // output reported with a status that reports none
  bool stopped = false;         // the call or output limit ended the run first
};

// Runs until a status of 3 or more; the limits stop a decoder that hangs, or one
// that makes more output than the caller wants to look at.
inline decode_run run_decoder(decoder_state* d, const std::vector<u8>& stream, u64 span, u64 room,
                              u64 call_limit = 50000000, u64 output_limit = ~u64(0)) {
  decode_run run;
  std::vector<u8> out_room(std::max<u64>(room, 1));
  for (;;) {
    if (run.calls >= call_limit || run.output.size() > output_limit) {
      run.stopped = true;
      break;
    }
    u64 left = stream.size() - run.consumed;
    u64 in_size = std::min(left, span);
    u64 out_size = room;
    const u8* in = in_size ? stream.data() + run.consumed : nullptr;
    decode_status s = decode_call(d, in, &in_size, room ? out_room.data() : nullptr, &out_size);
    ++run.calls;
    run.consumed += in_size;
    run.output.insert(run.output.end(), out_room.begin(), out_room.begin() + out_size);
    if (s == decode_output_ready)
      run.reports.push_back(out_size);
    else if (out_size != 0 && s != decode_finished && s != decode_checksum_wrong)
      run.reported_early = true;
    run.out_total = decoder_out_total(d);
    run.status = s;
    if (s >= decode_finished) break;
  }
  return run;
}

inline decode_run run_decoder(const decoder_ptr& d, const std::vector<u8>& stream, u64 span, u64 room,
                              u64 call_limit = 50000000, u64 output_limit = ~u64(0)) {
  return run_decoder(d.get(), stream, span, room, call_limit, output_limit);
}
