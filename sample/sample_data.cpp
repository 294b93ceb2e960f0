#include "sample_data.h"

#include <cstring>

#include "stream_compressor.h"

namespace {

struct rng {
  u64 s;
  explicit rng(u32 seed) : s(0x9E3779B97F4A7C15ull ^ seed) {}
  u64 next() {
    s ^= s << 7;
    s ^= s >> 9;
    return s;
  }
  u32 below(u32 n) { return static_cast<u32>(next() % n); }
};

const char* const vocabulary[] = {"the", "stream", "block", "window", "match", "length", "of", "and", "data",
                                  "scanner", "archive", "image", "level", "byte", "offset", "table", "entry",
                                  "is", "a", "to", "in", "with", "for", "each", "value", "header", "texture"};

}  // namespace

bytes sample_text(u64 size, u32 seed) {
  rng r(seed);
  bytes out;
  out.reserve(size);
  u32 words = sizeof vocabulary / sizeof vocabulary[0];
  while (out.size() < size) {
    u32 n = 4 + r.below(12);
    for (u32 i = 0; i < n && out.size() < size; ++i) {
      const char* w = vocabulary[r.below(words)];
      out.insert(out.end(), w, w + std::strlen(w));
      out.push_back(i + 1 == n ? '\n' : ' ');
    }
    if (r.below(5) == 0) {
      std::string num = std::to_string(r.below(100000));
      out.insert(out.end(), num.begin(), num.end());
      out.push_back('\n');
    }
  }
  out.resize(size);
  return out;
}

bytes sample_records(u64 size, u32 seed) {
  rng r(seed);
  bytes out;
  out.reserve(size);
  u32 counter = r.below(1000);
  while (out.size() < size) {
    const u8 tag[4] = {'R', 'E', 'C', static_cast<u8>('0' + r.below(4))};
    out.insert(out.end(), tag, tag + 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(counter >> (8 * i)));
    counter += 1 + r.below(3);
    u32 fields = 2 + r.below(6);
    for (u32 i = 0; i < fields; ++i) out.push_back(static_cast<u8>(r.below(16) * r.below(16)));
    for (u32 i = r.below(8); i > 0; --i) out.push_back(0);
  }
  out.resize(size);
  return out;
}

bytes sample_random(u64 size, u32 seed) {
  rng r(seed);
  bytes out(size);
  for (u8& b : out) b = static_cast<u8>(r.next() >> 24);
  return out;
}

embedded_sample sample_with_streams(u32 dict_log2, u32 count, u64 stream_size, u32 seed) {
  rng r(seed);
  embedded_sample s;
  auto junk = [&](u64 n) {
    bytes j = r.below(2) ? sample_random(n, r.below(1u << 30)) : bytes(n, static_cast<u8>(r.below(256)));
    s.file.insert(s.file.end(), j.begin(), j.end());
  };
  for (u32 k = 0; k < count; ++k) {
    junk(1000 + r.below(50000));
    u64 n = stream_size / 2 + r.below(static_cast<u32>(stream_size));
    bytes original = k % 2 ? sample_records(n, seed + k) : sample_text(n, seed + k);
    compress_options options;
    options.fast_adapt = k % 3 == 1;
    options.polar = k % 4 == 2;
    bytes stream = compress(original, dict_log2, options);
    s.offsets.push_back(s.file.size());
    s.file.insert(s.file.end(), stream.begin(), stream.end());
    s.originals.push_back(std::move(original));
  }
  junk(1000 + r.below(20000));
  return s;
}
