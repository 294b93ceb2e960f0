#pragma once
// The stream reader: raw bit fields, byte alignment, the bit-buffer top-up
// before prefix-coded symbols, and binary arithmetic decoding, all from one bit
// sequence read most significant bit first; plus Adler-32.
//
// The record (stream_reader) lives in the decoder between calls. While a call
// runs, the decode loop works on a reader_cursor, a copy of the working values
// that the compiler keeps in registers, and stores it back only where the loop
// stops. Every read either completes or reports that it could not; a read that
// could not complete keeps what it gathered in the cursor, so calling it again
// on a new span continues it.
#include <cstring>

#include "lzd_compiler.h"
#include "lzd_types.h"
#include "stream_format.h"

class adaptive_code_model;

// Probability of a 0 on a scale of 2048; starts at 1024 and stays within 31 .. 2017.
using bit_probability = u16;

enum : u32 {
  // Past the end of final input the reader hands out at most this many zero
  // bytes in all; a stream cut short inside a coded block would otherwise
  // decode zeros without end.
  zero_byte_allowance = 64,
};

// The buffer's widest fill: a four-byte load on top of fewer bits than a symbol needs.
static_assert(symbol_refill_bits - 1 + 32 <= 56, "a byte can still enter the buffer after a word load");
static_assert(max_field_bits <= symbol_refill_bits, "a field never needs more than a top-up holds");

struct stream_reader {
  const u8* m_span_start;
  const u8* m_next;  // m_span_start <= m_next <= m_end
  const u8* m_end;
  u8 m_input_final;  // no input follows this span; past its end come zero bytes
  u64 m_bits;        // next bit in bit 63; the valid bits are the top m_bit_fill, the rest 0
  i32 m_bit_fill;    // 0 .. 55
  u32 m_coder_value;
  u32 m_coder_range;
  adaptive_code_model* m_held_code_model;  // model whose symbol waits for a top-up
  bit_probability* m_held_probability;     // probability whose bit waits for renormalisation
  u32 m_zero_bytes;                        // zero bytes supplied past the end of final input
  u32 m_coder_start_bytes;                 // arithmetic start bytes read so far in a coded block's header
};

// The working values of a reader while a call runs.
struct reader_cursor {
  const u8* next;
  const u8* end;
  u64 bits;
  i32 fill;
  u32 value;
  u32 range;
  u32 zero_bytes;
  bool final;

  // One byte into the bit buffer: from the span, a zero past the end of final
  // input, or false (nothing taken) when the span is used up and more input
  // follows, or when the zero-byte allowance is spent.
  LZD_INLINE bool fetch_byte() {
    LZD_ASSERT(fill >= 0 && fill <= 56 && next <= end);
    u32 b;
    if (LZD_LIKELY(next < end)) {
      b = *next++;
    } else {
      if (!final || zero_bytes >= zero_byte_allowance) return false;
      ++zero_bytes;
      b = 0;
    }
    bits |= u64(b) << (56 - fill);
    fill += 8;
    return true;
  }

  // Fetches until at least n bits are buffered (n <= 24).
  LZD_INLINE bool fill_to(i32 n) {
    LZD_ASSERT(n >= 0 && n <= i32(max_field_bits));
    while (fill < n) {
      if (!fetch_byte()) return false;
    }
    return true;
  }

  // The next n bits (0 .. 24), first bit most significant; they must be buffered.
  LZD_INLINE u32 take(u32 n) {
    LZD_ASSERT(n <= max_field_bits && i32(n) <= fill);
    // Shifting in two steps keeps n = 0 defined: it yields 0.
    u32 v = u32((bits >> 1) >> (63 - n));
    bits <<= n;
    fill -= i32(n);
    return v;
  }

  LZD_INLINE bool get_bits(u32 n, u32& v) {
    if (!fill_to(i32(n))) return false;
    v = take(n);
    return true;
  }

  // Drops the rest of the current input byte; bytes enter the buffer whole, so
  // what remains begins at a byte boundary. Needs no input.
  LZD_INLINE void align_to_byte() {
    u32 k = u32(fill) & 7;
    bits <<= k;
    fill -= i32(k);
  }

  // Tops the buffer up to at least 24 bits before a prefix-coded symbol: one
  // four-byte load while more than 4 bytes remain; otherwise byte by byte,
  // stopping before those last bytes while more input follows (they stay
  // untaken, and the caller offers them again with its next span).
  LZD_INLINE bool refill_for_symbol() {
    while (fill < i32(symbol_refill_bits)) {
      if (LZD_LIKELY(end - next > 4)) {
        // fill < 24, so the word lands wholly inside the 64-bit buffer.
        bits |= u64(lzd_load_be32(next)) << (32 - fill);
        fill += 32;
        next += 4;
        return true;
      }
      if (!final || !fetch_byte()) return false;
    }
    return true;
  }

  // The top-up resumed after it stopped for input. It stays byte by byte: the
  // new span's first byte is taken, and while the bits are still short and more
  // input follows it stops again, however much the span holds. So every resumed
  // call takes exactly one byte until the top-up is complete.
  LZD_INLINE bool refill_resumed() {
    if (!fetch_byte()) return false;
    while (fill < i32(symbol_refill_bits)) {
      if (!final || !fetch_byte()) return false;
    }
    return true;
  }

