// The windowed decode loop on streams of the test stream writer: the block
// layer, the LZ step, the hand-outs, and every stop and resume.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bit_builder.h"
#include "decode_harness.h"
#include "reference_decoders.h"
#include "stream_compressor.h"
#include "stream_generator.h"
#include "stream_writer.h"

namespace {

using bytes = std::vector<u8>;

// A window's worth of varied literals and matches, enough for stored blocks.
void fill_output(stream_builder& b, u64 count, u32 seed = 1) {
  test_random rnd(seed);
  while (b.out_total() < count) {
    u64 left = count - b.out_total();
    if (b.out_total() > 16 && left > 40 && rnd.chance(40)) {
      u32 d = rnd.range(1, u32(std::min<u64>(b.out_total(), b.max_distance())));
      b.match(rnd.range(2, 40), d);
    } else {
      b.literal(u8(rnd.range('a', 'z')));
    }
  }
}

bool is_prefix(const bytes& a, const bytes& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Decodes with every span and room of the table; all must agree with the writer.
void expect_decodes(const made_stream& m, u32 flags = 0, const bytes* preset = nullptr,
                    std::vector<u64> spans = {1, 5, 4096, 1 << 16, ~u64(0)},
                    std::vector<u64> rooms = {1, 1 << 16}) {
  for (u64 span : spans) {
    for (u64 room : rooms) {
      decoder_ptr d = open_decoder(m.log2, flags, preset);
      ASSERT_NE(d, nullptr);
      decode_run run = run_decoder(d, m.stream, span, room);
      SCOPED_TRACE("span " + std::to_string(span) + " room " + std::to_string(room));
      ASSERT_EQ(run.status, m.status);
      if (m.status == decode_finished || m.status == decode_checksum_wrong) {
        ASSERT_EQ(run.output.size(), m.expected.size());
        ASSERT_TRUE(run.output == m.expected);
        EXPECT_EQ(run.consumed, m.stream.size());
      } else {
        ASSERT_TRUE(is_prefix(run.output, m.expected));
      }
      // The status is kept, with nothing consumed or written.
      u64 in = m.stream.size() - run.consumed, out = 64;
      u8 room_bytes[64];
      decode_status again = decode_call(d.get(), in ? m.stream.data() + run.consumed : nullptr, &in,
                                        room_bytes, &out);
      if (m.status != decode_setup_failed && m.status < decode_header_wrong) {
        EXPECT_EQ(again, m.status);
        EXPECT_EQ(in, 0u);
        EXPECT_EQ(out, 0u);
      }
    }
  }
}

TEST(DecodeLoop, GeneratedStreamsAgreeInEverySpanAndRoom) {
  for (u64 seed = 1; seed <= 6; ++seed) {
    generator_options o;
    o.dict_log2 = 15 + u32(seed % 3);
    o.output_size = 120000;
    generated_stream g = generate_stream(seed, o);
    made_stream m{g.stream, g.expected, decode_finished, o.dict_log2};
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_decodes(m);
  }
}

TEST(DecodeLoop, ManyGeneratedStreamsDecodeWhole) {
  for (u64 seed = 100; seed < 160; ++seed) {
    generator_options o;
    o.dict_log2 = 15 + u32(seed % 4);
    o.output_size = 40000 + seed * 1000;
    o.fast_adapt = int(seed & 1);
    o.polar = int((seed >> 1) & 1);
    generated_stream g = generate_stream(seed, o);
    decoder_ptr d = open_decoder(o.dict_log2);
    decode_run run = run_decoder(d, g.stream, 1 << 16, 1 << 16);
    ASSERT_EQ(run.status, decode_finished) << seed;
    ASSERT_TRUE(run.output == g.expected) << seed;
    ASSERT_EQ(run.consumed, g.stream.size()) << seed;
  }
}

TEST(DecodeLoop, CompressedDataRoundTripsForEveryWindow) {
  test_random rnd(7);
  bytes data;
  while (data.size() < 300000) {
    if (data.size() > 1000 && rnd.chance(50)) {
      u32 back = rnd.range(1, u32(data.size()));
      u32 n = rnd.range(3, 300);
      for (u32 i = 0; i < n; ++i) data.push_back(data[data.size() - back]);
    } else {
      data.push_back(u8(rnd.range(0, 40)));
    }
  }
  for (u32 log2 = 15; log2 <= 28; ++log2) {
    compress_options o;
    o.fast_adapt = log2 & 1;
    o.polar = (log2 >> 1) & 1;
    o.block_size = 1 << 16;
    o.sync_every = 2;
    o.sync_reset_mode = log2 % 3;
    o.stored = log2 % 2 ? stored_policy::incompressible : stored_policy::always;
    bytes stream = compress(data, log2, o);
    decoder_ptr d = open_decoder(log2);
    ASSERT_NE(d, nullptr) << log2;
    decode_run run = run_decoder(d, stream, 1 << 16, 1 << 16);
    ASSERT_EQ(run.status, decode_finished) << log2;
    ASSERT_TRUE(run.output == data) << log2;
    EXPECT_EQ(run.out_total, data.size());
  }
}

TEST(DecodeLoop, EmptyCodedBlocksAndEverySyncMode) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(true, false);
    for (u32 mode = 0; mode < 4; ++mode) {
      b.coded_block(mode);
      b.end_of_block();
    }
    b.coded_block();
    fill_output(b, 3000);
    b.end_of_block();
    for (u32 mode = 0; mode < 4; ++mode) b.sync_block(mode);
    b.coded_block(2);
    b.literal('x');
    b.single_byte_repeat();
    b.end_of_block();
    b.end_block();
  });
  expect_decodes(m);
}

