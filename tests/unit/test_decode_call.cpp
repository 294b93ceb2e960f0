// The decode call: its argument checks, the per-call contract seen from a
// caller, and the loop it picks.
#include <gtest/gtest.h>

#include "bit_builder.h"
#include "decode_harness.h"
#include "lzd_decompbase.h"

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

}  // namespace