  // Renormalisation before an arithmetic-coded bit; resumable between its bytes.
  LZD_INLINE bool renormalise() {
    while (range < coder_range_floor) {
      if (fill < 8 && !fetch_byte()) return false;
      value = (value << 8) | u32(bits >> 56);
      bits <<= 8;
      fill -= 8;
      range <<= 8;
    }
    return true;
  }

  // The same reads for the decode loop's fast path, which calls them only while
  // the span holds more than every byte they can look at (fast_input_margin).
  // They take exactly the bytes the checked reads take, at the same moments, so
  // the buffer, the fill and the consumed count come out the same.

  // fill_to for fill < n: the bytes it would fetch one at a time, in one load.
  LZD_INLINE void fill_to_unchecked(i32 n) {
    LZD_ASSERT(fill < n && n <= i32(max_field_bits) && end - next >= 8);
    const u32 k = u32(n - fill + 7) >> 3;  // 1 .. 3 bytes
    const u64 w = lzd_load_be64(next) >> (64 - 8 * k);
    bits |= w << (64 - 8 * k - u32(fill));
    next += k;
    fill += i32(8 * k);
  }

  // refill_for_symbol for fill < 24, with more than 4 bytes left: the word load.
  LZD_INLINE void refill_unchecked() {
    LZD_ASSERT(fill < i32(symbol_refill_bits) && end - next > 4);
    bits |= u64(lzd_load_be32(next)) << (32 - fill);
    fill += 32;
    next += 4;
  }

  // renormalise for range < 2^24.
  LZD_INLINE void renormalise_unchecked() {
    do {
      if (fill < 8) {
        LZD_ASSERT(next < end);
        bits |= u64(*next++) << (56 - fill);
        fill += 8;
      }
      value = (value << 8) | u32(bits >> 56);
      bits <<= 8;
      fill -= 8;
      range <<= 8;
    } while (range < coder_range_floor);
  }

  // The decision itself, once renormalised.
  LZD_INLINE u32 decide(bit_probability* p) {
    u32 prob = *p;
    u32 bound = (range >> probability_bits) * prob;
    if (value < bound) {
      range = bound;
      *p = bit_probability(prob + ((probability_one - prob) >> probability_shift));
      return 0;
    }
    value -= bound;
    range -= bound;
    *p = bit_probability(prob - (prob >> probability_shift));
    return 1;
  }

  LZD_INLINE bool decode_bit(bit_probability* p, u32& bit) {
    if (range < coder_range_floor && !renormalise()) return false;
    bit = decide(p);
    return true;
  }

  // Starts the arithmetic decoder: four 8-bit fields, first most significant,
  // then the full range. `count` holds the fields read so far across stops.
  LZD_INLINE bool coder_start(u32& count) {
    if (count == 0 && end - next >= 12) {
      // Two 16-bit halves in a load each take the bytes that the four fields
      // one byte at a time would take.
      if (fill < 16) fill_to_unchecked(16);
      value = take(16) << 16;
      if (fill < 16) fill_to_unchecked(16);
      value |= take(16);
      count = 4;
      range = 0xFFFFFFFFu;
      return true;
    }
    if (count == 0) value = 0;
    while (count < 4) {
      u32 b;
      if (!get_bits(8, b)) return false;
      value = (value << 8) | b;
      ++count;
    }
    range = 0xFFFFFFFFu;
    return true;
  }

};

// Starts the reader on the first span; false (reader unchanged) when it is empty.
inline bool reader_start(stream_reader* r, const u8* data, u64 size, bool final) {
  if (size == 0) return false;
  r->m_span_start = r->m_next = data;
  r->m_end = data + size;
  r->m_input_final = final;
  r->m_bits = 0;
  r->m_bit_fill = 0;
  return true;
}

// A new span for a resumed call; the bit buffer and the arithmetic decoder carry over.
inline void reader_set_span(stream_reader* r, const u8* data, u64 size, bool final) {
  r->m_span_start = r->m_next = data;
  r->m_end = data + size;
  r->m_input_final = final;
}

// Bytes of the current span taken so far, those still in the bit buffer included.
inline u64 reader_consumed(const stream_reader* r) { return u64(r->m_next - r->m_span_start); }

inline reader_cursor reader_load(const stream_reader* r) {
  reader_cursor c;
  c.next = r->m_next;
  c.end = r->m_end;
  c.bits = r->m_bits;
  c.fill = r->m_bit_fill;
  c.value = r->m_coder_value;
  c.range = r->m_coder_range;
  c.zero_bytes = r->m_zero_bytes;
  c.final = r->m_input_final != 0;
  return c;
}

inline void reader_save(stream_reader* r, const reader_cursor& c) {
  LZD_ASSERT(c.next >= r->m_span_start && c.next <= r->m_end);
  LZD_ASSERT(c.fill >= 0 && c.fill <= 55 && (c.bits << c.fill) == 0);
  r->m_next = c.next;
  r->m_bits = c.bits;
  r->m_bit_fill = c.fill;
  r->m_coder_value = c.value;
  r->m_coder_range = c.range;
  r->m_zero_bytes = c.zero_bytes;
}

// Adler-32 continued from a running value; any split of the data into
// consecutive calls gives the same result. Null data gives 1.
u32 adler32_update(const u8* data, u64 length, u32 adler);