TEST(DecodeLoop, StoredBlocksOnlyFromTheSixtyFifthKilobyteOn) {
  bytes payload = {1, 2, 3};
  made_stream early = make(16, [&](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 65535);
    b.end_of_block();
    b.stored_block(payload);
    b.end_block();
  });
  ASSERT_EQ(early.status, decode_sync_wrong);
  expect_decodes(early, 0, nullptr, {1, 1 << 16}, {1 << 16});

  made_stream on_time = make(16, [&](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 65536);
    b.end_of_block();
    b.stored_block(payload);
    b.stored_block(bytes{9});  // L = 0, check byte 0
    b.end_block();
  });
  ASSERT_EQ(on_time.status, decode_finished);
  expect_decodes(on_time, 0, nullptr, {1, 3, ~u64(0)}, {1, 1 << 16});

  made_stream bad_check = make(16, [&](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 70000);
    b.end_of_block();
    b.stored_block(payload, true);
    b.end_block();
  });
  ASSERT_EQ(bad_check.status, decode_stored_length_wrong);
  expect_decodes(bad_check, 0, nullptr, {1, ~u64(0)}, {1 << 16});
}

TEST(DecodeLoop, StoredBlockOfTheLargestLengthCrossesManyWindows) {
  test_random rnd(3);
  bytes big = rnd.fill(1u << 24);  // L = 0xFFFFFF, check byte 0xFF
  made_stream m = make(15, [&](stream_builder& b) {
    b.option_bits(false, true);
    b.coded_block();
    fill_output(b, 65536 + 123);
    b.end_of_block();
    b.stored_block(big);
    b.coded_block();
    b.literal(7);
    b.match(300, 32767);
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {4096, ~u64(0)}, {1 << 16});
  // The length field and its check byte as the stream holds them.
  bytes header = bit_builder().stored_header(0xFFFFFF, 0xFF).out;
  EXPECT_EQ(header, (bytes{0xBF, 0xFF, 0xFF, 0xFF, 0xC0}));
}

TEST(DecodeLoop, StoredBytesSplitBetweenBitBufferAndInput) {
  // Stored bytes right after a coded block: some come out of the bit buffer.
  for (u32 extra = 0; extra < 8; ++extra) {
    made_stream m = make(16, [&](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      fill_output(b, 65536 + extra * 1000, extra + 1);
      b.end_of_block();
      bytes data(1 + extra * 3);
      for (size_t i = 0; i < data.size(); ++i) data[i] = u8(0xA0 + i);
      b.stored_block(data);
      b.end_block();
    });
    expect_decodes(m, 0, nullptr, {1, 2, 5, ~u64(0)}, {1, 1 << 16});
  }
}

TEST(DecodeLoop, SyncMarkersMustBeExact) {
  for (int which = 0; which < 2; ++which) {
    made_stream m = make(15, [&](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      fill_output(b, 500);
      b.end_of_block();
      b.sync_block_with_marker(2, which ? 0x0000 : 0x0100, which ? 0xFFFE : 0xFFFF);
      b.end_block();
    });
    ASSERT_EQ(m.status, decode_sync_wrong);
    expect_decodes(m, 0, nullptr, {1, ~u64(0)}, {1 << 16});
    // The reset came before the marker test: the probabilities wait to start over.
    decoder_ptr d = open_decoder(15);
    decode_run run = run_decoder(d, m.stream, ~u64(0), 1 << 16);
    ASSERT_EQ(run.status, decode_sync_wrong);
    EXPECT_NE(d->m_probabilities_pending, 0);
    prepare_bit_probabilities(d.get());
    for (u16 p : d->m_match_flags) ASSERT_EQ(p, probability_start);
  }
}

TEST(DecodeLoop, PadBitsOfAlignmentsAreIgnored) {
  made_stream m = make(16, [](stream_builder& b) {
    b.set_pad_ones(true);
    b.option_bits(true, true);
    b.coded_block();
    fill_output(b, 70000);
    b.end_of_block();
    b.sync_block(1);
    b.stored_block(bytes{1, 2, 3, 4});
    b.coded_block(1);
    b.literal(1);
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {1, ~u64(0)}, {1 << 16});
}

TEST(DecodeLoop, FullFlushWithNothingToHandOutReportsReadyWithNoBytes) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 1u << 15);  // fills the window exactly: handed out by the literal or match
    b.end_of_block();
    b.sync_block(2);
    b.coded_block();
    b.literal('q');
    b.end_of_block();
    b.end_block();
  });
  decoder_ptr d = open_decoder(15);
  std::vector<decode_status> statuses;
  std::vector<u64> written;
  u64 consumed = 0;
  bytes out(1 << 16);
  for (int i = 0; i < 100; ++i) {
    u64 in = m.stream.size() - consumed, room = out.size();
    decode_status s = decode_call(d.get(), m.stream.data() + consumed, &in, out.data(), &room);
    consumed += in;
    statuses.push_back(s);
    written.push_back(room);
    if (s >= decode_finished) break;
  }
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[0], decode_output_ready);
  EXPECT_EQ(written[0], 1u << 15);
  EXPECT_EQ(statuses[1], decode_output_ready);  // the empty full flush
  EXPECT_EQ(written[1], 0u);
  EXPECT_EQ(statuses[2], decode_output_ready);  // the end block's hand-out of one byte
  EXPECT_EQ(written[2], 1u);
  EXPECT_EQ(statuses[3], decode_finished);
  EXPECT_EQ(consumed, m.stream.size());
}

