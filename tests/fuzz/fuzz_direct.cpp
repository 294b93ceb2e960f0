// Both decoder loops on arbitrary bytes. Where the direct buffer can hold all
// that the stream places, the direct loop must end as the windowed loop does:
// the same status, the same input consumed, the same bytes placed, and output
// that the windowed output begins with (all of it, once the stream finished).
// The input consumed is compared where each call is given all the input left:
// with shorter spans, how far the reader has read ahead into its bit buffer
// depends on where its calls were suspended, and the windowed loop returns at
// every hand-out as well.
// One divergence is sound: after a full flush the windowed loop may still copy
// from what its window holds, where the direct loop refuses the distance.
#include <algorithm>
#include <vector>

#include "decode_drivers.h"
#include "fuzz_decoder_settings.h"
#include "fuzz_input.h"

namespace {

constexpr u64 direct_room = u64(1) << 20;
constexpr u64 call_limit = 5000000;  // far beyond any run that makes progress
constexpr u64 whole = ~u64(0);

bool begins_with(const std::vector<u8>& all, const std::vector<u8>& start) {
  return start.size() <= all.size() && std::equal(start.begin(), start.end(), all.begin());
}

void run(const u8* data, std::size_t size) {
  fuzz_input in{data, size};
  const u8 settings = in.take();
  const u8 spans = in.take();
  const u32 log2 = fuzz_window_log2(settings);
  const u32 flags = fuzz_decoder_flags(settings);
  static const u64 span_choices[8] = {whole, whole, 1, 2, 5, 64, 1000, 4099};
  static const u64 room_choices[8] = {1, 3, 100, 4096, 65536, 65537, 1 << 19, 1 << 20};
  const u64 span = span_choices[spans & 7];
  const u64 room = room_choices[(spans >> 3) & 7];
  const std::vector<u8> stream(data + in.pos, data + size);

  decoder_ptr windowed = open_decoder(log2, flags);
  decoder_ptr direct = open_decoder(log2, flags | decoder_flag_direct_output);
  if (!windowed || !direct) __builtin_trap();
  // Small rooms make a call per few bytes: look at less output then.
  const u64 output_limit = std::min(direct_room, room * 20000);
  decode_run w = run_decoder(windowed, stream, span, room, call_limit, output_limit);
  if (w.out_total > output_limit) return;  // more than the direct buffer is meant to hold
  if (w.stopped) __builtin_trap();         // neither progress nor an end
  decode_run d = run_decoder(direct, stream, span, direct_room, call_limit);
  if (d.stopped || w.reported_early || d.reported_early) __builtin_trap();
  if (!begins_with(w.output, d.output)) __builtin_trap();
  // A match across a full flush: the windowed loop copies it and goes on, so it
  // has placed more.
  if (d.status == decode_distance_invalid && !d.reports.empty() && d.out_total < w.out_total) return;
  if (d.status != w.status || d.out_total != w.out_total) __builtin_trap();
  if (span == whole && d.consumed != w.consumed) __builtin_trap();
  if ((d.status == decode_finished || d.status == decode_checksum_wrong) && d.output != w.output)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  run(data, size);
  return 0;
}
