// Direct-output decoding: the same stream format decoded straight into the
// caller's buffer, reported only at full flushes and at the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bit_builder.h"
#include "decode_harness.h"
#include "stream_generator.h"
#include "stream_writer.h"

namespace {

using bytes = std::vector<u8>;

using direct_run = decode_run;

// Every call passes the same buffer and size; the caller takes what a full
// flush reports before the next call, as the contract asks.
direct_run run_direct(const bytes& stream, u64 buffer_size, u64 span, u32 flags = 0, u32 log2 = 15) {
  // The last argument caps the number of calls, so a decoder that makes no progress ends the run
  // instead of hanging the test.
  decoder_ptr d = open_decoder(log2, flags | decoder_flag_direct_output);
  EXPECT_NE(d, nullptr);
  return run_decoder(d, stream, span, buffer_size, 10000000);
}

// Writes exactly count bytes, or none if that many are already out. A match is at most 40 long and
// is taken only with more than 40 bytes left, so it cannot overshoot: at 2959 of 3000 a match of
// 40 gives 2999, and one literal ends it.
void some_output(stream_builder& b, u64 count, u32 seed = 1) {
  test_random rnd(seed);
  while (b.out_total() < count) {
    if (b.out_since_flush() > 16 && count - b.out_total() > 40 && rnd.chance(40)) {
      // Direct output cannot reach behind the last full flush, and no match can exceed the
      // window's largest distance, so the smaller of the two bounds the distance.
      u32 reach = u32(std::min<u64>(b.out_since_flush(), b.max_distance()));
      b.match(rnd.range(2, 40), rnd.range(1, reach));
    } else {
      b.literal(u8(rnd.range('A', 'Z')));
    }
  }
}

TEST(DecodeDirect, GeneratedStreamsMatchTheWindowedLoop) {
  for (u64 seed = 1; seed <= 24; ++seed) {
    generator_options o;
    // Cycles through three windows: seed 1 gives 16, seed 2 gives 17, seed 3 gives 15. The direct
    // decoder below must be opened with the same value.
    o.dict_log2 = 15 + u32(seed % 3);
    o.output_size = 60000 + seed * 500;
    // A match across a full flush is valid for the window but fails in direct output, so the two
    // runs could not be compared with such matches in the stream.
    o.cross_flushes = false;
    generated_stream g = generate_stream(seed, o);
    decoder_ptr w = open_decoder(o.dict_log2);
    decode_run windowed = run_decoder(w, g.stream, 1 << 16, 1 << 16);
    ASSERT_EQ(windowed.status, decode_finished);
    for (u64 span : {u64(1), u64(777), ~u64(0)}) {
      // A span of one byte needs about a call per stream byte, so only the first six seeds go
      // through it.
      if (span == 1 && seed > 6) continue;
      direct_run direct = run_direct(g.stream, g.expected.size() + 10, span, 0, o.dict_log2);
      ASSERT_EQ(direct.status, decode_finished) << seed << " span " << span;
      ASSERT_TRUE(direct.output == windowed.output) << seed << " span " << span;
      EXPECT_FALSE(direct.reported_early);
      // The windowed run used spans of 65536. How the input is cut must not change how much of it
      // is taken.
      EXPECT_EQ(direct.consumed, windowed.consumed);
    }
  }
}

TEST(DecodeDirect, OutputOfExactlyTheBufferSizeDecodesWhole) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    // Stored blocks are accepted only once 65536 bytes are out, so the coded block before one has
    // to produce at least that much.
    some_output(b, 70000);
    b.end_of_block();
    b.stored_block(bytes(300, 9));
    b.coded_block();
    b.literal(1);
    // Distance 3 is shorter than the length, so the copy reads its own output: after 9, 9, 1 it
    // appends 9, 9, 1, 9, 9. The whole output is 70000 + 300 + 1 + 5 = 70306 bytes, which is also
    // the buffer size.
    b.match(5, 3);
    b.end_of_block();
    b.end_block();
  });
  direct_run run = run_direct(m.stream, m.expected.size(), 1000);
  ASSERT_EQ(run.status, decode_finished);
  EXPECT_TRUE(run.output == m.expected);
  EXPECT_TRUE(run.reports.empty());
  EXPECT_FALSE(run.reported_early);
}