TEST(DecodeLoop, WindowFilledAtTheLastByteLeavesNothingForTheEndBlock) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, (1u << 15) - 1);
    b.literal('z');
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.expected.size(), 1u << 15);
  decoder_ptr d = open_decoder(15);
  u64 in = m.stream.size(), room = 1 << 16;
  bytes out(room);
  EXPECT_EQ(decode_call(d.get(), m.stream.data(), &in, out.data(), &room), decode_output_ready);
  EXPECT_EQ(room, 1u << 15);
  u64 consumed = in;
  in = m.stream.size() - consumed, room = out.size();
  EXPECT_EQ(decode_call(d.get(), m.stream.data() + consumed, &in, out.data(), &room), decode_finished);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(consumed + in, m.stream.size());
}

TEST(DecodeLoop, HandOutWithoutRoomWaitsAndThenContinues) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 100000);
    b.end_of_block();
    b.end_block();
  });
  decoder_ptr d = open_decoder(15);
  bytes got, out(3);
  u64 consumed = 0;
  int waits = 0;
  for (int call = 0; call < 1000000; ++call) {
    u64 in = m.stream.size() - consumed;
    u64 room = call % 3 == 0 ? 0 : 3;  // every third call offers no room
    decode_status s = decode_call(d.get(), in ? m.stream.data() + consumed : nullptr, &in, out.data(), &room);
    consumed += in;
    if (s == decode_output_waiting) {
      ++waits;
      EXPECT_EQ(room, 0u);
    }
    got.insert(got.end(), out.begin(), out.begin() + room);
    if (s >= decode_finished) {
      EXPECT_EQ(s, decode_finished);
      break;
    }
  }
  EXPECT_GT(waits, 1000);
  EXPECT_TRUE(got == m.expected);
}

TEST(DecodeLoop, DistancesUpToTheOutputSoFar) {
  made_stream ok = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    for (int i = 0; i < 10; ++i) b.literal(u8('0' + i));
    b.match(20, 10);  // reaches the stream's first byte
    b.match(5, 30);
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(ok.status, decode_finished);
  expect_decodes(ok, 0, nullptr, {1, ~u64(0)}, {1, 1 << 16});

  made_stream beyond = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    for (int i = 0; i < 10; ++i) b.literal(u8('0' + i));
    b.match(3, 11);
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(beyond.status, decode_distance_invalid);
  expect_decodes(beyond, 0, nullptr, {1, ~u64(0)}, {1 << 16});

  for (int kind = 0; kind < 3; ++kind) {
    made_stream first = make(15, [&](stream_builder& b) {
      b.option_bits(false, false);
      b.coded_block();
      if (kind == 0) b.match(4, 1);
      if (kind == 1) b.single_byte_repeat();
      if (kind == 2) b.repeat(2, 7);
      b.end_of_block();
      b.end_block();
    });
    ASSERT_EQ(first.status, decode_distance_invalid) << kind;
    expect_decodes(first, 0, nullptr, {1, ~u64(0)}, {1 << 16});
  }
}

TEST(DecodeLoop, HugeLengthsAtTheirEdges) {
  const u32 lengths[] = {257, 258, 259, 513, 514, 1537, 1538, 5633, 5634, 71168, 71169};
  made_stream m = make(15, [&](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    b.literal('a');
    b.literal('b');
    b.literal('c');
    for (u32 l : lengths) {
      b.match(l, 1 + (l % 3));
      b.literal('d');
      b.repeat(0, l);
      b.literal('e');
      b.repeat(1, l);
      b.repeat(3, l);
    }
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {1, 3, ~u64(0)}, {1 << 16});
}

TEST(DecodeLoop, ModelIndexEdgesAndOddSlots) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    b.literal(0xFF);
    b.literal(0xE0);
    b.literal(0xFF);  // both previous bytes 224 or above: literal model 63
    b.match(2, 1);
    b.repeat(0, 2);  // state 11 with the previous byte 255: is-match entry 767
    b.literal(0x12);
    for (int i = 0; i < 120; ++i) b.literal(u8(i * 5));
    // A 3-bit slot whose low symbol reaches past the slot's own range.
    b.match_in_slot(4, 8, 12);
    b.match_in_slot(3, 9, 15);
    b.match_in_slot(5, 10, 0);  // 4 extra bits: no raw bits, all in the low symbol
    b.match_in_slot(6, 12, 31);  // 5 extra bits: one raw bit, then the low symbol
    // A reset in mid-block keeps the previous bytes; the next literal is a plain one.
    b.reset_distances();
    b.literal(0x77);
    b.single_byte_repeat();
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {1, ~u64(0)}, {1 << 16});
}

