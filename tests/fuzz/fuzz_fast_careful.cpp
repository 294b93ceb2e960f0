// The decode loop with its fast path against the careful loop alone, call for
// call on arbitrary bytes, with the same spans and rooms: every status, count
// consumed, count written, output byte and total must agree, in both loops of
// the decoder (window and direct output) and with the checksum checked or not.
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode_drivers.h"
#include "fuzz_decoder_settings.h"
#include "fuzz_input.h"
#include "reference_decoders.h"

namespace {

constexpr u64 direct_room = u64(1) << 20;
constexpr u64 call_limit = 2000000;  // far beyond any run that makes progress

void run(const u8* data, std::size_t size) {
  fuzz_input in{data, size};
  const u8 settings = in.take();
  const u8 spans = in.take();
  const u32 log2 = fuzz_window_log2(settings);
  u32 flags = fuzz_decoder_flags(settings);
  if (settings & 0x08) flags |= decoder_flag_direct_output;
  const bool direct = (flags & decoder_flag_direct_output) != 0;
  static const u64 room_choices[8] = {0, 1, 3, 100, 4096, 65536, 65537, 1 << 19};
  const u64 room = direct ? direct_room : room_choices[(spans >> 3) & 7];
  const u8* stream = data + in.pos;
  const u64 stream_size = size - in.pos;

  decoder_ptr fast = open_decoder(log2, flags), careful = open_decoder(log2, flags);
  if (!fast || !careful) __builtin_trap();
  std::vector<u8> fast_room(std::max<u64>(room, 1)), careful_room(fast_room.size());
  // Span sizes vary by call, around the fast path's margin and beyond it.
  fuzz_sizes sizes(spans * 2654435761u + u32(stream_size));
  const u32 span_limit = (spans & 7) == 0 ? 0xFFFFFFFFu : 1u << (spans & 7) * 2;
  u64 pos = 0, output = 0;
  for (u64 call = 0; call < call_limit; ++call) {
    u64 in_f = std::min<u64>(1 + sizes.next(span_limit), stream_size - pos), in_c = in_f;
    u64 out_f = room, out_c = room;
    const u8* p = in_f ? stream + pos : nullptr;
    const decode_status sf = decode_call(fast.get(), p, &in_f, room ? fast_room.data() : nullptr, &out_f);
    const decode_status sc = careful_decode_call(careful.get(), p, &in_c, room ? careful_room.data() : nullptr, &out_c);
    if (sf != sc || in_f != in_c || out_f != out_c) __builtin_trap();
    if (out_f != 0 && std::memcmp(fast_room.data(), careful_room.data(), out_f) != 0) __builtin_trap();
    if (decoder_out_total(fast.get()) != decoder_out_total(careful.get())) __builtin_trap();
    pos += in_f;
    output += out_f;
    // Ends; failures that are not kept repeat, so a run stops at the first.
    if (sf >= decode_finished || output > (u64(64) << 20)) return;
    // No room offered and none needed: a hand-out would wait for ever.
    if (room == 0 && sf == decode_output_waiting) return;
  }
  __builtin_trap();  // neither an end nor a stop for want of room
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  run(data, size);
  return 0;
}
