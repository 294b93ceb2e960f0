#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_reader.h"

namespace {

using bytes = std::vector<u8>;

stream_reader started(const bytes& data, bool final) {
  stream_reader r{};
  EXPECT_TRUE(reader_start(&r, data.data(), data.size(), final));
  return r;
}

TEST(StreamReader, StartRefusesAnEmptySpanAndLeavesTheReaderAlone) {
  stream_reader r{};
  r.m_bit_fill = 7;
  u8 byte = 0;
  EXPECT_FALSE(reader_start(&r, &byte, 0, true));
  EXPECT_FALSE(reader_start(&r, &byte, 0, false));
  EXPECT_EQ(r.m_bit_fill, 7);
  EXPECT_EQ(r.m_next, nullptr);
}

TEST(StreamReader, GetBitsZeroTakesNothingAndTwentyFourTakesThreeBytes) {
  bytes data = {0xAB, 0xCD, 0xEF, 0x12};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v = 99;
  ASSERT_TRUE(c.get_bits(0, v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(c.next, data.data());
  ASSERT_TRUE(c.get_bits(24, v));
  EXPECT_EQ(v, 0xABCDEFu);
  EXPECT_EQ(c.next - data.data(), 3);
  EXPECT_EQ(c.fill, 0);
  ASSERT_TRUE(c.get_bits(0, v));
  EXPECT_EQ(v, 0u);
}

TEST(StreamReader, FieldsCrossByteBoundariesMostSignificantBitFirst) {
  bytes data = {0b10110011, 0b01011100};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v;
  ASSERT_TRUE(c.get_bits(3, v));
  EXPECT_EQ(v, 0b101u);
  ASSERT_TRUE(c.get_bits(7, v));
  EXPECT_EQ(v, 0b1001101u);
  c.align_to_byte();  // drops the remaining 6 bits of the second byte
  EXPECT_EQ(c.fill, 0);
  EXPECT_EQ(c.bits, 0u);
}

TEST(StreamReader, AlignKeepsWholeBufferedBytes) {
  bytes data = {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  ASSERT_TRUE(c.refill_for_symbol());  // 4-byte load: 32 bits buffered
  u32 v;
  ASSERT_TRUE(c.get_bits(5, v));
  c.align_to_byte();
  EXPECT_EQ(c.fill, 24);
  ASSERT_TRUE(c.get_bits(8, v));
  EXPECT_EQ(v, 0x12u);
  c.align_to_byte();  // already aligned: nothing dropped
  EXPECT_EQ(c.fill, 16);
}

TEST(StreamReader, RefillWithFiveBytesLeftLoadsFourAndLeavesOne) {
  bytes data = {1, 2, 3, 4, 5};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  ASSERT_TRUE(c.refill_for_symbol());
  EXPECT_EQ(c.fill, 32);
  EXPECT_EQ(c.next - data.data(), 4);
  EXPECT_EQ(c.bits, u64(0x01020304) << 32);
}

TEST(StreamReader, RefillWithFourBytesLeftStopsUntakenThenTakesOneBytePerCall) {
  bytes data = {0x11, 0x22, 0x33, 0x44};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  EXPECT_FALSE(c.refill_for_symbol());
  EXPECT_EQ(c.next, data.data());
  EXPECT_EQ(c.fill, 0);

  // Each resumed call offers the untaken bytes again and takes one of them;
  // the third byte completes the top-up.
  const u8* pos = data.data();
  for (int call = 0; call < 3; ++call) {
    reader_save(&r, c);
    reader_set_span(&r, pos, data.data() + data.size() - pos, false);
    c = reader_load(&r);
    EXPECT_EQ(c.refill_resumed(), call == 2);
    EXPECT_EQ(c.next - pos, 1) << call;
    pos = c.next;
    EXPECT_EQ(c.fill, 8 * (call + 1));
  }
  EXPECT_EQ(c.bits, u64(0x112233) << 40);
  EXPECT_EQ(c.end - c.next, 1);
}

TEST(StreamReader, ResumedRefillStaysByteByByteEvenWithAWideSpan) {
  bytes data = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v;
  ASSERT_TRUE(c.get_bits(8, v));
  // Fill 0 with 6 bytes left: a word load.
  ASSERT_TRUE(c.refill_for_symbol());
  EXPECT_EQ(c.next - data.data(), 5);
  ASSERT_TRUE(c.get_bits(24, v));
  EXPECT_EQ(v, 0xB2C3D4u);
  // 8 bits left, 2 bytes in the span: stops with both untaken.
  EXPECT_FALSE(c.refill_for_symbol());
  EXPECT_EQ(c.next - data.data(), 5);
  // Resumed on long spans that are not final, it takes one byte per call and
  // stops again until 24 bits are buffered: no word load.
  bytes more = {0xF6, 0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C};
  const u8* pos = more.data();
  for (int call = 0; call < 2; ++call) {
    reader_save(&r, c);
    reader_set_span(&r, pos, more.data() + more.size() - pos, false);
    c = reader_load(&r);
    EXPECT_EQ(c.refill_resumed(), call == 1);
    EXPECT_EQ(c.next - pos, 1) << call;
    pos = c.next;
  }
  EXPECT_EQ(c.fill, 24);
  ASSERT_TRUE(c.get_bits(24, v));
  EXPECT_EQ(v, 0xE5F607u);

  // With final input the resumed top-up goes on byte by byte without stopping.
  stream_reader f = started(data, false);
  c = reader_load(&f);
  ASSERT_TRUE(c.get_bits(8, v));
  ASSERT_TRUE(c.refill_for_symbol());
  ASSERT_TRUE(c.get_bits(24, v));
  EXPECT_FALSE(c.refill_for_symbol());
  reader_save(&f, c);
  reader_set_span(&f, more.data(), 1, true);
  c = reader_load(&f);
  ASSERT_TRUE(c.refill_resumed());
  EXPECT_EQ(c.next - more.data(), 1);
  EXPECT_EQ(c.fill, 24);  // the span's byte and a zero byte past the end
  EXPECT_EQ(c.zero_bytes, 1u);
}

TEST(StreamReader, FinalInputReadsZerosWithoutPassingTheEnd) {
  bytes data = {0xFF, 0xFF};
  stream_reader r = started(data, true);
  reader_cursor c = reader_load(&r);
  u32 v;
  ASSERT_TRUE(c.get_bits(12, v));
  EXPECT_EQ(v, 0xFFFu);
  ASSERT_TRUE(c.get_bits(12, v));
  EXPECT_EQ(v, 0xF00u);  // 4 real bits, then a zero byte
  ASSERT_TRUE(c.refill_for_symbol());
  EXPECT_GE(c.fill, 24);
  EXPECT_EQ(c.next, c.end);
  reader_save(&r, c);
  EXPECT_EQ(reader_consumed(&r), 2u);
  EXPECT_EQ(c.bits, 0u);
}

TEST(StreamReader, ZeroBytesPastTheEndAreRationed) {
  stream_reader r{};
  u8 dummy = 0;
  reader_set_span(&r, &dummy, 0, true);
  reader_cursor c = reader_load(&r);
  for (u32 i = 0; i < zero_byte_allowance; ++i) {
    ASSERT_TRUE(c.fetch_byte()) << i;
    EXPECT_EQ(c.take(8), 0u);
  }
  EXPECT_FALSE(c.fetch_byte());
  EXPECT_EQ(c.fill, 0);
  EXPECT_EQ(c.zero_bytes, zero_byte_allowance);
  u32 v;
  EXPECT_FALSE(c.get_bits(1, v));
  EXPECT_FALSE(c.refill_for_symbol());
  c.range = 1;
  EXPECT_FALSE(c.renormalise());
  // The count lives in the record across calls.
  reader_save(&r, c);
  EXPECT_EQ(r.m_zero_bytes, zero_byte_allowance);
}

TEST(StreamReader, NonFinalSpanStopsWithoutTakingAnything) {
  bytes data = {0x80};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v;
  EXPECT_FALSE(c.get_bits(9, v));
  EXPECT_EQ(c.fill, 8);  // the byte it could take stays in the buffer
  EXPECT_EQ(c.next, c.end);
  EXPECT_EQ(c.zero_bytes, 0u);
}

TEST(StreamReader, ProbabilityUpdatesAtTheirEdges) {
  struct cas {
    u16 before;
    bool want_one;
    u16 after;
  } cases[] = {{1024, false, 1056}, {1024, true, 992}, {2017, false, 2017},
               {31, true, 31},      {2017, true, 1954}, {31, false, 94}};
  for (const cas& t : cases) {
    reader_cursor c{};
    c.range = 0xFFFFFFFFu;
    c.value = t.want_one ? 0xFFFFFFFEu : 0;
    bit_probability p = t.before;
    u32 bit = 7;
    ASSERT_TRUE(c.decode_bit(&p, bit));
    EXPECT_EQ(bit, t.want_one ? 1u : 0u);
    EXPECT_EQ(p, t.after) << t.before << " " << t.want_one;
  }
}

TEST(StreamReader, StartValueAllOnesDecodesOneWithEveryProbability) {
  for (u32 p0 = 31; p0 <= 2017; ++p0) {
    reader_cursor c{};
    c.value = 0xFFFFFFFFu;
    c.range = 0xFFFFFFFFu;
    bit_probability p = bit_probability(p0);
    u32 bit;
    ASSERT_TRUE(c.decode_bit(&p, bit));
    ASSERT_EQ(bit, 1u) << p0;
  }
}

TEST(StreamReader, RenormalisationTakesBitsFromTheBufferBeforeTheDecision) {
  bytes data = {0x5A, 0xC3};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v;
  ASSERT_TRUE(c.get_bits(4, v));  // off byte alignment on purpose
  c.value = 0x00123456;
  c.range = 0x00FFFFFF;  // one renormalisation due
  bit_probability p = 1024;
  u32 bit;
  ASSERT_TRUE(c.decode_bit(&p, bit));
  // The field taken was the 8 bits straddling the two bytes: 0xAC, so the
  // value became 0x123456AC, below the bound of a range 0xFFFFFF00.
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(c.range, (0xFFFFFF00u >> 11) * 1024u);
  EXPECT_EQ(c.value, 0x123456ACu);
  EXPECT_EQ(c.fill, 4);
}

TEST(StreamReader, CoderStartReadsFourUnalignedFieldsAndTheFullRange) {
  bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  stream_reader r = started(data, false);
  reader_cursor c = reader_load(&r);
  u32 v;
  ASSERT_TRUE(c.get_bits(4, v));
  u32 count = 0;
  ASSERT_TRUE(c.coder_start(count));
  EXPECT_EQ(c.value, 0x23456789u);
  EXPECT_EQ(c.range, 0xFFFFFFFFu);
  EXPECT_EQ(count, 4u);
}

TEST(StreamReader, CoderStartInOneLoadTakesWhatTheFieldReadsTake) {
  // With 12 bytes or more left the start value comes in two loads; with fewer,
  // field by field. From every buffer fill the two take the same bytes and
  // leave the same value and buffer.
  bytes data(32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 151 + 7);
  for (u32 buffered = 0; buffered <= 6; ++buffered) {
    for (u32 skip = 0; skip < 8 && (skip == 0 || buffered != 0); ++skip) {
      reader_cursor c[2] = {};
      for (int k = 0; k < 2; ++k) {
        c[k].next = data.data();
        c[k].end = k == 0 ? data.data() + data.size() : data.data() + buffered + 11;
        for (u32 b = 0; b < buffered; ++b) ASSERT_TRUE(c[k].fetch_byte());
        c[k].take(skip);
        u32 count = 0;
        ASSERT_TRUE(c[k].coder_start(count));
        EXPECT_EQ(count, 4u);
      }
      const std::string at = "buffered " + std::to_string(buffered) + " skip " + std::to_string(skip);
      EXPECT_EQ(c[0].value, c[1].value) << at;
      EXPECT_EQ(c[0].range, c[1].range) << at;
      EXPECT_EQ(c[0].next, c[1].next) << at;
      EXPECT_EQ(c[0].fill, c[1].fill) << at;
      EXPECT_EQ(c[0].bits, c[1].bits) << at;
    }
  }
}

// A script of reads, run once over whole final input and then over two spans
// split at every byte boundary; every split must give the same values.
enum op_kind { op_bits, op_align, op_refill, op_bit, op_coder };
struct op {
  op_kind kind;
  u32 n;
};

struct script_run {
  std::vector<u32> values;
  u64 used_bits = 0;  // bits taken from the input, zero bytes included, minus those still buffered
};

// Feeds the data as a decode caller does: the first span ends at `split`, the
// next holds the rest, then an empty final span; each span starts at the first
// byte not yet taken. split == size gives one span, then the empty final one.
script_run run_split(const std::vector<op>& ops, const bytes& data, size_t split) {
  script_run out;
  stream_reader r{};
  std::vector<bit_probability> probs(8, probability_start);
  size_t i = 0;
  u32 coder_count = 0;
  bool resumed_refill = false;
  const u8* pos = data.data();
  const u8* data_end = data.data() + data.size();
  const u8* limit = data.data() + split;
  for (int call = 0; i < ops.size(); ++call) {
    if (call > 400) {
      ADD_FAILURE() << "no progress at op " << i;
      break;
    }
    u64 size = u64(limit - pos);
    bool final = size == 0;
    if (call == 0) {
      EXPECT_TRUE(reader_start(&r, pos, size, final));
    } else {
      reader_set_span(&r, pos, size, final);
    }
    reader_cursor c = reader_load(&r);
    for (; i < ops.size(); ++i) {
      const op& o = ops[i];
      bool ok = true;
      u32 v = 0;
      switch (o.kind) {
        case op_bits: ok = c.get_bits(o.n, v); break;
        case op_align: c.align_to_byte(); break;
        case op_refill:
          ok = resumed_refill ? c.refill_resumed() : (c.fill >= 24 || c.refill_for_symbol());
          resumed_refill = !ok;
          if (ok) {
            v = u32(c.bits >> 48);
            c.take(o.n);
          }
          break;
        case op_bit: ok = c.decode_bit(&probs[o.n], v); break;
        case op_coder:
          ok = c.coder_start(coder_count);
          if (ok) {
            v = c.value;
            coder_count = 0;
          }
          break;
      }
      if (!ok) break;
      out.values.push_back(v);
    }
    EXPECT_LE(c.next, c.end);
    EXPECT_LE(c.fill, 55);
    reader_save(&r, c);
    out.used_bits += 8 * reader_consumed(&r);
    pos = r.m_next;
    if (pos == limit) limit = data_end;
    if (i == ops.size()) out.used_bits += 8 * u64(c.zero_bytes) - u64(c.fill);
  }
  return out;
}

TEST(StreamReader, ReadsSplitAcrossSpansAtEveryByteBoundaryGiveTheSameValues) {
  bytes data;
  u32 x = 0x9E3779B9u;
  for (int i = 0; i < 24; ++i) {
    x = x * 1664525u + 1013904223u;
    data.push_back(u8(x >> 24));
  }
  std::vector<op> ops = {{op_bits, 2}, {op_coder, 0}, {op_bits, 2}, {op_refill, 7}, {op_bits, 24},
                         {op_refill, 16}, {op_bits, 1}, {op_align, 0}, {op_bits, 16}, {op_coder, 0},
                         {op_refill, 3}, {op_bits, 13}, {op_refill, 11}, {op_bits, 0}};
  // Runs of arithmetic-coded bits force renormalisations between the fields.
  for (int run = 0; run < 3; ++run) {
    for (int k = 0; k < 20; ++k) ops.insert(ops.begin() + 3 + run * 24 + k, op{op_bit, u32(k % 4)});
  }
  script_run whole = run_split(ops, data, data.size());
  ASSERT_EQ(whole.values.size(), ops.size());
  EXPECT_GT(whole.used_bits, 8 * data.size());  // the script reads on into zero bytes
  for (size_t k = 1; k < data.size(); ++k) {
    script_run split = run_split(ops, data, k);
    EXPECT_EQ(split.values, whole.values) << "split at " << k;
    EXPECT_EQ(split.used_bits, whole.used_bits) << "split at " << k;
  }
}

TEST(Adler32, NullDataIsOneAndEmptyDataKeepsTheValue) {
  EXPECT_EQ(adler32_update(nullptr, 100, 0x12345678), 1u);
  u8 b = 1;
  EXPECT_EQ(adler32_update(&b, 0, 0x12345678), 0x12345678u);
}

TEST(Adler32, KnownValuesAndAnySplitAgree) {
  const char* text = "Wikipedia";
  EXPECT_EQ(adler32_update(reinterpret_cast<const u8*>(text), 9, 1), 0x11E60398u);
  bytes data(12000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(255 - (i * 7 % 256));
  u32 whole = adler32_update(data.data(), data.size(), 1);
  u32 parts = adler32_update(data.data(), 5000, 1);
  parts = adler32_update(data.data() + 5000, 5000, parts);
  parts = adler32_update(data.data() + 10000, 2000, parts);
  EXPECT_EQ(parts, whole);
  u32 bytewise = 1;
  for (u8 v : data) bytewise = adler32_update(&v, 1, bytewise);
  EXPECT_EQ(bytewise, whole);
  // All 0xFF bytes make the sums grow fastest: a long run must not overflow.
  bytes ff(100000, 0xFF);
  u32 s1 = 1, s2 = 0;
  for (u8 v : ff) {
    s1 = (s1 + v) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  EXPECT_EQ(adler32_update(ff.data(), ff.size(), 1), (s2 << 16) | s1);
}

}  // namespace