TEST(DecodeLoop, EveryShortLengthAtManyDistances) {
  // Every path of the match copy: fills, short periods, overlapping and apart
  // moves, each length that splits them differently.
  const u32 distances[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000, 20000};
  made_stream m = make(15, [&](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 25000, 11);
    for (u32 d : distances) {
      for (u32 len = 2; len <= 80; ++len) {
        b.match(len, d);
        b.literal(u8(len * 3 + d));
      }
      b.literal(u8(d));
      b.single_byte_repeat();
    }
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {~u64(0)}, {1 << 16});
  decoder_ptr d = open_decoder(15, decoder_flag_direct_output);
  bytes buffer(m.expected.size());
  u64 consumed = 0;
  decode_status s = decode_input_wanted;
  for (int call = 0; call < 100 && s == decode_input_wanted; ++call) {
    u64 in = m.stream.size() - consumed, room = buffer.size();
    s = decode_call(d.get(), in ? m.stream.data() + consumed : nullptr, &in, buffer.data(), &room);
    consumed += in;
  }
  ASSERT_EQ(s, decode_finished);
  EXPECT_TRUE(buffer == m.expected);
}

TEST(DecodeLoop, CopiesAcrossTheWindowEnd) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 32000);
    while (b.out_pos() < 32760) b.literal(u8(b.out_pos()));
    b.match(71169, 1);  // a fill across the window end, handed out inside the copy
    b.literal(0x55);
    b.match(100, 32767);  // the source reaches the window end and goes on at 0
    b.literal(0x66);     // an XOR literal against the masked offsets
    while (b.out_pos() > 100) b.literal(u8(b.out_pos() * 7));
    b.match(300, 200);   // the source wraps, the destination does not
    b.literal(1);
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.status, decode_finished);
  expect_decodes(m, 0, nullptr, {1, 7, ~u64(0)}, {1, 1 << 16});
}

TEST(DecodeLoop, WrappedHeaderAndPresetDictionary) {
  bytes preset(40000);
  for (size_t i = 0; i < preset.size(); ++i) preset[i] = u8(i * 31 + (i >> 8));
  auto body = [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    b.match(100, 40000);  // reaches the preset's first byte
    b.literal('!');
    fill_output(b, 120000);
    b.end_of_block();
    b.stored_block(bytes{5, 6, 7});  // the preset counts towards the 64 KB
    b.end_block();
  };
  made_stream with_header = make(16, [&](stream_builder& b) {
    b.preset_dictionary(preset);
    b.wrapped_header(true);
    b.preset_checksum();
    body(b);
  });
  ASSERT_EQ(with_header.status, decode_finished);
  expect_decodes(with_header, decoder_flag_wrapped_header | decoder_flag_verify_checksum, &preset, {1, ~u64(0)},
                 {1, 1 << 16});

  // Without the header flag the preset is history all the same.
  made_stream plain = make(16, [&](stream_builder& b) {
    b.preset_dictionary(preset);
    body(b);
  });
  expect_decodes(plain, 0, &preset, {~u64(0)}, {1 << 16});

  // A preset that fills the window exactly.
  bytes whole(1 << 16);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = u8(i ^ (i >> 9));
  made_stream filled = make(16, [&](stream_builder& b) {
    b.preset_dictionary(whole);
    b.option_bits(false, false);
    b.coded_block();
    b.match(50, (1 << 16) - 1);
    b.end_of_block();
    b.stored_block(bytes{1});
    b.end_block();
  });
  ASSERT_EQ(filled.status, decode_finished);
  expect_decodes(filled, 0, &whole, {1, ~u64(0)}, {1, 1 << 16});
}

TEST(DecodeLoop, WrappedHeaderFailuresAreNotKept) {
  bytes preset = {1, 2, 3};
  struct cas {
    u8 b1, b2;
    bool give_preset;
    u32 checksum_delta;
    decode_status status;
  } cases[] = {
      {0x7E, 0x10, false, 0, decode_header_wrong},   // not a multiple of 31
      {0x78, 0x01, false, 0, decode_header_wrong},   // low nibble not 14
      {0x7E, 0x2E, false, 0, decode_preset_absent},  // announces a preset, none given
      {0x7E, 0x2E, true, 1, decode_preset_wrong},
      {0x7E, 0x2E, true, 0, decode_finished},
      {0x7E, 0x0F, false, 0, decode_finished},
  };
  for (const cas& c : cases) {
    bit_builder bb;
    bb.put(c.b1, 8).put(c.b2, 8);
    if (c.b2 & 0x20) bb.put(adler32_update(preset.data(), preset.size(), 1) + c.checksum_delta, 32);
    bb.options(false, false).end(1);
    decoder_ptr d = open_decoder(15, decoder_flag_wrapped_header, c.give_preset ? &preset : nullptr);
    u64 in = bb.out.size(), out = 0;
    EXPECT_EQ(decode_call(d.get(), bb.out.data(), &in, nullptr, &out), c.status) << int(c.b1) << " " << int(c.b2);
    if (c.status != decode_finished) {
      // Not kept: the decoder stands where it was, and repeats the failure.
      EXPECT_EQ(d->m_resume_point, 0u);
      in = bb.out.size();
      EXPECT_EQ(decode_call(d.get(), bb.out.data(), &in, nullptr, &out), c.status);
    }
  }
}

