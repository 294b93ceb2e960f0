#pragma once
// The resumable decode loop: stream start, block layer, window hand-out and the
// LZ step, as one template. decode_loop.cpp compiles it for the window and for
// direct output, with the fast path and the lazy model set; the tests compile
// it without the fast path, and with a model set made whole at every set-up
// and reset, to hold the two against each other. Meant for those two
// includers only: it defines its macros and helpers for the file that takes it.
//
// The loop is one state machine. Wherever it can run out of input or output
// room it names the point (resume_point), writes its working values back into
// the decoder and returns; the next call loads them again and jumps straight
// back to that point. Between stops every working value lives in a local.
// While the span holds plenty of input, LZ events take a fast path with reads
// that need no test of the span's end (fast_step): the same event, written
// once in lz_event.inc, compiled with those reads; it is the same machine,
// handing over to the careful step wherever a stop can come.
//
// Words used here and in lz_event.inc:
// - a hand-out copies window bytes into the caller's output span, a chunk per
//   call (what a flush of the window is called here);
// - the careful step reads an LZ event with the reads that test the span's end
//   and can stop for input (the checked path); the fast step reads the same
//   event with unchecked reads;
// - a kept failure is returned again by every later call, which reads nothing;
//   a passing one (set-up, header, preset, a model refused) is not kept: a
//   later call takes the work up again where it stood before the failing step;
// - a model is pending while it stands at its start (after the set-up or a
//   reset) and is made, from its start code, before its first symbol, or
//   while it is owed the counts it was made without, which it takes before
//   its next symbol (the model set is lazy, model_set.cpp).
#include <cstring>

#include "code_lengths.h"
#include "lzd_decompbase.h"

