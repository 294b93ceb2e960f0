#pragma once
// Decoders on the heap driven to their end (decode_drivers.h), and streams
// written by a script together with what the decoder must make of them.
#include <functional>
#include <vector>

#include "decode_drivers.h"
#include "stream_writer.h"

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