TEST(DecodeLoop, TrailerIsComparedOnlyWhenAskedFor) {
  auto script = [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 50000);
    b.end_of_block();
    b.end_block_with_trailer(0xDEADBEEF);
  };
  made_stream unverified = make(15, script);
  ASSERT_EQ(unverified.status, decode_finished);
  decoder_ptr d = open_decoder(15);
  decode_run run = run_decoder(d, unverified.stream, ~u64(0), 1 << 16);
  EXPECT_EQ(run.status, decode_finished);
  EXPECT_EQ(d->m_output_checksum, 0xDEADBEEFu);

  made_stream verified = make(15, script, true);
  ASSERT_EQ(verified.status, decode_checksum_wrong);
  expect_decodes(verified, decoder_flag_verify_checksum, nullptr, {1, ~u64(0)}, {1, 1 << 16});

  made_stream right = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 50000);
    b.end_of_block();
    b.end_block();
  });
  expect_decodes(right, decoder_flag_verify_checksum, nullptr, {3, ~u64(0)}, {1, 9000, 1 << 16});
}

TEST(DecodeLoop, ResumedWithAnEmptySpanThatIsNotFinalWaitsAgain) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 1000);
    b.end_of_block();
    b.end_block();
  });
  decoder_ptr d = open_decoder(15);
  d->m_call_final = 0;
  u64 in = 10, out = 0;
  bytes room(1 << 16);
  ASSERT_EQ(decode_call(d.get(), m.stream.data(), &in, room.data(), &out), decode_input_wanted);
  u32 point = d->m_resume_point;
  // decode_call marks an empty span final; the loop itself sees one that is not.
  u64 empty = 0, no_out = 0;
  d->m_call_in = m.stream.data();
  d->m_call_in_size = &empty;
  d->m_call_out = room.data();
  d->m_call_out_size = &no_out;
  d->m_call_final = 0;
  EXPECT_EQ(decoder_run_windowed(d.get()), decode_input_wanted);
  EXPECT_EQ(empty, 0u);
  EXPECT_EQ(d->m_resume_point, point);
}

TEST(DecodeLoop, InputCutShortInsideAStoredBlockFailsAndStaysFailed) {
  made_stream m = make(16, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    fill_output(b, 66000);
    b.end_of_block();
    b.stored_block(bytes(5000, 3));
    b.end_block();
  });
  bytes cut(m.stream.begin(), m.stream.end() - 3000);
  made_stream c{cut, m.expected, decode_stored_truncated, 16};
  expect_decodes(c, 0, nullptr, {1, 1000, ~u64(0)}, {1 << 16});
}

TEST(DecodeLoop, InputCutShortInsideACodedBlockEndsAfterTheZeroAllowance) {
  for (u64 seed = 1; seed <= 8; ++seed) {
    generator_options o;
    o.output_size = 60000;
    o.stored_blocks = false;
    generated_stream g = generate_stream(seed, o);
    for (u64 keep : {u64(1), u64(3), u64(40), g.stream.size() / 2, g.stream.size() - 7}) {
      bytes cut(g.stream.begin(), g.stream.begin() + keep);
      decoder_ptr d = open_decoder(15);
      decode_run run = run_decoder(d, cut, 1 << 16, 1 << 16, 100000);
      ASSERT_GT(run.status, decode_finished) << seed << " " << keep;
      ASSERT_LT(run.calls, 100000u);
      // Zero bytes past the end decode to a bounded amount of output at most.
      EXPECT_LT(run.out_total, 64 * 8 * 71169 + 2 * g.expected.size());
      EXPECT_LE(d->m_reader.m_zero_bytes, zero_byte_allowance);
    }
  }
}

TEST(DecodeLoop, ACompleteStreamFinishesWithinTheZeroAllowance) {
  // Final input at once behind the trailer: the reader's read-ahead may take a
  // few zero bytes, never so many that a complete stream fails.
  for (u64 seed = 20; seed < 40; ++seed) {
    generator_options o;
    o.output_size = 5000;
    generated_stream g = generate_stream(seed, o);
    decoder_ptr d = open_decoder(15);
    decode_run run = run_decoder(d, g.stream, 1, 1 << 16);
    ASSERT_EQ(run.status, decode_finished) << seed;
    ASSERT_TRUE(run.output == g.expected);
    EXPECT_LT(d->m_reader.m_zero_bytes, 8u);
  }
}

