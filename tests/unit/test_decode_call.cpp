// The decode call: its argument checks, the per-call contract seen from a
// caller, and the loop it picks.
#include <gtest/gtest.h>

#include <string>

#include "bit_builder.h"
#include "decode_harness.h"
#include "lzd_decompbase.h"
#include "stream_generator.h"
#include "test_data.h"

namespace {

using bytes = std::vector<u8>;

// The option bits and the end block fit in one byte, and the four trailer bytes follow, which
// makes five in all.
bytes shortest_stream(u32 trailer = 0x12345678) { return bit_builder().options(false, false).end(trailer).out; }

TEST(DecodeCall, ShortestStreamFinishesWithFiveBytesConsumed) {
  bytes s = shortest_stream();
  ASSERT_EQ(s.size(), 5u);
  decoder_ptr dp = open_decoder(15);
  decoder_state* d = dp.get();
  ASSERT_NE(d, nullptr);
  // Both counts work in two directions: they go in as the sizes of the spans and come back as the
  // bytes consumed and written. They must be set again before each call, as the loop below does.
  u64 in = s.size(), out = 16;
  u8 room[16];
  EXPECT_EQ(decode_call(d, s.data(), &in, room, &out), decode_finished);
  EXPECT_EQ(in, 5u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(decoder_out_total(d), 0u);
  EXPECT_EQ(d->m_output_checksum, 0x12345678u);  // unverified: takes the trailer's value
  // A finished decoder keeps answering that it is finished and takes no input, even when handed
  // the same stream again.
  for (int i = 0; i < 3; ++i) {
    in = s.size();
    out = 16;
    EXPECT_EQ(decode_call(d, s.data(), &in, room, &out), decode_finished);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
  }
}

TEST(DecodeCall, RefusedArgumentsRunNoLoopAndReportNothing) {
  bytes s = shortest_stream();
  decoder_ptr dp = open_decoder(16);
  decoder_state* d = dp.get();
  ASSERT_NE(d, nullptr);
  u8 room[4];
  u64 in = 5, out = 4;
  EXPECT_EQ(decode_call(d, nullptr, &in, room, &out), decode_arguments_wrong);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 0u);
  in = 5, out = 4;
  EXPECT_EQ(decode_call(d, s.data(), &in, nullptr, &out), decode_arguments_wrong);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 0u);
  // The resume point is still zero, so the refused calls did not begin decoding, and the valid
  // call further down counts as the first.
  EXPECT_EQ(d->m_resume_point, 0u);
  EXPECT_EQ(decode_call(nullptr, s.data(), &in, room, &out), decode_arguments_wrong);
  EXPECT_EQ(decode_call(d, s.data(), nullptr, room, &out), decode_arguments_wrong);
  EXPECT_EQ(decode_call(d, s.data(), &in, room, nullptr), decode_arguments_wrong);
  // Null pointers with empty spans are fine: a null output with no room.
  in = 5, out = 0;
  EXPECT_EQ(decode_call(d, s.data(), &in, nullptr, &out), decode_finished);
  EXPECT_EQ(in, 5u);

  decoder_ptr broken = open_decoder(16);
  ASSERT_NE(broken, nullptr);
  // A window size of zero in the opened parameters is refused like a bad argument, and the input
  // count is cleared as well.
  broken->m_open_params.m_window_log2 = 0;
  in = 5, out = 4;
  EXPECT_EQ(decode_call(broken.get(), s.data(), &in, room, &out), decode_arguments_wrong);
  EXPECT_EQ(in, 0u);
}

TEST(DecodeCall, FirstCallWithoutInputFailsSetUpAndALaterCallStartsAfresh) {
  bytes s = shortest_stream();
  decoder_ptr dp = open_decoder(15);
  decoder_state* d = dp.get();
  u64 in = 0, out = 0;
  // A null input with size zero passes the argument check, so the status is a failed set-up, not
  // wrong arguments. The resume point stays zero, which lets the next call start from the
  // beginning.
  EXPECT_EQ(decode_call(d, nullptr, &in, nullptr, &out), decode_setup_failed);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(d->m_resume_point, 0u);
  in = s.size();
  EXPECT_EQ(decode_call(d, s.data(), &in, nullptr, &out), decode_finished);
  EXPECT_EQ(in, 5u);
}

