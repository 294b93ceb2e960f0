// The test stream writer: its arithmetic coding against the decoder's reader,
// its block layout worked out by hand, and every stream it writes decoded back
// by the decoder, fed in spans of several sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_harness.h"
#include "stream_compressor.h"
#include "stream_generator.h"
#include "stream_reader.h"
#include "stream_writer.h"

namespace {

// The cursor is built without a stream_reader behind it. It points into `data`, so the bytes must
// outlive it, and `final` makes reads past the end yield zero bytes instead of stopping to wait
// for more input.
reader_cursor cursor_over(const bytes& data) {
  reader_cursor c{};
  c.next = data.data();
  c.end = data.data() + data.size();
  c.final = true;
  return c;
}

// --------------------------------------------------- through the decoder itself

// Spans and rooms that make the decoder stop at every kind of point: whole
// stream at once, odd small spans against a small room, and single bytes.
struct feed {
  u64 span, room;
};
const feed feeds[] = {{u64(1) << 30, u64(1) << 20}, {7, 1000}, {1, 4096}};

// Runs a new decoder for each feed, so no state passes from one to the next. The run must finish,
// give the expected bytes and consume the stream to its last byte. A failed ASSERT returns from
// this helper only: the calling test goes on with its next stream, which is why `what` names the
// case in each message.
void expect_decodes_to(const bytes& stream, const bytes& expected, u32 dict_log2, const std::string& what,
                       const std::vector<feed>& how = {feeds[0], feeds[1]}, u32 flags = decoder_flag_verify_checksum,
                       const bytes* preset = nullptr) {
  for (const feed& f : how) {
    decoder_ptr d = open_decoder(dict_log2, flags, preset);
    ASSERT_TRUE(d != nullptr) << what;
    decode_run run = run_decoder(d, stream, f.span, f.room);
    std::string where = what + ", span " + std::to_string(f.span) + ", room " + std::to_string(f.room);
    ASSERT_EQ(run.status, decode_finished) << where;
    ASSERT_EQ(run.output.size(), expected.size()) << where;
    // Compared as a bool so that a mismatch does not print both buffers, which can hold hundreds
    // of thousands of bytes.
    ASSERT_TRUE(run.output == expected) << where;
    EXPECT_EQ(run.consumed, stream.size()) << where;
  }
}

// ------------------------------------------------------------------ bit output

TEST(BitOutput, PacksFieldsMostSignificantFirstAndFillsSlotsAcrossBytes) {
  // 3 + 8 + 17 bits end at bit 28, the zero-width field adds nothing, and four padding ones reach
  // bit 32, where the second slot starts. The first slot straddles two bytes: the upper five bits
  // of 0xC3 (11000) end byte 0 as 0xB8, and the lower three (011) begin byte 1 as 0x7F.
  bit_output out;
  out.put_bits(0b101, 3);
  u64 slot = out.reserve_byte();  // bits 3 .. 10
  out.put_bits(0x1FFFF, 17);
  out.put_bits(0, 0);
  out.pad_to_byte(true);
  u64 aligned = out.reserve_byte();
  // Slots are filled after everything behind them is written, so filling one must change neither
  // the neighbouring bits nor the bit count.
  out.fill_byte(slot, 0xC3);
  out.fill_byte(aligned, 0x5A);
  EXPECT_EQ(out.bit_count(), 40u);
  // 101 11000011 11111111111111111 111 01011010
  EXPECT_EQ(out.data(), (bytes{0xB8, 0x7F, 0xFF, 0xFF, 0x5A}));
}

// ---------------------------------------------------------- arithmetic coding

struct coded_op {
  bool raw;
  u32 value;  // raw: the field; coded: the bit
  u32 width;  // raw: bits; coded: probability index
};

// Raw fields and coded bits interleaved as in a coded block, with runs of one
// outcome that drive probabilities to their limits and force long carries.
std::vector<coded_op> random_ops(u64 seed, u32 count) {
  // `count` is a minimum, since a run is added whole and may pass it. Of ten draws, one gives a
  // raw field, two give a run and seven give a single coded bit.
  test_random random(seed);
  std::vector<coded_op> ops;
  while (ops.size() < count) {
    u32 r = random.below(10);
    if (r == 0) {
      u32 width = random.below(25);
      // Widths go from 0 to 24, the widest field the reader tests ask of get_bits. The value is
      // masked to its width because it is later compared with what the reader returns: width 3
      // keeps only the bits under 0b111.
      ops.push_back({true, width == 0 ? 0 : u32(random.next()) & ((1u << width) - 1), width});
    } else if (r < 3) {
      u32 bit = random.below(2), run = random.range(20, 400), index = random.below(4);
      for (u32 i = 0; i < run; ++i) ops.push_back({false, bit, index});
    } else {
      u32 index = random.below(4);
      ops.push_back({false, random.chance(index * 25) ? 1u : 0u, index});
    }
  }
  return ops;
}

// Raw fields and the encoder's code bytes share one bit_output. The reader takes a code byte at
// the moment it renormalises, so each must lie exactly where the decoder will have got to among
// the raw fields. One byte out of place would shift every read after it.
TEST(RangeEncoder, EveryBitAndFieldReadsBackThroughTheDecoderReader) {
  for (u64 seed = 1; seed <= 40; ++seed) {
    std::vector<coded_op> ops = random_ops(seed, 3000);
    bit_output out;
    // The offset follows the seed: seed 5 writes 101, so the code bytes begin at bit 3, while seed
    // 2 writes 010 in the same three bits.
    out.put_bits(u32(seed) & 7, 3);  // the code bytes need not be byte-aligned
    range_encoder encoder;
    encoder.start(out);
    // Both sides start from 1024 and adapt after every coded bit. They must stay equal throughout,
    // as each next bit is coded against the adapted value; the loop at the end compares where they
    // finished.
    u16 probabilities[4] = {1024, 1024, 1024, 1024};
    for (const coded_op& op : ops) {
      if (op.raw)
        out.put_bits(op.value, op.width);
      else
        encoder.encode(out, probabilities[op.width], op.value);
    }
    // finish has to run before the next field is written. Reading 0x2D back afterwards shows that
    // the decoder took as many code bytes as the encoder made room for, no more and no fewer.
    encoder.finish(out);
    out.put_bits(0x2D, 8);  // what follows the block stays in place
    bytes data = out.take();

    reader_cursor c = cursor_over(data);
    u32 v = 0, count = 0;
    ASSERT_TRUE(c.get_bits(3, v));
    ASSERT_TRUE(c.coder_start(count));
    u16 decoder_probabilities[4] = {1024, 1024, 1024, 1024};
    for (size_t i = 0; i < ops.size(); ++i) {
      const coded_op& op = ops[i];
      if (op.raw) {
        ASSERT_TRUE(c.get_bits(op.width, v));
      } else {
        ASSERT_TRUE(c.decode_bit(&decoder_probabilities[op.width], v));
      }
      // The test stops at the first difference, because once the two sides disagree all later
      // values are meaningless.
      ASSERT_EQ(v, op.value) << "seed " << seed << " op " << i;
    }
    ASSERT_TRUE(c.get_bits(8, v));
    EXPECT_EQ(v, 0x2Du) << "seed " << seed;
    EXPECT_EQ(c.next, c.end) << "seed " << seed;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(probabilities[i], decoder_probabilities[i]);
  }
}

// With a probability of 1024 each bit about halves the range: 0xFFFFFFFF becomes 0x800003FF after
// the one and 0x40000000 after the zero. Neither is small enough to renormalise, so nothing
// follows the 32 bits the coder starts with.
TEST(RangeEncoder, ABlockOfFewBitsTakesJustItsFourStartBytes) {
  bit_output out;
  range_encoder encoder;
  encoder.start(out);
  u16 p = 1024;
  encoder.encode(out, p, 1);
  encoder.encode(out, p, 0);
  encoder.finish(out);
  EXPECT_EQ(out.bit_count(), 32u);
}

// ---------------------------------------------------------------- block layer

TEST(StreamBuilder, ShortestStreamIsOptionBitsAndEndBlock) {
  // The top bit of the first byte is `fast`, the next is `polar`, and the following 11 is the end
  // block: 00 11 0000 is 0x30. After the padding comes the trailer 00000001, the Adler-32 of empty
  // output.
  struct row {
    bool fast, polar;
    bytes expected;
  } rows[] = {
      {false, false, {0x30, 0x00, 0x00, 0x00, 0x01}},
      {true, false, {0xB0, 0x00, 0x00, 0x00, 0x01}},
      {false, true, {0x70, 0x00, 0x00, 0x00, 0x01}},
      {true, true, {0xF0, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const row& r : rows) {
    stream_builder b(15);
    b.option_bits(r.fast, r.polar);
    b.end_block();
    EXPECT_EQ(b.expected_status(true), decode_finished);
    EXPECT_EQ(b.finish(), r.expected);
  }
}

TEST(StreamBuilder, SyncStoredAndEndBlocksAreLaidOutByteForByte) {
  stream_builder b(15);
  // Padding with ones makes it visible in the expected bytes: 00 00 10 11 is 0x0B, where zero
  // padding would give 0x08.
  b.set_pad_ones(true);
  b.option_bits(false, false);
  b.sync_block(2);        // 00 | 00 10 | pad 11 | 0000 FFFF
  b.sync_block(1, false);  // 00 01 | pad 1111 | wrong first half
  b.end_block_with_trailer(0x12345678);
  // The wrong marker comes before the wrong trailer in the stream, so its status is the one
  // reported. The builder still writes everything after the point where a decoder would give up.
  EXPECT_EQ(b.expected_status(), decode_sync_wrong);
  EXPECT_EQ(b.finish(), (bytes{0x0B, 0x00, 0x00, 0xFF, 0xFF, 0x1F, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56,
                               0x78}));

  // The stored block: 24-bit length less one, the xor of its bytes, alignment.
  stream_builder s(15);
  s.option_bits(false, false);
  s.stored_block(bytes{0xAB, 0xCD, 0xEF});
  s.end_block();
  EXPECT_EQ(s.expected_status(), decode_sync_wrong);  // refused before 65536 bytes of output
  u32 adler = writer_adler32(s.expected_output().data(), 3);
  // The length less one is 0x000002, and the check byte is the xor of those three length bytes,
  // not of the data: 0x02. Behind the four bits 0010 they pack to 20 00 00 20 2, and four padding
  // zeros complete the fifth byte. 0xC0 is the end block 11 with its padding.
  bytes expected{0x20, 0x00, 0x00, 0x20, 0x20, 0xAB, 0xCD, 0xEF, 0xC0,
                 u8(adler >> 24), u8(adler >> 16), u8(adler >> 8), u8(adler)};
  EXPECT_EQ(s.finish(), expected);
}

// Writes one byte and a repeat that brings the output to 65536 bytes, after
// which the decoder accepts stored blocks.
void reach_stored_minimum(stream_builder& b) {
  // 1 + 65535 = 65536. The repeat can follow a single literal because the most recent distance
  // starts at 1, which reaches just that byte.
  b.coded_block();
  b.literal(1);
  b.repeat(0, 65535);
  b.end_of_block();
}

// Each script is checked twice against its row: the builder must predict the status, and the
// decoder must report the same one for the finished bytes. This keeps the builder's own idea of
// the rules from drifting away from the decoder's.
TEST(StreamBuilder, ExpectedStatusIsTheOneTheDecoderReports) {
  struct row {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a script that
    // captures would not convert to it.
    void (*script)(stream_builder&);
    bool verify;
    decode_status status;
  };
  const row rows[] = {
      {"wrong trailer, not compared", [](stream_builder& b) { b.end_block_with_trailer(7); }, false, decode_finished},
      {"wrong trailer, compared", [](stream_builder& b) { b.end_block_with_trailer(7); }, true, decode_checksum_wrong},
      {"distance beyond the output",
       [](stream_builder& b) {
         b.coded_block();
         b.literal(1);
         b.match(2, 2);
         b.end_of_block();
         b.end_block();
       },
       true, decode_distance_invalid},
      {"repeat before any output",
       [](stream_builder& b) {
         b.coded_block();
         b.single_byte_repeat();
         b.end_of_block();
         b.end_block();
       },
       true, decode_distance_invalid},
      {"stored block too early",
       [](stream_builder& b) {
         b.coded_block();
         b.literal(1);
         b.repeat(0, 65534);  // one byte short
         b.end_of_block();
         b.stored_block(bytes{1});
         b.end_block();
       },
       true, decode_sync_wrong},
      {"stored block accepted",
       [](stream_builder& b) {
         reach_stored_minimum(b);
         // The output stands at exactly 65536 here, the first size at which a stored block is
         // accepted. The 70000 bytes are also more than twice the 32768-byte window, so they wrap
         // it.
         b.stored_block(bytes(70000, 5));
         b.end_block();
       },
       true, decode_finished},
      {"stored check byte wrong",
       [](stream_builder& b) {
         reach_stored_minimum(b);
         b.stored_block(bytes{1}, true);
         b.end_block();
       },
       true, decode_stored_length_wrong},
      {"second marker half wrong",
       [](stream_builder& b) {
         b.sync_block_with_marker(2, 0x0000, 0xFFFE);
         b.end_block();
       },
       true, decode_sync_wrong},
  };
  for (const row& r : rows) {
    stream_builder b(15);
    b.option_bits(false, false);
    r.script(b);
    EXPECT_EQ(b.expected_status(r.verify), r.status) << r.name;
    // The checksum flag is set only for rows with `verify`. That is why the same wrong trailer
    // finishes in the first row and fails in the second.
    decoder_ptr d = open_decoder(15, r.verify ? u32(decoder_flag_verify_checksum) : 0u);
    EXPECT_EQ(run_decoder(d, b.finish(), 1u << 20, 1u << 20).status, r.status) << r.name;
  }
  // Without an end block the stream is merely incomplete: a decoder would ask for more input, not
  // report an error.
  stream_builder unfinished(15);
  unfinished.option_bits(false, false);
  EXPECT_EQ(unfinished.expected_status(), decode_input_wanted);
}

TEST(StreamBuilder, WrappedHeaderAndPresetChecksumPrecedeTheOptionBits) {
  bytes preset{1, 2, 3};
  stream_builder b(15);
  b.preset_dictionary(preset);
  b.wrapped_header(true);
  b.preset_checksum();
  b.option_bits(false, false);
  b.coded_block();
  b.match(3, 3);  // the preset is history, not output
  b.end_of_block();
  b.end_block();
  EXPECT_EQ(b.expected_status(true), decode_finished);
  // out_total counts the three preset bytes as well as the three produced, whereas expected_output
  // holds only the produced ones.
  EXPECT_EQ(b.out_total(), 6u);
  EXPECT_EQ(b.expected_output(), preset);
  bytes stream = b.finish();
  // 0x7E2E is 31 * 1042, and bit 0x20 of the second byte announces a preset. Its Adler-32 over 1,
  // 2, 3 follows: the low half is 1 + 6 = 7 and the high half 2 + 4 + 7 = 13, giving 00 0D 00 07.
  EXPECT_EQ(bytes(stream.begin(), stream.begin() + 6), (bytes{0x7E, 0x2E, 0x00, 0x0D, 0x00, 0x07}));
  expect_decodes_to(stream, preset, 15, "preset", {feeds[0], feeds[2]},
                    decoder_flag_verify_checksum | decoder_flag_wrapped_header, &preset);

  // Builds a minimal stream around the given header bytes. The checksum is written only when b2
  // has bit 0x20, as the header promises. For the preset {9} both halves are 10, hence 0x000A000A
  // as the right value and 0x000A000B as a wrong one.
  auto status_of = [](bool give_preset, u8 b1, u8 b2, u32 adler) {
    stream_builder h(15);
    if (give_preset) h.preset_dictionary(bytes{9});
    h.wrapped_header(b1, b2);
    if (b2 & 0x20) h.preset_checksum(adler);
    h.option_bits(false, false);
    h.end_block();
    return h.expected_status();
  };
  EXPECT_EQ(status_of(false, 0x7E, 0x0F, 0), decode_finished);
  EXPECT_EQ(status_of(false, 0x7E, 0x10, 0), decode_header_wrong);  // not a multiple of 31
  EXPECT_EQ(status_of(false, 0x7F, 0x07, 0), decode_header_wrong);  // 0x7F07 is, but the low nibble is 15
  EXPECT_EQ(status_of(false, 0x7E, 0x2E, 0x000A000A), decode_preset_absent);
  EXPECT_EQ(status_of(true, 0x7E, 0x2E, 0x000A000A), decode_finished);
  EXPECT_EQ(status_of(true, 0x7E, 0x2E, 0x000A000B), decode_preset_wrong);
}

// match takes a length and then a distance; repeat takes an index into the four recent distances
// and then a length. A match pushes its distance to the front and drops the oldest, while a repeat
// moves the distance it used to the front and keeps the others in order.
TEST(StreamBuilder, TracksTheDecodersLzVariables) {
  stream_builder b(15);
  b.option_bits(false, false);
  b.coded_block();
  for (u8 c : std::string("abcdefgh")) b.literal(c);
  EXPECT_EQ(b.lz_state(), 0u);
  b.match(3, 5);
  b.match(2, 2);
  b.match(4, 7);
  b.match(2, 8);  // reps (8, 7, 2, 5)
  EXPECT_EQ(b.lz_state(), 10u);
  b.repeat(2, 2);  // (2, 8, 7, 5)
  EXPECT_EQ(b.recent_distance(0), 2u);
  EXPECT_EQ(b.recent_distance(1), 8u);
  EXPECT_EQ(b.recent_distance(2), 7u);
  EXPECT_EQ(b.recent_distance(3), 5u);
  b.repeat(3, 3);  // (5, 2, 8, 7)
  EXPECT_EQ(b.recent_distance(0), 5u);
  EXPECT_EQ(b.recent_distance(3), 7u);
  b.literal('z');
  EXPECT_EQ(b.lz_state(), 5u);
  // Copies one byte from the most recent distance, now 5. The output ends in f, e, e, f, z, so
  // five back is the f that closes the expected string.
  b.single_byte_repeat();
  EXPECT_EQ(b.lz_state(), 9u);
  // Clears the state along with the distances, so the front distance is 1 again and not the 5 used
  // just before.
  b.reset_distances();
  EXPECT_EQ(b.lz_state(), 0u);
  EXPECT_EQ(b.recent_distance(0), 1u);
  b.end_of_block();
  b.end_block();
  EXPECT_EQ(std::string(b.expected_output().begin(), b.expected_output().end()),
            "abcdefghdefefghdeefefeefzf");
}

}  // namespace

namespace {

TEST(StreamBuilder, EveryEventKindDecodesBack) {
  for (u32 options = 0; options < 4; ++options) {
    // Bit 1 of `options` is the fast option and bit 0 the polar one, so the four rounds cover each
    // combination.
    stream_builder b(15);
    b.option_bits(options >> 1, options & 1);
    b.coded_block();
    for (u32 i = 0; i < 600; ++i) b.literal(u8(i * 7 + (i >> 4)));  // many rebuilds of one model
    b.match(9, 600);  // from the first byte
    b.match(2, 1);
    b.match(10, 37);
    // From here the lengths sit on both sides of each step in the length coding: 258 to 513 covers
    // 256 lengths, 514 to 1537 covers 1024, 1538 to 5633 covers 4096 and 5634 to 71169 covers
    // 65536. Lengths moved off these edges would no longer test the steps.
    b.match(257, 3);          // the longest without the huge code
    b.match(258, 300);        // huge code, prefix 0, value 0
    b.match(513, 17);
    b.match(514, 2);
    b.match(1537, 9);
    b.match(1538, 5);
    b.match(5633, 100);
    b.match(5634, 1);
    b.match_in_slot(3, 8, 15);  // distance 31 through a 3-bit slot
    b.literal(0x41);            // an xor literal after a match
    b.repeat(0, 2);
    b.repeat(1, 258);
    // A single copy of 71169 bytes is longer than the 32768-byte window, so it runs over its own
    // output and wraps the window more than once.
    b.repeat(2, 71169);
    b.repeat(3, 7);
    b.single_byte_repeat();
    b.literal(0xFF);
    b.single_byte_repeat();
    b.reset_distances();
    b.literal(0xE0);
    b.end_of_block();
    b.coded_block(writer_reset_quicken);
    b.end_of_block();  // an empty block still starts its coder
    b.coded_block(writer_reset_models);
    b.literal(1);
    b.match(71169, b.max_distance());  // as far back as the window reaches
    b.end_of_block();
    b.end_block();
    EXPECT_EQ(b.expected_status(true), decode_finished);
    bytes expected = b.expected_output();
    expect_decodes_to(b.finish(), expected, 15, "options " + std::to_string(options),
                      {feeds[0], feeds[1], feeds[2]});
  }
}

TEST(StreamGenerator, StreamsDecodeBack) {
  for (u64 seed = 1; seed <= 24; ++seed) {
    generator_options options;
    options.dict_log2 = seed % 3 == 0 ? 16 : 15;
    generated_stream g = generate_stream(seed, options);
    expect_decodes_to(g.stream, g.expected, options.dict_log2, "seed " + std::to_string(seed));
    // Building again from the recorded script must give identical bytes, so a script on its own is
    // enough to reproduce a generated stream.
    built_stream replayed = build_stream(g.script);
    EXPECT_TRUE(replayed.stream == g.stream && replayed.expected == g.expected) << "seed " << seed;
  }
}

TEST(StreamGenerator, StreamsDecodeBackForEveryDictionarySize) {
  for (u32 dict_log2 = 15; dict_log2 <= 28; ++dict_log2) {
    generator_options options;
    // Each size gets its own seed. The 40000 bytes asked for are more than the smallest window,
    // 32768, but less than the next, 65536.
    options.dict_log2 = dict_log2;
    options.output_size = 40000;
    generated_stream g = generate_stream(1000 + dict_log2, options);
    expect_decodes_to(g.stream, g.expected, dict_log2, "dict " + std::to_string(dict_log2), {feeds[1]});
  }
}

TEST(StreamGenerator, StreamsThatNeverCrossAFlushDecodeStraightToTheOutput) {
  for (u64 seed = 1; seed <= 12; ++seed) {
    generator_options options;
    options.cross_flushes = false;
    generated_stream g = generate_stream(seed, options);
    // Both feeds offer 1 << 20 bytes of room and differ only in the input span. The default feeds
    // are not used here because the second has a room of only 1000 bytes.
    expect_decodes_to(g.stream, g.expected, 15, "seed " + std::to_string(seed), {{u64(1) << 30, 1u << 20}, {5, 1u << 20}},
                      decoder_flag_direct_output | decoder_flag_verify_checksum);
  }
}

TEST(StreamGenerator, SameSeedSameStreamOtherSeedOtherStream) {
  EXPECT_TRUE(generate_stream(7).stream == generate_stream(7).stream);
  EXPECT_FALSE(generate_stream(7).stream == generate_stream(8).stream);
}

}  // namespace

namespace {

// ------------------------------------------------------------------ compressor

bytes sample_text(u64 seed, size_t size) {
  // The count of words must stay equal to the argument of random.below further down, or some words
  // are never drawn or the index passes the end.
  static const char* const words[] = {"stream", "window", "match", "literal", "the", "of", "decoder", "block",
                                      "and", "a", "distance", "length", "code", "model", "bit", "byte"};
  test_random random(seed);
  bytes out;
  while (out.size() < size) {
    const char* w = words[random.below(16)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    out.push_back(random.chance(10) ? '\n' : ' ');
  }
  // The loop stops after the word that reaches the size, so the surplus is cut off here, possibly
  // in the middle of a word.
  out.resize(size);
  return out;
}

struct sample {
  const char* name;
  bytes data;
};

std::vector<sample> compressor_samples() {
  // One generator serves both the repeated block and the random sample, so drawing them in another
  // order changes the contents of both.
  test_random random(99);
  bytes repeated_block = random.fill(5000), repeated;
  // The copies lie 5000 bytes apart, well within a 32768-byte window, so every copy after the
  // first can be matched although the block itself is noise. The total is 150000 bytes.
  for (int i = 0; i < 30; ++i) repeated.insert(repeated.end(), repeated_block.begin(), repeated_block.end());
  bytes counters;
  // Writes multiples of three as four bytes, lowest first: i = 100 gives 300, stored as 2C 01 00
  // 00. The upper bytes seldom change while the lowest one always does.
  for (u32 i = 0; i < 30000; ++i)
    for (int k = 0; k < 4; ++k) counters.push_back(u8((i * 3) >> (8 * k)));
  return {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text", sample_text(1, 120000)},
      {"random", random.fill(150000)},
      {"one long run", bytes(200000, 0x61)},
      {"a block repeated far apart", repeated},
      {"counters", counters},
  };
}

TEST(Compressor, AnyInputDecodesBackUnderEveryOption) {
  struct variant {
    const char* name;
    compress_options options;
  };
  std::vector<variant> variants(8);
  variants[0].name = "lazy";
  variants[1].name = "greedy, fast adaptation";
  variants[1].options.lazy = false;
  variants[1].options.fast_adapt = true;
  variants[2].name = "polar, small blocks that quicken";
  variants[2].options.polar = true;
  variants[2].options.block_size = 4096;
  variants[2].options.block_reset_mode = writer_reset_quicken;
  variants[3].name = "both options, blocks that reset the models";
  variants[3].options.fast_adapt = variants[3].options.polar = true;
  variants[3].options.block_size = 20000;
  variants[3].options.block_reset_mode = writer_reset_models;
  variants[4].name = "sync blocks";
  variants[4].options.block_size = 10000;
  variants[4].options.sync_every = 2;
  variants[4].options.sync_reset_mode = writer_reset_quicken;
  variants[5].name = "full flushes";
  variants[5].options.block_size = 7000;
  variants[5].options.sync_every = 3;
  variants[5].options.sync_reset_mode = writer_reset_models;
  variants[6].name = "stored when incompressible";
  variants[6].options.block_size = 30000;
  variants[6].options.stored = stored_policy::incompressible;
  // Stored blocks are accepted only from 65536 bytes of output on. The empty and one-byte samples
  // therefore never get that far, while the others, at 120000 bytes or more, do.
  variants[7].name = "always stored";
  variants[7].options.block_size = 50000;
  variants[7].options.stored = stored_policy::always;

  for (const sample& s : compressor_samples()) {
    for (const variant& v : variants) {
      for (u32 dict_log2 : {15u, 17u}) {
        // The larger dictionary is tried with two variants only, which makes ten runs per sample
        // instead of sixteen. The test compares addresses, so `v` has to stay a reference into the
        // vector; a copy would match neither.
        if (dict_log2 != 15 && &v != &variants[0] && &v != &variants[5]) continue;
        bytes stream = compress(s.data, dict_log2, v.options);
        expect_decodes_to(stream, s.data, dict_log2,
                          std::string(s.name) + ", " + v.name + ", dict " + std::to_string(dict_log2), {feeds[1]});
      }
    }
  }
}

TEST(Compressor, CompressesWhatRepeats) {
  bytes text = sample_text(2, 200000);
  EXPECT_LT(compress(text, 16).size(), text.size() / 3);
  bytes run(300000, 0);
  // One match covers at most 71169 bytes, so 300000 equal bytes need at least five of them.
  EXPECT_LT(compress(run, 15).size(), 200u);  // a handful of huge-length matches
  test_random random(5);
  bytes noise = random.fill(100000);
  compress_options stored;
  stored.stored = stored_policy::incompressible;
  stored.block_size = 16384;
  // Allows two percent of growth, 102000 bytes for 100000 of noise. Block headers are not the only
  // cost: the first 65536 bytes come too early for stored blocks and have to be coded.
  EXPECT_LT(compress(noise, 15, stored).size(), noise.size() + noise.size() / 50);
}

}  // namespace