TEST(DecodeLoop, BytesAfterTheStreamAreNotTakenBeyondOne) {
  for (u64 seed = 1; seed <= 10; ++seed) {
    generator_options o;
    o.output_size = 20000;
    generated_stream g = generate_stream(seed, o);
    bytes padded = g.stream;
    for (int i = 0; i < 100; ++i) padded.push_back(u8(0xC3 ^ i));
    for (u64 span : {u64(1), u64(1000), ~u64(0)}) {
      decoder_ptr d = open_decoder(15);
      decode_run run = run_decoder(d, padded, span, 1 << 16);
      ASSERT_EQ(run.status, decode_finished);
      ASSERT_TRUE(run.output == g.expected);
      EXPECT_GE(run.consumed, g.stream.size());
      EXPECT_LE(run.consumed, g.stream.size() + 1) << seed << " span " << span;
    }
  }
}

TEST(DecodeLoop, ArbitraryBytesNeverHangOrOverrun) {
  // Garbage and damaged streams, in spans of any size: every run ends, within
  // a bounded number of calls, and the sanitizer build checks every access.
  test_random rnd(99);
  generator_options o;
  o.output_size = 30000;
  generated_stream g = generate_stream(5, o);
  for (int trial = 0; trial < 300; ++trial) {
    bytes input;
    if (trial % 3 == 0) {
      input = rnd.fill(rnd.range(1, 3000));
    } else {
      input = g.stream;
      u32 flips = rnd.range(1, 6);
      for (u32 i = 0; i < flips; ++i) input[rnd.below(u32(input.size()))] ^= u8(1u << rnd.below(8));
      if (trial % 3 == 2) input.resize(rnd.range(1, u32(input.size())));
    }
    u32 flags = trial % 5 == 0 ? decoder_flag_verify_checksum | decoder_flag_wrapped_header : 0;
    decoder_ptr d = open_decoder(15 + rnd.below(3), flags);
    u64 span = trial % 4 == 0 ? 1 : rnd.range(1, 5000);
    decode_run run = run_decoder(d, input, span, rnd.range(1, 70000), 2000000);
    ASSERT_LT(run.calls, 2000000u) << trial;
    ASSERT_GE(run.status, decode_finished);
    ASSERT_LE(run.consumed, input.size());
  }
}

}  // namespace

// One call of a scripted drive: the span offered, and what the call must report.
struct call_step {
  u64 from, size;  // the span, as offsets into the stream (size 0: final)
  decode_status status;
  u64 consumed;
};

void expect_calls(decoder_state* d, const bytes& stream, const std::vector<call_step>& steps) {
  bytes room(1 << 16);
  for (size_t i = 0; i < steps.size(); ++i) {
    const call_step& c = steps[i];
    u64 in = c.size, out = room.size();
    decode_status s = decode_call(d, in ? stream.data() + c.from : nullptr, &in, room.data(), &out);
    EXPECT_EQ(s, c.status) << "call " << i;
    EXPECT_EQ(in, c.consumed) << "call " << i;
  }
}

TEST(DecodeLoop, ResumedRefillTakesOneBytePerCallUntilItHoldsASymbol) {
  made_stream m = make(15, [](stream_builder& b) {
    b.option_bits(false, false);
    b.coded_block();
    for (int i = 0; i < 11; ++i) b.literal(u8('a' + i));
    b.end_of_block();
    b.end_block();
  });
  ASSERT_EQ(m.stream.size(), 23u);
  decoder_ptr d = open_decoder(15);
  // Spans of 6 bytes from the first byte not taken. The first call stops at the
  // first literal's top-up with one byte untaken; each resumed call then takes
  // one byte, however long its span, until the top-up holds 24 bits.
  expect_calls(d.get(), m.stream,
               {{0, 6, decode_input_wanted, 5},
                {5, 6, decode_input_wanted, 1},
                {6, 6, decode_input_wanted, 1},
                {7, 6, decode_input_wanted, 5},
                {12, 6, decode_input_wanted, 5},
                {17, 6, decode_output_ready, 5},
                {22, 1, decode_finished, 1}});
}

