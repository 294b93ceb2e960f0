// Arbitrary bytes through the test compressor and back: compressed with options
// drawn from a small header, then decoded by both loops, in spans and rooms
// drawn from it too, to exactly the bytes compressed. A header bit stretches
// the data past the 64 KiB after which stored blocks may appear and past the
// smaller windows, so that copies wrap.
#include <algorithm>
#include <vector>

#include "decode_drivers.h"
#include "fuzz_input.h"
#include "stream_compressor.h"

namespace {

constexpr u64 whole = ~u64(0);

// The data repeated, each copy changed a little, to about 66 to 82 KB.
bytes stretched(const bytes& data, u8 seed) {
  bytes out;
  if (data.empty()) return out;
  const u64 target = 66000 + u64(seed) * 64;
  for (u32 copy = 0; out.size() < target; ++copy)
    for (std::size_t i = 0; i < data.size(); ++i) out.push_back(u8(data[i] ^ ((i + copy) % 7 == 0 ? copy : 0)));
  return out;
}

void run(const u8* raw, std::size_t size) {
  fuzz_input in{raw, size};
  const u8 h0 = in.take(), h1 = in.take(), h2 = in.take(), h3 = in.take();
  static const u32 dict_choices[4] = {15, 16, 17, 20};
  static const u32 block_choices[8] = {1, 7, 100, 1000, 4096, 33000, 70000, 1u << 20};
  static const u32 chain_choices[4] = {1, 4, 32, 128};
  static const u32 nice_choices[4] = {3, 16, 256, 71169};
  static const u64 span_choices[8] = {whole, whole, 1, 3, 64, 1000, 4099, 65536};
  static const u64 room_choices[8] = {1, 7, 300, 4096, 65536, 65537, 1 << 20, whole};
  const u32 dict_log2 = dict_choices[h0 & 3];
  compress_options o;
  o.fast_adapt = h0 & 4;
  o.polar = h0 & 8;
  o.lazy = h0 & 16;
  o.block_size = block_choices[(h0 >> 5) & 7];
  o.sync_every = h1 & 3;
  o.sync_reset_mode = (h1 >> 2) & 3;
  o.block_reset_mode = (h1 >> 4) & 3;
  o.stored = static_cast<stored_policy>(((h1 >> 6) & 3) % 3);
  o.chain_depth = chain_choices[h2 & 3];
  o.nice_length = nice_choices[(h2 >> 2) & 3];
  const u64 span = span_choices[(h2 >> 4) & 7];
  u64 room = room_choices[h3 & 7];

  bytes data(raw + in.pos, raw + size);
  if ((h2 & 0x80) && (h3 & 0x40)) {
    data = stretched(data, h3);
    // Keep a run quick: blocks (each of which may reset every model) of 1000
    // bytes or more, a search that stops at the first long match, and calls
    // that take a few thousand bytes each.
    o.block_size = std::max<u32>(o.block_size, 1000);
    o.nice_length = std::min<u32>(o.nice_length, 256);
    room = std::max<u64>(room, 4096);
  }
  const bytes stream = compress(data, dict_log2, o);

  decoder_ptr windowed = open_decoder(dict_log2, h3 & 8 ? u32(decoder_flag_verify_checksum) : 0u);
  if (!windowed) __builtin_trap();
  decode_run w = run_decoder(windowed, stream, span, room == whole ? data.size() + 1 : room, 10000000);
  if (w.status != decode_finished || w.output != data || w.consumed != stream.size()) __builtin_trap();

  // The compressor never reaches back across a full flush, so the direct loop
  // reads every one of its streams into a buffer of exactly the data's size.
  decoder_ptr direct = open_decoder(dict_log2, decoder_flag_direct_output | decoder_flag_verify_checksum);
  if (!direct) __builtin_trap();
  decode_run d = run_decoder(direct, stream, span, data.size(), 10000000);
  if (d.status != decode_finished || d.output != data || d.consumed != stream.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  run(data, size);
  return 0;
}