namespace {

// Every point where the loop can stop, listed once: the enumeration, the
// dispatch of a resumed call and the statuses of the ends are all made from
// these lists, and each point's label sits in the loop at the stop itself
// (GET_BITS, DECODE_BIT, DECODE_SYMBOL, HAND_OUT_WINDOW, RESUME_HERE). A point
// listed without its label, or a label without its entry, does not compile.

// Waiting for input inside a read.
#define INPUT_POINTS(X)                                                       \
  X(header1)                                                                  \
  X(header2)                                                                  \
  X(preset_checksum)                                                          \
  X(options)                                                                  \
  X(block_kind)                                                               \
  X(sync_mode)                                                                \
  X(sync_marker_hi)                                                           \
  X(sync_marker_lo)                                                           \
  X(stored_length)                                                            \
  X(stored_check)                                                             \
  X(stored_copy)                                                              \
  X(coder_start)                                                              \
  X(coded_mode)                                                               \
  X(is_match)                                                                 \
  X(literal_refill)                                                           \
  X(xor_literal_refill)                                                       \
  X(is_repeat)                                                                \
  X(is_repeat0)                                                               \
  X(single_repeat)                                                            \
  X(rep0_length_refill)                                                       \
  X(rep0_huge_prefix)                                                         \
  X(rep0_huge_value)                                                          \
  X(repn_length_refill)                                                       \
  X(repn_huge_prefix)                                                         \
  X(repn_huge_value)                                                          \
  X(is_repeat1)                                                               \
  X(is_repeat2)                                                               \
  X(main_refill)                                                              \
  X(long_length_refill)                                                       \
  X(full_huge_prefix)                                                         \
  X(full_huge_value)                                                          \
  X(distance_bits)                                                            \
  X(distance_high_bits)                                                       \
  X(distance_low_refill)                                                      \
  X(trailer_hi)                                                               \
  X(trailer_lo)

// Inside a hand-out of the window (never reached with direct output).
#define HAND_OUT_POINTS(X)                                                    \
  X(sync_flush)                                                               \
  X(stored_bits_flush)                                                        \
  X(stored_copy_flush)                                                        \
  X(literal_flush)                                                            \
  X(copy_flush)                                                               \
  X(end_flush)

// Before a symbol whose model could not be made (its storage was refused):
// the next call makes it and reads the symbol.
#define MODEL_POINTS(X)                                                       \
  X(literal_model)                                                            \
  X(xor_literal_model)                                                        \
  X(rep0_length_model)                                                        \
  X(repn_length_model)                                                        \
  X(main_model)                                                               \
  X(long_length_model)                                                        \
  X(distance_low_model)

// Ends: every later call returns the status again, reading nothing.
#define FAILURE_POINTS(X)                                                     \
  X(failed_truncated, decode_stored_truncated)                                \
  X(failed_distance, decode_distance_invalid)                                 \
  X(failed_match_range, decode_distance_invalid)                              \
  X(failed_stored_length, decode_stored_length_wrong)                         \
  X(failed_sync, decode_sync_wrong)                                           \
  X(failed_literal_overflow, decode_output_overflow)                          \
  X(failed_stored_bits_overflow, decode_output_overflow)                      \
  X(failed_stored_copy_overflow, decode_output_overflow)

#define POINT_ENTRY(NAME) rp_##NAME,
#define FAILURE_ENTRY(NAME, STATUS) rp_##NAME,
#define POINT_COUNT(NAME) +1

enum resume_point : u32 {
  rp_fresh = 0,
  INPUT_POINTS(POINT_ENTRY)
  HAND_OUT_POINTS(POINT_ENTRY)
  MODEL_POINTS(POINT_ENTRY)
  // After a full flush that reported its output without a hand-out.
  rp_flush_done,
  // Ends.
  rp_finished,
  FAILURE_POINTS(FAILURE_ENTRY)
};

constexpr u32 input_point_count = 0 INPUT_POINTS(POINT_COUNT);
constexpr u32 hand_out_point_count = 0 HAND_OUT_POINTS(POINT_COUNT);
constexpr u32 first_input_point = rp_fresh + 1;
constexpr u32 first_hand_out_point = first_input_point + input_point_count;

// The helpers below and the early return for ends rely on this order.
static_assert(rp_header1 == first_input_point && rp_trailer_lo == first_hand_out_point - 1,
              "the input points form one range");
static_assert(rp_sync_flush == first_hand_out_point && rp_end_flush + 1 == rp_literal_model,
              "the hand-out points form one range");
static_assert(rp_distance_low_model + 1 == rp_flush_done, "the model points lie below the ends");
static_assert(rp_flush_done + 1 == rp_finished && rp_finished + 1 == rp_failed_truncated,
              "every end lies at or above rp_finished");

constexpr bool waits_for_input(u32 p) { return p - first_input_point < input_point_count; }
constexpr bool in_hand_out(u32 p) { return p - first_hand_out_point < hand_out_point_count; }

// The status that every call after a failure returns; p lies above rp_finished.
decode_status failure_of(u32 p) {
  switch (p) {
#define FAILURE_CASE(NAME, STATUS)                                            \
  case rp_##NAME:                                                             \
    return STATUS;
    FAILURE_POINTS(FAILURE_CASE)
#undef FAILURE_CASE
    default: return decode_stored_truncated;
  }
}

enum : u32 {
  checksum_part = 8192,  // hand-outs checksum as they copy, in parts of this size
};

// The most input bytes one LZ event can take: five arithmetic-coded bits of at
// most one renormalisation byte each (a decision leaves the range above 2^17,
// so one byte restores it), three prefix-coded symbols after a four-byte
// top-up each, and raw fields of at most 3 + 2 (huge length: three prefix bits,
// 16 value bits) and 3 bytes (21 distance bits). The fast path runs an event
// only while the span holds this many plus the 8 its widest load looks at.
constexpr long event_input_bytes = 5 * 1 + 3 * 4 + (3 + 2) + 3;
constexpr long fast_input_margin = 64;
static_assert(event_input_bytes + 8 <= fast_input_margin, "the fast path never reads past the span");
static_assert(u32(max_slot_extra_bits) - 4 <= 3 * 8 && huge_length_bits[3] <= 2 * 8, "raw field widths as counted");

// A symbol takes at most the longest code, or the sentinel's length where no
// code matches; the top-up before it must have buffered that many bits.
static_assert(u32(max_code_length) < u32(table_sentinel_length) && u32(table_sentinel_length) <= u32(symbol_refill_bits),
              "a top-up covers the longest symbol");
// The largest window's match alphabet fits the code builders.
static_assert(match_symbols(position_slot_capacity) <= u32(max_code_symbols), "the match alphabet fits");

// The byte-by-byte forward copy of n bytes from src to dst, src below dst and
// neither range wrapping: a source byte written earlier by the same copy is
// read again, so a distance below n repeats its pattern.
LZD_INLINE void copy_match(u8* dst, const u8* src, u32 n) {
  const u64 distance = u64(dst - src);
  if (distance >= 8) {
    // Moves of up to 8 bytes read only bytes that are already in place, and a
    // move that overlaps one before it writes again what that one wrote.
    if (n >= 8) {
      if (distance >= n && n >= 64) {
        std::memcpy(dst, src, n);
        return;
      }
      for (u32 i = 0; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8);
      std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n >= 2) {
      std::memcpy(dst, src, 2);
      std::memcpy(dst + n - 2, src + n - 2, 2);
    } else {
      dst[0] = src[0];
    }
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else if (n <= 32) {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    // A short period: lay down one period, then keep doubling the run, which
    // always holds whole periods.
    u32 done = u32(distance);
    for (u32 i = 0; i < done; ++i) dst[i] = src[i];
    while (done < n) {
      u32 c = done < n - done ? done : n - done;
      std::memcpy(dst + done, dst, c);
      done += c;
    }
  }
}

// The same for any two ranges inside the window; a source ahead of the
// destination is never overwritten before it is read.
LZD_INLINE void copy_forward(u8* dst, const u8* src, u32 n) {
  if (src >= dst)
    std::memmove(dst, src, n);
  else
    copy_match(dst, src, n);
}

// After a copy that ended just before `end`: the last two bytes placed are the
// previous bytes of the next event (for a one-byte copy, the older is the former last).
LZD_INLINE void note_copied(const u8* end, u32 n, u32& prev, u32& prev2) {
  prev2 = n >= 2 ? end[-2] : prev;
  prev = end[-1];
}

// A symbol of the model, counted as note_symbol counts it. The end of a
// countdown goes out of line in one call, which also owes the model its counts
// when its next symbol needs them (its next symbol then finds it pending).
LZD_INLINE u32 decode_model_symbol(decoder_state* d, adaptive_code_model* model, reader_cursor& cur) {
  LZD_ASSERT(cur.fill >= i32(symbol_refill_bits));
  u32 consumed_bits;
  const u32 s = decode_symbol(*model->m_tables, model->m_symbol_count, cur.bits, consumed_bits);
  LZD_ASSERT(consumed_bits >= 1 && consumed_bits <= table_sentinel_length && s < model->m_symbol_count);
  cur.bits <<= consumed_bits;
  cur.fill -= i32(consumed_bits);
  if (LZD_LIKELY(--model->m_countdown != 0))
    model->m_freqs.m_items[s] = u16(model->m_freqs.m_items[s] + 1);
  else
    countdown_ended(d, model, s);
  return s;
}

}  // namespace

// The loop's statement macros are used as statements, each with its semicolon.
// Those of the careful step put the label of their suspension point where the
// interrupted read can be taken up again with the values it had gathered.
#define RESUME_HERE(P) resume_##P:

#define GET_BITS(P, N, OUT)                                                   \
  RESUME_HERE(P);                                                             \
  if (LZD_UNLIKELY(cur.fill < i32(N)) && !cur.fill_to(i32(N))) {              \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  OUT = cur.take(N)

#define DECODE_BIT(P, PROB, OUT)                                              \
  prob = (PROB);                                                              \
  RESUME_HERE(P);                                                             \
  if (LZD_UNLIKELY(cur.range < coder_range_floor) && !cur.renormalise()) {    \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  OUT = cur.decide(prob)

// The symbol's model must be in `model`: a stop keeps it as the held model.
// A top-up that runs on and one taken up after a stop differ (a resumed one
// takes one byte at a time, as the reader's contract has it), so the first
// jumps over the resumed one's label to the symbol itself.
#define DECODE_SYMBOL(P, OUT)                                                 \
  if (LZD_UNLIKELY(cur.fill < i32(symbol_refill_bits)) && !cur.refill_for_symbol()) { \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  goto after_##P;                                                             \
  RESUME_HERE(P);                                                             \
  if (!cur.refill_resumed()) {                                                \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  after_##P:                                                                  \
  OUT = decode_model_symbol(d, model, cur)

// hand_out_window: the window from m_flush_from up to offset E, one chunk per
// call; the loop goes on at the point's label once the hand-out is over.
#define HAND_OUT_WINDOW(P, E)                                                 \
  out_pos = (E);                                                              \
  d->m_flush_next = base + d->m_flush_from;                                   \
  d->m_flush_left = out_pos - d->m_flush_from;                                \
  d->m_flush_from = 0;                                                        \
  if (d->m_flush_left != 0) {                                                 \
    point = P;                                                                \
    goto hand_out_step;                                                       \
  }                                                                           \
  RESUME_HERE(P)

// The fast step's reads: as above, without a stop (see fast_step); P is unused.
#define FAST_GET_BITS(P, N, OUT)                                              \
  if (cur.fill < i32(N)) cur.fill_to_unchecked(i32(N));                       \
  OUT = cur.take(N)

#define FAST_DECODE_BIT(P, PROB, OUT)                                         \
  prob = (PROB);                                                              \
  if (LZD_UNLIKELY(cur.range < coder_range_floor)) cur.renormalise_unchecked(); \
  OUT = cur.decide(prob)

#define FAST_DECODE_SYMBOL(P, OUT)                                            \
  if (cur.fill < i32(symbol_refill_bits)) cur.refill_unchecked();             \
  OUT = decode_model_symbol(d, model, cur)

// The LZ event (lz_event.inc) is written once, over the reads that each
// includer defines: EVENT_BITS, EVENT_BIT and EVENT_SYMBOL, with the arguments
// of GET_BITS, DECODE_BIT and DECODE_SYMBOL, and EVENT_MODEL, with those of
// PREPARE_MODEL. The careful step takes those, the fast step the unchecked
// reads above; these parts of the event go with them.

// Huge lengths: a prefix of up to three 1 bits, read one at a time, picks the
// width of a raw value; `huge` counts the prefix's 1 bits.
#define HUGE_LENGTH(PREFIX, VALUE)                                            \
  huge = 0;                                                                   \
  while (huge < 3) {                                                          \
    EVENT_BITS(PREFIX, 1, v);                                                 \
    if (v == 0) break;                                                        \
    ++huge;                                                                   \
  }                                                                           \
  EVENT_BITS(VALUE, huge_length_bits[huge], v);                               \
  len = huge_length_base[huge] + v

// A repeat's length: a symbol of the model for the state's half plus 2, or
// for its last symbol the huge-length code.
#define REPEAT_LENGTH(MODEL, REFILL, HUGE_PREFIX, HUGE_VALUE)                 \
  do {                                                                        \
    pending = pending_repeat_length << (state >= first_repeat_state);         \
    model = &d->m_repeat_length_models[state >= first_repeat_state];          \
    EVENT_MODEL(MODEL, d->m_models_pending & pending, prepare_model(d, pending)); \
    EVENT_SYMBOL(REFILL, sym);                                                \
    if (sym == huge_length_symbol) {                                          \
      HUGE_LENGTH(HUGE_PREFIX, HUGE_VALUE);                                   \
    } else {                                                                  \
      len = sym + 2;                                                          \
    }                                                                         \
  } while (0)

// A model still at its start is made before its first symbol. One that cannot
// be made stops the loop before the symbol, at point P, with the failure that
// is not kept: the next call makes it there and goes on.
#define PREPARE_MODEL(P, WAITING, MAKE)                                       \
  do {                                                                        \
    if (LZD_UNLIKELY(WAITING) && !(MAKE)) {                                   \
      point = P;                                                              \
      goto model_refused;                                                     \
    }                                                                         \
  } while (0)

// Once a stream has given this much output it is no trial on bytes that are
// no stream, and its model set is made whole at the next window hand-out: the
// models it has not used cost a making each, once per reset at the most.
enum : u64 { complete_models_after = u64(1) << 16 };

#define COMPLETE_MODELS_WHEN_DUE()                                            \
  do {                                                                        \
    if (d->m_models_complete == 0 && out_total >= complete_models_after)      \
      ModelSet::complete(d);                                                  \
  } while (0)

// A failure that every later call returns again.
#define FAIL_KEPT(P, STATUS)                                                  \
  do {                                                                        \
    point = P;                                                                \
    status = STATUS;                                                          \
    goto fail_kept;                                                           \
  } while (0)

// The model set the loop works with: ModelSet::setup(d, fast, polar) at the
// stream's option bits, ModelSet::reset(d) for reset_models; the decoder's is
// lazy_model_set.
struct lazy_model_set {
  static void setup(decoder_state* d, bool fast_adapt, bool polar) { setup_model_set(d, fast_adapt, polar); }
  static void reset(decoder_state* d) { reset_all_models(d); }
  static void complete(decoder_state* d) { complete_model_set(d); }
};

// Flattened: every helper whose body this file sees goes inline (the symbol
// lookup and the symbol count, which the compiler would otherwise call out of
// this large function, among them); what lies in other files (model set-up and
// rebuilds, Adler-32) stays a call. Marking the helpers always-inline instead
// is not as good: with the lookup marked, the count stays a call (4.6 % more
// instructions on an unpack); with both marked, the loop still runs 1.4 % more,
// in more code. The benchmark bm_decode_loop (bench/bench_decode.cpp) is the
// figure to watch when this changes.
template <bool Direct, bool Fast, typename ModelSet = lazy_model_set>
__attribute__((flatten)) static decode_status run_loop(decoder_state* d) {
  u32 point = d->m_resume_point;
  u64* const in_cell = d->m_call_in_size;
  u64* const out_cell = d->m_call_out_size;

  if (point >= rp_finished) {
    *in_cell = 0;
    *out_cell = 0;
    return point == rp_finished ? decode_status(d->m_final_status) : failure_of(point);
  }

  const u64 in_size = *in_cell;
  const u64 room = *out_cell;
  stream_reader* const r = &d->m_reader;
  // What the wrapped header's steps write straight into the decoder, as the
  // last stop left it: a failure that is not kept puts it back.
  const u32 header_byte1 = d->m_header_byte1, header_byte2 = d->m_header_byte2;
  const u32 preset_checksum = d->m_preset_checksum, preset_checksum_bytes = d->m_preset_checksum_bytes;
  const bool verify = (d->m_open_params.m_flags & decoder_flag_verify_checksum) != 0;
  // Direct output decodes into the caller's buffer, whose offsets are 32-bit.
  u8* const base = Direct ? d->m_call_out : d->m_window;
  const u32 size = Direct ? u32(room < 0xFFFFFFFFu ? room : 0xFFFFFFFFu) : d->m_window_size;
  const u32 mask = d->m_window_size - 1;

  if (point == rp_fresh) {
    const u32 preset = d->m_open_params.m_preset_size;
    if (Direct) {
      d->m_out_pos = 0;
    } else if (preset != 0) {
      // Assigned, not added: a fresh start that failed for want of input runs again.
      std::memcpy(d->m_window, d->m_open_params.m_preset_bytes, preset);
      d->m_out_total = preset;
      if (preset < d->m_window_size) {
        d->m_out_pos = d->m_flush_from = preset;
      } else {
        d->m_out_pos = 0;
      }
    }
    if (!reader_start(r, d->m_call_in, in_size, d->m_call_final != 0)) {
      *in_cell = 0;
      *out_cell = 0;
      return decode_setup_failed;
    }
  } else {
    reader_set_span(r, d->m_call_in, in_size, d->m_call_final != 0);
    if (waits_for_input(point) && in_size == 0 && d->m_call_final == 0) {
      *in_cell = 0;
      *out_cell = 0;
      return decode_input_wanted;
    }
  }

  reader_cursor cur = reader_load(r);
  u32 out_pos = d->m_out_pos;
  u64 out_total = d->m_out_total;
  u32 state = d->m_lz_state;
  u32 rep0 = d->m_recent_distances[0];
  u32 rep1 = d->m_recent_distances[1];
  u32 rep2 = d->m_recent_distances[2];
  u32 rep3 = d->m_recent_distances[3];
  u32 prev = d->m_prev_byte;
  u32 prev2 = d->m_prev_byte2;
  u32 len = d->m_held_length;
  u32 huge = d->m_held_huge_prefix;
  u32 slot = d->m_held_slot;
  u32 dist = d->m_held_distance;
  u32 extra = d->m_held_extra_bits;
  u32 match_byte = d->m_held_match_byte;
  u8* copy_src = d->m_held_copy_src;
  bit_probability* prob = r->m_held_probability;
  adaptive_code_model* model = r->m_held_code_model;
  u32 v = 0, bit = 0, sym = 0, n = 0, at = 0, ctx = 0, pending = 0;
  u64 avail = 0, reported = 0;
  decode_status status = decode_setup_failed;

  if (in_hand_out(point)) {
    d->m_flush_next += d->m_flush_chunk;
    d->m_flush_left -= d->m_flush_chunk;
    if (d->m_flush_left != 0) goto hand_out_step;
  }

  switch (point) {
    case rp_fresh: goto fresh_start;
#define RESUME_CASE(NAME)                                                     \
  case rp_##NAME:                                                             \
    goto resume_rp_##NAME;
    INPUT_POINTS(RESUME_CASE)
    HAND_OUT_POINTS(RESUME_CASE)
    RESUME_CASE(flush_done)
#undef RESUME_CASE
#define MODEL_CASE(NAME)                                                      \
  case rp_##NAME:                                                             \
    if (!prepare_model_at(d, model)) goto model_refused_again;                \
    goto made_rp_##NAME;
    MODEL_POINTS(MODEL_CASE)
#undef MODEL_CASE
    default: break;
  }
  // Ends returned above; any other value was never stored by this loop.
  LZD_ASSERT(false);
  FAIL_KEPT(rp_failed_truncated, decode_stored_truncated);

fresh_start:
  if ((d->m_open_params.m_flags & decoder_flag_wrapped_header) != 0) {
    GET_BITS(rp_header1, 8, v);
    d->m_header_byte1 = v;
    GET_BITS(rp_header2, 8, v);
    d->m_header_byte2 = v;
    if ((d->m_header_byte1 * 256 + d->m_header_byte2) % 31 != 0 || (d->m_header_byte1 & 0x0F) != 14) {
      status = decode_header_wrong;
      goto fail_passing;
    }
    if ((d->m_header_byte2 & 0x20) != 0) {
      if (Direct || d->m_open_params.m_preset_bytes == nullptr) {
        status = decode_preset_absent;
        goto fail_passing;
      }
      d->m_preset_checksum = 0;
      d->m_preset_checksum_bytes = 0;
      while (d->m_preset_checksum_bytes < 4) {
        GET_BITS(rp_preset_checksum, 8, v);
        d->m_preset_checksum = (d->m_preset_checksum << 8) | v;
        ++d->m_preset_checksum_bytes;
      }
      if (d->m_preset_checksum !=
          adler32_update(d->m_open_params.m_preset_bytes, d->m_open_params.m_preset_size, 1)) {
        status = decode_preset_wrong;
        goto fail_passing;
      }
    }
  }
  GET_BITS(rp_options, 2, v);
  ModelSet::setup(d, (v >> 1) != 0, (v & 1) != 0);

block_loop:
  GET_BITS(rp_block_kind, 2, v);
  if (v == block_coded) goto coded_block;
  if (v == block_sync) goto sync_block;
  if (v == block_stored) goto stored_block;
  goto end_block;

sync_block:
  GET_BITS(rp_sync_mode, 2, v);
  d->m_sync_mode = u8(v);
  if (v == reset_quicken) {
    quicken_all_models(d);
  } else if (v == reset_models) {
    ModelSet::reset(d);
  }
  cur.align_to_byte();
  GET_BITS(rp_sync_marker_hi, 16, v);
  if (v != 0x0000) FAIL_KEPT(rp_failed_sync, decode_sync_wrong);
  GET_BITS(rp_sync_marker_lo, 16, v);
  if (v != 0xFFFF) FAIL_KEPT(rp_failed_sync, decode_sync_wrong);
  if (d->m_sync_mode != reset_models) goto block_loop;
  // A full flush.
  if (Direct) {
    if (verify && out_pos != 0) d->m_output_checksum = adler32_update(base, out_pos, d->m_output_checksum);
    point = rp_flush_done;
    goto report_flush;
  }
  if (out_pos == 0) {
    point = rp_flush_done;
    goto report_flush;
  }
  HAND_OUT_WINDOW(rp_sync_flush, out_pos);
  RESUME_HERE(rp_flush_done);
  out_pos = 0;
  goto block_loop;

stored_block:
  if (out_total < stored_refused_below) FAIL_KEPT(rp_failed_sync, decode_sync_wrong);
  GET_BITS(rp_stored_length, 24, v);
  d->m_stored_length = v;
  GET_BITS(rp_stored_check, 8, v);
  if (v != stored_check_byte(d->m_stored_length)) FAIL_KEPT(rp_failed_stored_length, decode_stored_length_wrong);
  d->m_stored_left = d->m_stored_length + 1;
  cur.align_to_byte();
  // Whole bytes still in the bit buffer come first.
  while (d->m_stored_left != 0 && cur.fill >= 8) {
    v = cur.take(8);
    if (Direct && out_pos >= size) FAIL_KEPT(rp_failed_stored_bits_overflow, decode_output_overflow);
    base[out_pos++] = u8(v);
    ++out_total;
    --d->m_stored_left;
    if (!Direct && out_pos == size) {
      HAND_OUT_WINDOW(rp_stored_bits_flush, size);
      out_pos = 0;
    }
  }
  // Then runs straight from the input.
  while (d->m_stored_left != 0) {
    RESUME_HERE(rp_stored_copy);
    avail = u64(cur.end - cur.next);
    if (avail == 0) {
      if (cur.final) FAIL_KEPT(rp_failed_truncated, decode_stored_truncated);
      point = rp_stored_copy;
      goto need_input;
    }
    n = avail < d->m_stored_left ? u32(avail) : d->m_stored_left;
    if (Direct) {
      if (u64(out_pos) + n > size) FAIL_KEPT(rp_failed_stored_copy_overflow, decode_output_overflow);
    } else if (n > size - out_pos) {
      n = size - out_pos;
    }
    std::memcpy(base + out_pos, cur.next, n);
    cur.next += n;
    out_pos += n;
    out_total += n;
    d->m_stored_left -= n;
    if (!Direct && out_pos == size) {
      HAND_OUT_WINDOW(rp_stored_copy_flush, size);
      out_pos = 0;
    }
  }
  goto block_loop;

coded_block:
  r->m_coder_start_bytes = 0;
  RESUME_HERE(rp_coder_start);
  if (!cur.coder_start(r->m_coder_start_bytes)) {
    point = rp_coder_start;
    goto need_input;
  }
  rep0 = rep1 = rep2 = rep3 = 1;
  state = 0;
  prev = prev2 = 0;
  GET_BITS(rp_coded_mode, 2, v);
  if (v == reset_quicken) {
    quicken_all_models(d);
  } else if (v == reset_models) {
    ModelSet::reset(d);
  }
  if (d->m_probabilities_pending != 0) prepare_bit_probabilities(d);

  // One LZ event per turn, up to the end-of-block symbol: a literal, a full
  // match (or the end of the block, or a reset), or a repeat of a recent distance.
  // The next event takes the fast path over the set as it stands, or the
  // careful step. The fast paths go on each to their own next event, which
  // keeps the set as it was: a set is made whole only at a window hand-out
  // and undone only by a block's reset, which both come back here.
lz_step:
  if (Fast && LZD_LIKELY(cur.end - cur.next >= fast_input_margin)) {
    if (LZD_LIKELY(d->m_models_complete != 0)) goto fast_step_complete;
    goto fast_step;
  }
careful_step:
#define EVENT_BITS GET_BITS
#define EVENT_BIT DECODE_BIT
#define EVENT_SYMBOL DECODE_SYMBOL
#define EVENT_MODEL(P, WAITING, MAKE) PREPARE_MODEL(P, WAITING, MAKE); made_##P:
#define EVENT_NEXT lz_step
#include "lz_event.inc"
#undef EVENT_BITS
#undef EVENT_BIT
#undef EVENT_SYMBOL
#undef EVENT_MODEL
#undef EVENT_NEXT

  // The fast path: one LZ event at a time while the span holds more bytes
  // than any event can take or look at, so that no read needs a test of the
  // span's end and none can stop for input. It is the same event with the
  // unchecked reads (each takes the bytes the checked read would take, at the
  // same moment), and it leaves the event, in the same locals, at the same
  // places: the copy (whose own checks decide between its fast and its careful
  // forms), a literal that fills the window, the end of the block, a failure.
  // So every call's status, consumed count and output are the careful path's.
#define EVENT_BITS FAST_GET_BITS
#define EVENT_BIT FAST_DECODE_BIT
#define EVENT_SYMBOL FAST_DECODE_SYMBOL
fast_step_next:
  if (LZD_LIKELY(cur.end - cur.next >= fast_input_margin)) goto fast_step;
  goto careful_step;
fast_step:
#define EVENT_MODEL PREPARE_MODEL
#define EVENT_NEXT fast_step_next
#include "lz_event.inc"
#undef EVENT_MODEL
#undef EVENT_NEXT

  // The fast path over a complete model set: the same event with no test of
  // the masks, none of which can be set (see complete_model_set).
fast_step_complete_next:
  if (LZD_LIKELY(cur.end - cur.next >= fast_input_margin)) goto fast_step_complete;
  goto careful_step;
fast_step_complete:
#define EVENT_MODEL(P, WAITING, MAKE) LZD_ASSERT(!(WAITING))
#define EVENT_NEXT fast_step_complete_next
#include "lz_event.inc"
#undef EVENT_MODEL
#undef EVENT_NEXT
#undef EVENT_BITS
#undef EVENT_BIT
#undef EVENT_SYMBOL

literal_fills_window:
  HAND_OUT_WINDOW(rp_literal_flush, size);
  out_pos = 0;
  COMPLETE_MODELS_WHEN_DUE();
  goto lz_step;

copy_match_bytes:
  LZD_ASSERT(len >= 1 && len <= max_match_length && rep0 >= 1);
  LZD_ASSERT(Direct ? out_pos <= size : out_pos < size);
  if (Direct) {
    // Nothing wraps: the match must lie inside the buffer, behind and ahead.
    if (rep0 > out_pos || u64(out_pos) + len > size) FAIL_KEPT(rp_failed_match_range, decode_distance_invalid);
    copy_match(base + out_pos, base + out_pos - rep0, len);
  } else {
    if (u64(rep0) > out_total) FAIL_KEPT(rp_failed_distance, decode_distance_invalid);
    at = (out_pos - rep0) & mask;
    if ((out_pos > at ? out_pos : at) + len > mask) goto copy_across_window_end;
    copy_forward(base + out_pos, base + at, len);
  }
  note_copied(base + out_pos + len, len, prev, prev2);
  out_pos += len;
  out_total += len;
  goto lz_step;

copy_across_window_end:
  if (!Direct) {
    // Runs up to the next end of either range; a full window is handed out
    // before the copy goes on at offset 0. `len` counts what is left.
    copy_src = base + at;
    while (len != 0) {
      n = size - out_pos;
      if (n > len) n = len;
      if (n > u32(base + size - copy_src)) n = u32(base + size - copy_src);
      copy_forward(base + out_pos, copy_src, n);
      note_copied(base + out_pos + n, n, prev, prev2);
      out_pos += n;
      out_total += n;
      copy_src += n;
      len -= n;
      if (copy_src == base + size) copy_src = base;
      if (out_pos == size) {
        HAND_OUT_WINDOW(rp_copy_flush, size);
        out_pos = 0;
      }
    }
    COMPLETE_MODELS_WHEN_DUE();
  }
  goto lz_step;

end_block:
  d->m_final_status = decode_finished;
  if (!Direct && out_pos != 0) {
    HAND_OUT_WINDOW(rp_end_flush, out_pos);
  }
  cur.align_to_byte();
  GET_BITS(rp_trailer_hi, 16, v);
  d->m_trailer_checksum = v << 16;
  GET_BITS(rp_trailer_lo, 16, v);
  d->m_trailer_checksum |= v;
  if (verify) {
    if (Direct && out_pos != 0) d->m_output_checksum = adler32_update(base, out_pos, d->m_output_checksum);
    if (d->m_trailer_checksum != d->m_output_checksum) d->m_final_status = decode_checksum_wrong;
  } else {
    d->m_output_checksum = d->m_trailer_checksum;
  }
  point = rp_finished;
  status = decode_status(d->m_final_status);
  reported = Direct ? out_pos : 0;
  goto stop;

report_flush:
  // A full flush: direct output reports what its buffer holds since the last one.
  status = decode_output_ready;
  reported = Direct ? out_pos : 0;
  goto stop;

hand_out_step:
  reported = d->m_flush_left < room ? d->m_flush_left : room;
  if (reported == 0) {
    // No room: the hand-out waits.
  } else if (!verify) {
    std::memcpy(d->m_call_out, d->m_flush_next, reported);
  } else {
    for (u64 done = 0, part = 0; done < reported; done += part) {
      part = reported - done < checksum_part ? reported - done : u64(checksum_part);
      std::memcpy(d->m_call_out + done, d->m_flush_next + done, part);
      d->m_output_checksum = adler32_update(d->m_call_out + done, part, d->m_output_checksum);
    }
  }
  d->m_flush_chunk = reported;
  status = reported != 0 ? decode_output_ready : decode_output_waiting;
  goto stop;

model_refused:
  // A model that could not be made: the failure that is not kept. Everything
  // up to the model's symbol is kept, so the next call starts there.
  status = decode_setup_failed;
  reported = 0;
  goto stop;

model_refused_again:
  // Refused again on a resumed call, before anything of its span was taken.
  *in_cell = 0;
  *out_cell = 0;
  return decode_setup_failed;

need_input:
  // Final input never waits: a read that still cannot complete has used up
  // the zero bytes allowed past the end.
  if (cur.final) FAIL_KEPT(rp_failed_truncated, decode_stored_truncated);
  status = decode_input_wanted;
  goto stop;

fail_kept:
  reported = 0;

stop:
  LZD_ASSERT(Direct || out_pos <= size);
  // Every stop but a passing failure keeps the working values for the next call.
  reader_save(r, cur);
  r->m_held_probability = prob;
  r->m_held_code_model = model;
  d->m_resume_point = point;
  d->m_out_pos = out_pos;
  d->m_out_total = out_total;
  d->m_lz_state = state;
  d->m_recent_distances[0] = rep0;
  d->m_recent_distances[1] = rep1;
  d->m_recent_distances[2] = rep2;
  d->m_recent_distances[3] = rep3;
  d->m_prev_byte = prev;
  d->m_prev_byte2 = prev2;
  d->m_held_length = len;
  d->m_held_huge_prefix = u8(huge);
  d->m_held_slot = slot;
  d->m_held_distance = dist;
  d->m_held_extra_bits = extra;
  d->m_held_match_byte = match_byte;
  d->m_held_copy_src = copy_src;
  *in_cell = reader_consumed(r);
  *out_cell = reported;
  return status;

fail_passing:
  // Set-up, header and preset failures leave the resume point and the saved
  // values as they were, so a later call repeats the work from there. Only the
  // zero bytes taken past the end of final input stay counted: retries on no
  // input must run into the bound like any other read.
  d->m_header_byte1 = header_byte1;
  d->m_header_byte2 = header_byte2;
  d->m_preset_checksum = preset_checksum;
  d->m_preset_checksum_bytes = preset_checksum_bytes;
  r->m_zero_bytes = cur.zero_bytes;
  *in_cell = u64(cur.next - r->m_span_start);
  *out_cell = 0;
  return status;
}