TEST(DecodeLoop, FailuresNotKeptLeaveTheHeaderAsTheLastStopHadIt) {
  const bytes preset = {0x42};
  const u32 adler = adler32_update(preset.data(), preset.size(), 1);
  auto stream = [&](u32 checksum) {
    bit_builder bb;
    bb.put(0x7E, 8).put(0x2E, 8).put(checksum, 32).options(false, false).end(1);
    return bb.out;
  };
  const bytes good = stream(adler), bad = stream(adler + 1);
  ASSERT_EQ(good.size(), bad.size());
  ASSERT_TRUE(std::equal(good.begin(), good.begin() + 3, bad.begin()));

  // The first call stops inside the preset checksum, one of its bytes read.
  // Each retry reads the other three again from there: the wrong ones fail
  // again, the right ones go on.
  decoder_ptr d = open_decoder(15, decoder_flag_wrapped_header, &preset);
  expect_calls(d.get(), bad,
               {{0, 3, decode_input_wanted, 3},
                {3, 3, decode_preset_wrong, 3},
                {3, 3, decode_preset_wrong, 3},
                {3, 3, decode_preset_wrong, 3}});
  expect_calls(d.get(), good, {{3, good.size() - 3, decode_finished, good.size() - 3}});
  EXPECT_EQ(decoder_out_total(d.get()), 1u);

  // A failing first call leaves the fresh start, which places the preset
  // again: counted once, however often it is repeated.
  bytes wrong_header = good;
  wrong_header[1] = 0x2F;
  decoder_ptr again = open_decoder(15, decoder_flag_wrapped_header, &preset);
  expect_calls(again.get(), wrong_header,
               {{0, wrong_header.size(), decode_header_wrong, 2}, {0, wrong_header.size(), decode_header_wrong, 2}});
  EXPECT_EQ(decoder_out_total(again.get()), 1u);
  expect_calls(again.get(), good, {{0, good.size(), decode_finished, good.size()}});
  EXPECT_EQ(decoder_out_total(again.get()), 1u);
}

TEST(DecodeLoop, ZeroBytesPastTheEndCountAlsoInFailuresNotKept) {
  // 0x7E is a valid first header byte; past it the final input gives zeros,
  // and 0x7E00 is no multiple of 31. Every retry takes one more zero byte.
  const bytes first = {0x7E};
  decoder_ptr d = open_decoder(15, decoder_flag_wrapped_header);
  expect_calls(d.get(), first, {{0, 1, decode_input_wanted, 1}});
  std::vector<call_step> retries(zero_byte_allowance, call_step{0, 0, decode_header_wrong, 0});
  retries.push_back({0, 0, decode_stored_truncated, 0});
  retries.push_back({0, 0, decode_stored_truncated, 0});  // now kept
  expect_calls(d.get(), first, retries);
}