TEST(DecodeCall, AnEmptySpanOnALaterCallMarksTheInputFinal) {
  bytes s = shortest_stream(0);
  decoder_ptr dp = open_decoder(15);
  decoder_state* d = dp.get();
  // The four trailer bytes are not handed over here or later, so the decoder has to finish without
  // them.
  u64 in = 1, out = 0;
  // One byte holds the option bits and the end block's kind, then the stream waits.
  EXPECT_EQ(decode_call(d, s.data(), &in, nullptr, &out), decode_input_wanted);
  EXPECT_EQ(in, 1u);
  EXPECT_EQ(d->m_call_final, 0u);
  in = 0;
  // The trailer then reads as zeros.
  EXPECT_EQ(decode_call(d, nullptr, &in, nullptr, &out), decode_finished);
  EXPECT_EQ(d->m_call_final, 1u);
  EXPECT_EQ(d->m_trailer_checksum, 0u);
}

TEST(DecodeCall, FlagBitsAboveTheThirdAreIgnored) {
  bytes s = shortest_stream();
  // The low three bits are clear, so the decoder should behave as if opened without flags, with a
  // window of its own.
  decoder_ptr dp = open_decoder(15, 0xFFFFFFF8u);
  decoder_state* d = dp.get();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->m_window, nullptr);
  decode_run run = run_decoder(dp, s, s.size(), 8);
  EXPECT_EQ(run.status, decode_finished);
}

TEST(DecodeCall, DirectOutputInsistsOnTheFirstCallsBuffer) {
  bytes s = shortest_stream();
  decoder_ptr dp = open_decoder(15, decoder_flag_direct_output);
  decoder_state* d = dp.get();
  ASSERT_NE(d, nullptr);
  u8 buffer[32], other[32];
  // The first call fixes both the output address and its size. Later calls must pass the full 32
  // bytes again, not the room that remains.
  u64 in = 1, out = sizeof(buffer);
  EXPECT_EQ(decode_call(d, s.data(), &in, buffer, &out), decode_input_wanted);
  EXPECT_EQ(d->m_first_out, buffer);
  EXPECT_EQ(d->m_first_out_size, sizeof(buffer));
  // The count is saved because each refused call below sets `in` back to zero.
  u64 consumed = in;
  in = s.size() - consumed, out = sizeof(other);
  EXPECT_EQ(decode_call(d, s.data() + consumed, &in, other, &out), decode_arguments_wrong);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 0u);
  in = s.size() - consumed, out = sizeof(buffer) - 1;
  EXPECT_EQ(decode_call(d, s.data() + consumed, &in, buffer, &out), decode_arguments_wrong);
  in = s.size() - consumed, out = sizeof(buffer);
  // Finishing after two refusals shows that they left the decoder's position in the stream
  // unchanged.
  EXPECT_EQ(decode_call(d, s.data() + consumed, &in, buffer, &out), decode_finished);
  EXPECT_EQ(out, 0u);
}

// Decodes call after call, as run_decoder does; after every call, what was
// handed out so far followed by the window's tail must be the first bytes of
// `expected`, as many as the decoder has decoded (its total without the
// preset). Returns the last status; `*whole` gets the handed-out bytes and the
// last tail.
decode_status run_checking_tail(decoder_state* d, const bytes& stream, u64 span, u64 room, const bytes& expected,
                                u64 preset, bytes* whole) {
  whole->clear();
  std::vector<u8> out_room(room);
  u64 consumed = 0;
  for (u64 calls = 0; calls < 10000000; ++calls) {
    u64 in = std::min<u64>(stream.size() - consumed, span), out = room;
    decode_status s = decode_call(d, in ? stream.data() + consumed : nullptr, &in, out_room.data(), &out);
    consumed += in;
    whole->insert(whole->end(), out_room.begin(), out_room.begin() + out);
    const u8* tail = nullptr;
    u64 held = decoder_window_tail(d, whole->size(), &tail);
    EXPECT_EQ(held == 0, tail == nullptr);
    const u64 handed = whole->size();
    if (handed + held != decoder_out_total(d) - preset || handed + held > expected.size() ||
        !std::equal(out_room.begin(), out_room.begin() + out, expected.begin() + (handed - out)) ||
        !std::equal(tail, tail + held, expected.begin() + handed)) {
      ADD_FAILURE() << "call " << calls << ": the hand-outs and the tail are not what was decoded";
      return s;
    }
    if (s >= decode_finished) {
      whole->insert(whole->end(), tail, tail + held);
      return s;
    }
  }
  ADD_FAILURE() << "the decoder does not end";
  return decode_input_wanted;
}