TEST(DecodeDirect, OneByteTooSmallFailsWhereTheLastByteIsDue) {
  // The kind picks what the last byte belongs to: 0 a literal, 1 a stored block, 2 a match. The
  // outputs are 66001, 66010 and 66012 bytes.
  auto ending = [](int kind) {
    return make(15, [kind](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      some_output(b, 66000, 4);
      if (kind == 0) b.literal('L');
      b.end_of_block();
      if (kind == 1) b.stored_block(bytes(10, 0xEE));
      if (kind == 2) {
        b.coded_block();
        b.match(12, 100);
        b.end_of_block();
      }
      b.end_block();
    });
  };
  // A match longer than the room left reports the distance error, not an overflow, although its
  // distance of 100 is valid, as the run with the full-size buffer shows.
  const decode_status want[] = {decode_output_overflow, decode_output_overflow, decode_distance_invalid};
  for (int kind = 0; kind < 3; ++kind) {
    made_stream m = ending(kind);
    for (u64 span : {u64(1), u64(4), ~u64(0)}) {
      direct_run fits = run_direct(m.stream, m.expected.size(), span);
      ASSERT_EQ(fits.status, decode_finished) << kind;
      EXPECT_TRUE(fits.output == m.expected);
      direct_run small = run_direct(m.stream, m.expected.size() - 1, span);
      EXPECT_EQ(small.status, want[kind]) << kind << " span " << span;
      // The stream holds no full flush, so a run that fails before the end has reported no bytes,
      // whatever already lies in the buffer.
      EXPECT_TRUE(small.output.empty());
    }
  }
}

TEST(DecodeDirect, StoredBytesFromTheBitBufferAreCheckedOneByOne) {
  // After a coded block some stored bytes still wait in the bit buffer; the
  // buffer ends among them.
  for (u32 cut = 1; cut <= 4; ++cut) {
    made_stream m = make(16, [](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      some_output(b, 65536, 2);
      b.end_of_block();
      b.stored_block(bytes{1, 2, 3, 4, 5, 6, 7, 8});
      b.end_block();
    });
    // The output is 65536 + 8 bytes, so cuts of 1 to 4 leave room for 7 down to 4 of the stored
    // bytes.
    direct_run run = run_direct(m.stream, m.expected.size() - cut, ~u64(0), 0, 16);
    EXPECT_EQ(run.status, decode_output_overflow) << cut;
  }
}

TEST(DecodeDirect, StoredBytesOverSeveralSpansCopyWhileTheyFit) {
  made_stream m = make(16, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    some_output(b, 65536, 3);
    b.end_of_block();
    bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 13);
    b.stored_block(data);
    b.end_block();
  });
  const u64 short_by = 2500;
  // The output is 75536 bytes and the buffer 73036, so 7500 of the 10000 stored bytes would fit.
  const u64 size = m.expected.size() - short_by;
  decoder_ptr d = open_decoder(16, decoder_flag_direct_output);
  // The fill value marks bytes the decoder has not written; the check behind the placed bytes
  // relies on it.
  bytes buffer(size, 0xCC);
  u64 consumed = 0;
  decode_status s = decode_input_wanted;
  u64 fail_consumed = 0;
  // Statuses below decode_finished ask for another call; the finish and every failure end the
  // loop.
  for (int call = 0; call < 100000 && s < decode_finished; ++call) {
    u64 in = std::min<u64>(m.stream.size() - consumed, 1000), room = size;
    s = decode_call(d.get(), m.stream.data() + consumed, &in, buffer.data(), &room);
    consumed += in;
    fail_consumed = in;
    // Without a full flush no call reports output, and neither does the failing one.
    EXPECT_EQ(room, 0u);
  }
  ASSERT_EQ(s, decode_output_overflow);
  // Whole spans went in while they fitted; the failing one went in not at all.
  u64 placed = d->m_out_pos;
  EXPECT_LE(placed, size);
  // The span that failed held at most 1000 stored bytes and did not fit, so the position stopped
  // less than 1000 short of the buffer's end, at 72037 or later.
  EXPECT_GT(placed + 1000, size);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + placed, m.expected.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + placed, buffer.end(), [](u8 b) { return b == 0xCC; }));
  // About 2500 stored bytes were still to come, so the failing call was offered a full 1000 bytes
  // and must leave some of them untaken.
  EXPECT_LT(fail_consumed, 1000u);
  // An overflow is kept: a further call returns the same status and takes nothing.
  u64 in = 10, room = size;
  EXPECT_EQ(decode_call(d.get(), m.stream.data() + consumed, &in, buffer.data(), &room), decode_output_overflow);
  EXPECT_EQ(in, 0u);
}

