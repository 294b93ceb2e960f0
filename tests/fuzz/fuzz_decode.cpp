// The decode call on arbitrary bytes, fed in arbitrary spans into arbitrary
// output rooms, with both loops and several window sizes.
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "lzd_coro.h"
#include "lzd_decoder.h"

namespace {

coro_ctx fuzz_ctx;  // only for its arena, which holds one decoder at a time
constexpr u32 largest_window_log2 = 20;

// Output is bounded so that a run over garbage stays quick; hitting the bound is
// not a fault (a few bytes can ask for long matches).
constexpr u64 output_bound = u64(16) << 20;

void run(const u8* data, std::size_t size) {
  static bool arena = arena_setup(&fuzz_ctx, largest_window_log2);
  if (!arena) return;
  fuzz_input in{data, size};
  u8 settings = in.take();
  u8 seed = in.take();
  fuzz_ctx.arena_used = 0;
  decoder_params params{24, 15 + (settings & 7) % (largest_window_log2 - 14), 0, 0, nullptr};
  if (settings & 0x08) params.m_flags |= decoder_flag_direct_output;
  if (settings & 0x10) params.m_flags |= decoder_flag_verify_checksum;
  if (settings & 0x20) params.m_flags |= decoder_flag_wrapped_header;
  u8 preset[64];
  if ((settings & 0x40) && !(params.m_flags & decoder_flag_direct_output)) {
    for (u8& b : preset) b = in.take();
    params.m_preset_size = sizeof preset;
    params.m_preset_bytes = preset;
  }
  decoder_state* d = decoder_open(&params);
  if (!d) return;

  fuzz_sizes sizes(seed * 2654435761u + static_cast<u32>(size));
  bool direct = params.m_flags & decoder_flag_direct_output;
  std::vector<u8> out(direct ? 1 + sizes.next(1 << 20) : 1 << 16);
  u64 direct_room = out.size();
  const u8* p = data + in.pos;
  std::size_t left = size - in.pos;
  u64 produced = 0;
  // Each call either consumes input, produces output, or ends: a call that does
  // neither while the same span stays offered would be a hang.
  u32 idle = 0;
  for (;;) {
    u64 in_size = left ? 1 + sizes.next(static_cast<u32>(left < 70000 ? left : 70000)) : 0;
    if (in_size > left) in_size = left;
    u64 out_size = direct ? direct_room : sizes.next(5) == 0 ? 0 : 1 + sizes.next(static_cast<u32>(out.size()));
    u64 offered_in = in_size;
    decode_status st = decode_call(d, p, &in_size, out.data(), &out_size);
    if (in_size > offered_in || out_size > (direct ? direct_room : out.size())) __builtin_trap();
    // Final input never asks for more.
    if (offered_in == 0 && st == decode_input_wanted) __builtin_trap();
    p += in_size;
    left -= in_size;
    produced += out_size;
    if (st >= decode_finished || produced > output_bound) break;
    idle = (in_size || out_size) ? 0 : idle + 1;
    if (idle > 1000) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  run(data, size);
  return 0;
}