namespace {

// Runs one stream through the loop with its fast path and through the careful
// loop alone, call for call with the same spans and rooms: every status, count
// and output byte must agree. Spans vary by call (span_seed 0: always `span`).
void expect_fast_equals_careful(const bytes& stream, u32 log2, u32 flags, u64 span, u64 room, u64 span_seed = 0) {
  decoder_ptr fast = open_decoder(log2, flags), careful = open_decoder(log2, flags);
  ASSERT_NE(fast, nullptr);
  const bool direct = (flags & decoder_flag_direct_output) != 0;
  // Direct output: one buffer for the stream, the same pointer and size every call.
  bytes fast_room(direct ? room : std::max<u64>(room, 1)), careful_room(fast_room.size());
  test_random rnd(span_seed);
  u64 pos = 0;
  for (int call = 0; call < 4000000; ++call) {
    u64 want = span_seed ? 1 + rnd.below(u32(span)) : span;
    u64 in_f = std::min<u64>(want, stream.size() - pos), in_c = in_f;
    u64 out_f = room, out_c = room;
    const u8* in = in_f ? stream.data() + pos : nullptr;
    decode_status sf = decode_call(fast.get(), in, &in_f, room ? fast_room.data() : nullptr, &out_f);
    decode_status sc = careful_decode_call(careful.get(), in, &in_c, room ? careful_room.data() : nullptr, &out_c);
    ASSERT_EQ(sf, sc) << "call " << call;
    ASSERT_EQ(in_f, in_c) << "call " << call;
    ASSERT_EQ(out_f, out_c) << "call " << call;
    ASSERT_TRUE(std::equal(fast_room.begin(), fast_room.begin() + out_f, careful_room.begin())) << "call " << call;
    ASSERT_EQ(decoder_out_total(fast.get()), decoder_out_total(careful.get())) << "call " << call;
    pos += in_f;
    if (sf > decode_finished) {
      if (sf != decode_setup_failed && sf < decode_header_wrong) return;
      if (++call > 50) return;  // failures not kept repeat; a few retries suffice
    } else if (sf == decode_finished) {
      return;
    }
  }
  FAIL() << "no end";
}

TEST(DecodeLoop, FastPathOverAWholeModelSetAgreesWithTheCarefulLoop) {
  // Past 64 KB of output a window hand-out makes the model set whole, and the
  // fast path then tests no mask; a block's reset undoes it until the next
  // hand-out. Call for call against the careful loop, with the set made whole
  // and undone again several times over.
  test_random rnd(41);
  bytes text;
  while (text.size() < 600000) {
    static const char* words[] = {"window ", "model ", "reset ", "whole ", "set ", "\n", "0x7F ", "block "};
    const char* w = words[rnd.below(8)];
    text.insert(text.end(), w, w + std::strlen(w));
    if (rnd.chance(3)) text.push_back(u8(rnd.below(256)));
  }
  for (u32 reset : {0u, 1u, 2u}) {
    compress_options o;
    o.block_size = 40000;
    o.block_reset_mode = reset;
    o.sync_every = reset == 1 ? 3 : 0;
    o.sync_reset_mode = 2;
    const bytes stream = compress(text, 15, o);
    decoder_ptr fast = open_decoder(15), careful = open_decoder(15);
    bytes fast_room(1 << 16), careful_room(1 << 16), output;
    u64 pos = 0, made_whole = 0, undone = 0;
    u8 was = 0;
    decode_status sf = decode_input_wanted;
    for (int call = 0; call < 100000 && sf < decode_finished; ++call) {
      u64 in_f = std::min<u64>(5000, stream.size() - pos), in_c = in_f, out_f = 1 << 16, out_c = 1 << 16;
      const u8* in = in_f ? stream.data() + pos : nullptr;
      sf = decode_call(fast.get(), in, &in_f, fast_room.data(), &out_f);
      const decode_status sc = careful_decode_call(careful.get(), in, &in_c, careful_room.data(), &out_c);
      ASSERT_EQ(sf, sc) << "reset " << reset << " call " << call;
      ASSERT_EQ(in_f, in_c) << "reset " << reset << " call " << call;
      ASSERT_EQ(out_f, out_c) << "reset " << reset << " call " << call;
      ASSERT_TRUE(std::equal(fast_room.begin(), fast_room.begin() + out_f, careful_room.begin()));
      output.insert(output.end(), fast_room.begin(), fast_room.begin() + out_f);
      pos += in_f;
      const u8 now = fast->m_models_complete;
      made_whole += now > was;
      undone += now < was;
      was = now;
    }
    EXPECT_EQ(sf, decode_finished) << reset;
    EXPECT_TRUE(output == text) << reset;
    EXPECT_GT(made_whole, 0u) << reset;
    if (reset == 2) {
      EXPECT_GT(undone, 1u);
    }
  }
}

TEST(DecodeLoop, FastPathAgreesWithTheCarefulLoopCallForCall) {
  std::vector<std::pair<bytes, u32>> streams;  // stream, window log2
  for (u64 seed = 1; seed <= 4; ++seed) {
    generator_options o;
    o.dict_log2 = 15 + u32(seed % 2);
    o.output_size = 90000;
    o.fast_adapt = int(seed & 1);
    o.polar = int((seed >> 1) & 1);
    streams.push_back({generate_stream(seed, o).stream, o.dict_log2});
  }
  // Far distances, whose raw bits are the widest fields the fast path loads.
  for (u64 seed = 5; seed <= 6; ++seed) {
    generator_options o;
    o.dict_log2 = 20;
    o.output_size = 200000;
    streams.push_back({generate_stream(seed, o).stream, o.dict_log2});
  }
  test_random rnd(77);
  bytes text;
  for (int i = 0; i < 4000; ++i) {
    static const char* words[] = {"stream ", "decoder ", "window ", "match ", "literal ", "\n", "0x1F ", "fast "};
    const char* w = words[rnd.below(8)];
    text.insert(text.end(), w, w + std::strlen(w));
    if (rnd.chance(5)) text.push_back(u8(rnd.below(256)));
  }
  streams.push_back({compress(text, 15), 15});
  // Mutations: bytes flipped past the start, and cuts, which end in zero bytes.
  const size_t written = streams.size();
  for (size_t k = 0; k < written; ++k) {
    for (int m = 0; m < 3; ++m) {
      bytes s = streams[k].first;
      for (int f = 0; f <= m; ++f) s[8 + rnd.below(u32(s.size() - 8))] ^= u8(1 + rnd.below(255));
      streams.push_back({s, streams[k].second});
    }
    bytes cut = streams[k].first;
    cut.resize(cut.size() / 2);
    streams.push_back({cut, streams[k].second});
  }
  struct schedule {
    u64 span, room, seed;
  } schedules[] = {{1, 1 << 16, 0}, {1000, 1, 0}, {63, 1 << 16, 0}, {64, 1 << 16, 0}, {65, 777, 0}, {100, 1 << 16, 3},
                   {5000, 1 << 16, 0}, {~u64(0) >> 1, 1 << 16, 0}, {~u64(0) >> 1, 1, 0}, {300, 4096, 9}};
  for (size_t k = 0; k < streams.size(); ++k) {
    for (const schedule& c : schedules) {
      SCOPED_TRACE("stream " + std::to_string(k) + " span " + std::to_string(c.span) + " room " +
                   std::to_string(c.room) + " seed " + std::to_string(c.seed));
      expect_fast_equals_careful(streams[k].first, streams[k].second, 0, c.span, c.room, c.seed);
      expect_fast_equals_careful(streams[k].first, streams[k].second, decoder_flag_verify_checksum, c.span, c.room,
                                 c.seed);
    }
    // Direct output into one buffer, too small for some of the streams.
    for (u64 size : {u64(1) << 20, u64(50000)}) {
      SCOPED_TRACE("direct, stream " + std::to_string(k) + " buffer " + std::to_string(size));
      expect_fast_equals_careful(streams[k].first, streams[k].second, decoder_flag_direct_output, 70, size);
      expect_fast_equals_careful(streams[k].first, streams[k].second, decoder_flag_direct_output, ~u64(0) >> 1, size);
    }
  }
}

}  // namespace