TEST(DecodeDirect, MatchesReachBackOnlyToTheLastFullFlush) {
  auto after_flush = [](u32 reach_extra) {
    return make(15, [reach_extra](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      some_output(b, 40000, 5);  // every window offset written
      b.end_of_block();
      b.sync_block(2);
      b.coded_block();
      for (int i = 0; i < 20; ++i) b.literal(u8('a' + i));
      // With reach_extra 1 the distance is 21, one byte behind the flush. The window still holds
      // that byte, but direct output starts again at offset 0 there.
      b.match(10, 20 + reach_extra);  // 20 reaches offset 0 exactly
      b.end_of_block();
      b.end_block();
    });
  };
  made_stream exact = after_flush(0);
  direct_run ok = run_direct(exact.stream, 41000, 3);
  ASSERT_EQ(ok.status, decode_finished);
  EXPECT_TRUE(ok.output == exact.expected);
  ASSERT_EQ(ok.reports.size(), 1u);
  EXPECT_EQ(ok.reports[0], 40000u);

  made_stream beyond = after_flush(1);  // valid for the window, not for direct output
  ASSERT_EQ(beyond.status, decode_finished);
  direct_run bad = run_direct(beyond.stream, 41000, ~u64(0));
  EXPECT_EQ(bad.status, decode_distance_invalid);
}

TEST(DecodeDirect, FullFlushReportsEvenNothingAndDecodingGoesOnAtOffsetZero) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.sync_block(2);  // nothing yet
    b.coded_block();
    b.literal('x');
    b.literal('y');
    b.end_of_block();
    b.sync_block(2);
    b.sync_block(2);
    b.coded_block();
    b.literal('z');
    b.end_of_block();
    b.end_block();
  });
  // Three bytes come out of a two-byte buffer, because each full flush lets the next output start
  // at offset 0 again.
  direct_run run = run_direct(m.stream, 2, 1);
  ASSERT_EQ(run.status, decode_finished);
  // One report for each full flush: none out yet, then x and y, then nothing since the flush just
  // before. The final z is output but is not among the reports.
  EXPECT_EQ(run.reports, (std::vector<u64>{0, 2, 0}));
  EXPECT_EQ(run.output, (bytes{'x', 'y', 'z'}));
  EXPECT_FALSE(run.reported_early);
}