TEST(DecodeCall, TheWindowTailIsWhatWasDecodedAndNotYetHandedOut) {
  for (u64 seed = 1; seed <= 4; ++seed) {
    generator_options o;
    o.dict_log2 = 15 + u32(seed % 2);
    o.output_size = 100000;
    generated_stream g = generate_stream(seed, o);
    for (u64 span : {u64(7), u64(1) << 16}) {
      for (u64 room : {u64(1), u64(1000), u64(1) << 16}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " span " + std::to_string(span) + " room " +
                     std::to_string(room));
        decoder_ptr d = open_decoder(o.dict_log2);
        bytes whole;
        ASSERT_EQ(run_checking_tail(d.get(), g.stream, span, room, g.expected, 0, &whole), decode_finished);
        EXPECT_EQ(whole.size(), g.expected.size());
      }
    }
  }
  // A preset counts in the total but is no decoded byte.
  bytes preset = random_bytes(5000, 3);
  made_stream m = make(15, [&](stream_builder& b) {
    b.preset_dictionary(preset);
    b.option_bits(false, false);
    b.coded_block();
    b.match(3000, 5000);
    for (u32 i = 0; i < 40000; ++i) b.literal(u8(i * 13));
    b.end_of_block();
    b.end_block();
  });
  decoder_ptr d = open_decoder(15, 0, &preset);
  bytes whole;
  EXPECT_EQ(run_checking_tail(d.get(), m.stream, 1000, 777, m.expected, preset.size(), &whole), decode_finished);
  // Direct output is the caller's buffer: nothing is held back.
  decoder_ptr direct = open_decoder(15, decoder_flag_direct_output);
  bytes buffer(1 << 17);
  u64 in = m.stream.size(), out = buffer.size();
  decode_call(direct.get(), m.stream.data(), &in, buffer.data(), &out);
  const u8* tail = &buffer[0];
  EXPECT_EQ(decoder_window_tail(direct.get(), 0, &tail), 0u);
  EXPECT_EQ(tail, nullptr);
}

TEST(DecodeCall, AfterAFailureTheWindowTailHoldsTheRestOfWhatWasDecoded) {
  // A stream cut inside a stored block: nothing is read past the cut, so what
  // was decoded is the stream's first bytes, up to the cut.
  auto coded_then_stored = [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    bytes start = random_bytes(1000, 4);
    for (u8 v : start) b.literal(v);
    b.match(69000, 1000);
    b.end_of_block();
    b.stored_block(random_bytes(9000, 5));
  };
  // A match from beyond the output: the bytes before it were decoded, the
  // match was not.
  auto far_match = [](stream_builder& b) {
    b.option_bits(true, true);
    b.coded_block();
    for (u32 i = 0; i < 20000; ++i) b.literal(u8(i * 7 + (i >> 10)));
    b.match(10, 30000);
    b.end_of_block();
  };
  struct failing {
    const char* what;
    u32 log2;
    std::function<void(stream_builder&)> script;
    u64 cut;  // bytes taken off the stream's end
    u64 decoded;
    decode_status status;
  } cases[] = {
      {"cut, inside one window", 17, coded_then_stored, 5000, 74000, decode_stored_truncated},
      {"cut, past a window", 15, coded_then_stored, 5000, 74000, decode_stored_truncated},
      {"a distance beyond the output", 15, far_match, 0, 20000, decode_distance_invalid},
  };
  for (const failing& c : cases) {
    made_stream m = make(c.log2, c.script);
    m.stream.resize(m.stream.size() - c.cut);
    ASSERT_GE(m.expected.size(), c.decoded);
    m.expected.resize(c.decoded);
    for (u64 room : {u64(1) << 10, u64(1) << 16}) {
      SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(room));
      decoder_ptr d = open_decoder(c.log2);
      bytes whole;
      EXPECT_EQ(run_checking_tail(d.get(), m.stream, 4096, room, m.expected, 0, &whole), c.status);
      EXPECT_TRUE(whole == m.expected);
      // More than was decoded, or less than leaves the tail in the window: none.
      const u8* tail = nullptr;
      EXPECT_EQ(decoder_window_tail(d.get(), c.decoded + 1, &tail), 0u);
      EXPECT_EQ(decoder_window_tail(d.get(), 0, &tail), c.decoded <= d->m_out_pos ? c.decoded : 0u);
    }
  }
}

}  // namespace