TEST(DecodeDirect, ChecksumCoversEveryByteOutputAcrossFlushes) {
  auto with_flush = [](bool after_flush_only) {
    stream_builder b(15);
    b.option_bits(true, false);
    b.coded_block();
    some_output(b, 3000, 6);
    b.end_of_block();
    b.sync_block(2);
    u64 before = b.expected_output().size();
    b.coded_block();
    for (int i = 0; i < 500; ++i) b.literal(u8(i));
    b.end_of_block();
    const bytes& all = b.expected_output();
    if (after_flush_only) {
      // This is the checksum of the last 500 bytes alone, the value a decoder would reach if it
      // wrongly started its sum over at the flush.
      b.end_block_with_trailer(writer_adler32(all.data() + before, all.size() - before));
    } else {
      b.end_block();
    }
    return b.finish();
  };
  direct_run right = run_direct(with_flush(false), 4000, 100, decoder_flag_verify_checksum);
  EXPECT_EQ(right.status, decode_finished);
  direct_run wrong = run_direct(with_flush(true), 4000, 100, decoder_flag_verify_checksum);
  EXPECT_EQ(wrong.status, decode_checksum_wrong);
  // The mismatch shows only at the trailer, so all 3000 + 500 bytes have been handed out by then.
  EXPECT_EQ(wrong.output.size(), 3500u);
  // Unverified, the trailer is taken as it is.
  direct_run taken = run_direct(with_flush(true), 4000, 100);
  EXPECT_EQ(taken.status, decode_finished);

  made_stream plain = make(15, [](stream_builder& b) {
    b.option_bits(false, true);
    b.coded_block();
    some_output(b, 9000, 7);
    b.end_of_block();
    b.end_block();
  });
  direct_run no_flush = run_direct(plain.stream, 9000, 9000, decoder_flag_verify_checksum);
  EXPECT_EQ(no_flush.status, decode_finished);
}

TEST(DecodeDirect, WrappedHeaderThatAnnouncesAPresetFails) {
  bit_builder s;
  // 0x7E2E is 31 * 1042, so the header itself is valid. Bit 0x20 of the second byte announces a
  // preset, and the 32-bit field after it is the preset's checksum. The run fails because no
  // preset was given.
  s.put(0x7E, 8).put(0x2E, 8).put(1, 32).options(false, false).end(1);
  direct_run run = run_direct(s.out, 100, ~u64(0), decoder_flag_wrapped_header);
  EXPECT_EQ(run.status, decode_preset_absent);
  bit_builder fine;
  // 0x7E0F is 31 * 1041 with bit 0x20 clear, so no preset checksum follows. The trailer of 1 is
  // the Adler-32 of no bytes.
  fine.put(0x7E, 8).put(0x0F, 8).options(false, false).end(1);
  EXPECT_EQ(run_direct(fine.out, 100, ~u64(0), decoder_flag_wrapped_header).status, decode_finished);
}

TEST(DecodeDirect, NoBufferAtAllStillDecodesAStreamWithoutOutput) {
  bytes s = bit_builder().options(false, false).sync(2).end(1).out;
  direct_run run = run_direct(s, 0, ~u64(0));
  EXPECT_EQ(run.status, decode_finished);
  EXPECT_EQ(run.reports, (std::vector<u64>{0}));
  made_stream one = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    b.literal(1);
    b.end_of_block();
    b.end_block();
  });
  // A single literal is already too much for a buffer of no bytes.
  EXPECT_EQ(run_direct(one.stream, 0, ~u64(0)).status, decode_output_overflow);
}

TEST(DecodeDirect, ArbitraryBytesStayInsideTheBuffer) {
  test_random rnd(41);
  generator_options o;
  o.output_size = 20000;
  o.cross_flushes = false;
  generated_stream g = generate_stream(9, o);
  for (int trial = 0; trial < 200; ++trial) {
    bytes input;
    if (trial % 2 == 0) {
      input = rnd.fill(rnd.range(1, 2000));
    } else {
      input = g.stream;
      // Flips one to four bits. Two flips may hit the same bit and cancel out, so an input can
      // also stay undamaged.
      for (u32 i = rnd.range(1, 4); i > 0; --i) input[rnd.below(u32(input.size()))] ^= u8(1u << rnd.below(8));
    }
    // The sanitizer build sees any write past the exact-size buffer.
    direct_run run = run_direct(input, rnd.range(0, 30000), rnd.range(1, 3000),
                                trial % 3 == 0 ? u32(decoder_flag_verify_checksum) : 0u);
    // Finishing and failing are both allowed; the run only has to end, not stop at a status that
    // asks for more calls.
    ASSERT_GE(run.status, decode_finished) << trial;
    EXPECT_FALSE(run.reported_early);
  }
}

}  // namespace
