// The resumable decode loop: stream start, block layer, window hand-out and the
// LZ step, compiled once for the window and once for direct output.
//
// The loop is one state machine. Wherever it can run out of input or output
// room it names the point (resume_point), writes its working values back into
// the decoder and returns; the next call loads them again and jumps straight
// back to that point. Between stops every working value lives in a local.
#include <cstring>

#include "lzd_decompbase.h"

namespace {

enum resume_point : u32 {
  rp_fresh = 0,

  // Waiting for input inside a read.
  rp_header1,
  rp_header2,
  rp_preset_checksum,
  rp_options,
  rp_block_kind,
  rp_sync_mode,
  rp_sync_marker_hi,
  rp_sync_marker_lo,
  rp_stored_length,
  rp_stored_check,
  rp_stored_copy,
  rp_coder_start,
  rp_coded_mode,
  rp_is_match,
  rp_literal_refill,
  rp_xor_literal_refill,
  rp_is_repeat,
  rp_is_repeat0,
  rp_single_repeat,
  rp_rep0_length_refill,
  rp_rep0_huge_prefix,
  rp_rep0_huge_value,
  rp_repn_length_refill,
  rp_repn_huge_prefix,
  rp_repn_huge_value,
  rp_is_repeat1,
  rp_is_repeat2,
  rp_main_refill,
  rp_long_length_refill,
  rp_full_huge_prefix,
  rp_full_huge_value,
  rp_distance_bits,
  rp_distance_high_bits,
  rp_distance_low_refill,
  rp_trailer_hi,
  rp_trailer_lo,

  // Inside a hand-out of the window.
  rp_sync_flush,
  rp_stored_bits_flush,
  rp_stored_copy_flush,
  rp_literal_flush,
  rp_copy_flush,
  rp_end_flush,

  // After a full flush that reported its output without a hand-out.
  rp_flush_done,

  // Ends: every later call returns the same status.
  rp_finished,
  rp_failed_truncated,
  rp_failed_distance,
  rp_failed_match_range,
  rp_failed_stored_length,
  rp_failed_sync,
  rp_failed_literal_overflow,
  rp_failed_stored_bits_overflow,
  rp_failed_stored_copy_overflow,
  rp_failed_models,
};

constexpr bool waits_for_input(u32 p) { return p >= rp_header1 && p <= rp_trailer_lo; }
constexpr bool in_hand_out(u32 p) { return p >= rp_sync_flush && p <= rp_end_flush; }

decode_status failure_of(u32 p) {
  switch (p) {
    case rp_failed_truncated: return decode_stored_truncated;
    case rp_failed_distance:
    case rp_failed_match_range: return decode_distance_invalid;
    case rp_failed_stored_length: return decode_stored_length_wrong;
    case rp_failed_sync: return decode_sync_wrong;
    case rp_failed_literal_overflow:
    case rp_failed_stored_bits_overflow:
    case rp_failed_stored_copy_overflow: return decode_output_overflow;
    default: return decode_setup_failed;
  }
}

// The two-bit kind that begins every block.
enum block_kind : u32 {
  block_sync = 0,
  block_coded = 1,
  block_stored = 2,
  block_end = 3,
};

// What a sync or coded block does to the models (3 does nothing, like 0).
enum reset_mode : u32 {
  reset_none = 0,
  reset_quicken = 1,
  reset_models = 2,
};

enum : u32 {
  stored_refused_below = 0x10000,  // no stored block before this much output
  first_repeat_state = 7,          // states 7 .. 11 follow a match
  huge_length_symbol = 256,        // of the repeat-length models
  huge_long_length = 258,          // 9 + the last long-length symbol
  checksum_part = 8192,            // hand-outs checksum as they copy, in parts of this size
};

constexpr u8 next_state_after_literal[lz_state_count] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr u8 huge_length_bits[4] = {8, 10, 12, 16};
constexpr u32 huge_length_base[4] = {258, 514, 1538, 5634};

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
  if (src > dst)
    std::memmove(dst, src, n);
  else
    copy_match(dst, src, n);
}

LZD_INLINE u32 decode_model_symbol(adaptive_code_model* model, reader_cursor& cur) {
  u32 consumed_bits;
  const u32 s = decode_symbol(*model->m_tables, model->m_symbol_count, cur.bits, consumed_bits);
  cur.bits <<= consumed_bits;
  cur.fill -= i32(consumed_bits);
  model->note_symbol(s);
  return s;
}

}  // namespace

// The suspension points inside reads. Each label sits where the interrupted
// read can be taken up again with the values it had gathered.
#define RESUME_HERE(P) resume_##P:;

#define GET_BITS(P, N, OUT)                                                   \
  RESUME_HERE(P)                                                              \
  if (LZD_UNLIKELY(cur.fill < i32(N)) && !cur.fill_to(i32(N))) {              \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  OUT = cur.take(N);

#define DECODE_BIT(P, PROB, OUT)                                              \
  prob = (PROB);                                                              \
  RESUME_HERE(P)                                                              \
  if (LZD_UNLIKELY(cur.range < coder_range_floor) && !cur.renormalise()) {    \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  OUT = cur.decide(prob);

// The symbol's model must be in `model`: a stop keeps it as the held model.
#define DECODE_SYMBOL(P, OUT)                                                 \
  if (LZD_UNLIKELY(cur.fill < 24) && !cur.refill_for_symbol()) {              \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  goto after_##P;                                                             \
  RESUME_HERE(P)                                                              \
  if (!cur.refill_resumed()) {                                                \
    point = P;                                                                \
    goto need_input;                                                          \
  }                                                                           \
  after_##P:                                                                  \
  OUT = decode_model_symbol(model, cur);

// Huge lengths: a prefix of up to three 1 bits, read one at a time, picks the
// width of a raw value. `len` holds the prefix count while the bits are awaited.
#define HUGE_LENGTH(PREFIX, VALUE)                                            \
  len = 0;                                                                    \
  while (len < 3) {                                                           \
    GET_BITS(PREFIX, 1, v)                                                    \
    if (v == 0) break;                                                        \
    ++len;                                                                    \
  }                                                                           \
  GET_BITS(VALUE, huge_length_bits[len], v)                                   \
  len = huge_length_base[len] + v;

// hand_out_window: the window from m_flush_from up to offset E, one chunk per call.
#define HAND_OUT_WINDOW(P, E)                                                        \
  out_pos = (E);                                                              \
  d->m_flush_next = base + d->m_flush_from;                                   \
  d->m_flush_left = out_pos - d->m_flush_from;                                \
  d->m_flush_from = 0;                                                        \
  if (d->m_flush_left != 0) {                                                 \
    point = P;                                                                \
    goto hand_out_step;                                                       \
  }                                                                           \
  RESUME_HERE(P)

// A model still at its start is made before its first symbol.
#define PREPARE_MODEL(WAITING, MAKE) \
  if (LZD_UNLIKELY(WAITING) && !(MAKE)) FAIL_KEPT(rp_failed_models, decode_setup_failed)

#define FAIL_KEPT(P, STATUS) \
  {                          \
    point = P;               \
    fail = STATUS;           \
    goto fail_kept;          \
  }

template <bool Direct>
static decode_status run_loop(decoder_state* d) {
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
  u32 slot = d->m_held_slot;
  u32 dist = d->m_held_distance;
  u32 extra = d->m_held_extra_bits;
  u32 match_byte = d->m_held_match_byte;
  u8* copy_src = d->m_held_copy_src;
  bit_probability* prob = r->m_held_probability;
  adaptive_code_model* model = r->m_held_code_model;
  u32 v = 0, bit = 0, sym = 0, n = 0, at = 0, ctx = 0;
  u64 avail = 0, reported = 0;
  decode_status fail = decode_setup_failed;

  if (in_hand_out(point)) {
    d->m_flush_next += d->m_flush_chunk;
    d->m_flush_left -= d->m_flush_chunk;
    if (d->m_flush_left != 0) goto hand_out_step;
  }

  switch (point) {
    case rp_fresh: goto fresh_start;
    case rp_header1: goto resume_rp_header1;
    case rp_header2: goto resume_rp_header2;
    case rp_preset_checksum: goto resume_rp_preset_checksum;
    case rp_options: goto resume_rp_options;
    case rp_block_kind: goto resume_rp_block_kind;
    case rp_sync_mode: goto resume_rp_sync_mode;
    case rp_sync_marker_hi: goto resume_rp_sync_marker_hi;
    case rp_sync_marker_lo: goto resume_rp_sync_marker_lo;
    case rp_stored_length: goto resume_rp_stored_length;
    case rp_stored_check: goto resume_rp_stored_check;
    case rp_stored_copy: goto resume_rp_stored_copy;
    case rp_coder_start: goto resume_rp_coder_start;
    case rp_coded_mode: goto resume_rp_coded_mode;
    case rp_is_match: goto resume_rp_is_match;
    case rp_literal_refill: goto resume_rp_literal_refill;
    case rp_xor_literal_refill: goto resume_rp_xor_literal_refill;
    case rp_is_repeat: goto resume_rp_is_repeat;
    case rp_is_repeat0: goto resume_rp_is_repeat0;
    case rp_single_repeat: goto resume_rp_single_repeat;
    case rp_rep0_length_refill: goto resume_rp_rep0_length_refill;
    case rp_rep0_huge_prefix: goto resume_rp_rep0_huge_prefix;
    case rp_rep0_huge_value: goto resume_rp_rep0_huge_value;
    case rp_repn_length_refill: goto resume_rp_repn_length_refill;
    case rp_repn_huge_prefix: goto resume_rp_repn_huge_prefix;
    case rp_repn_huge_value: goto resume_rp_repn_huge_value;
    case rp_is_repeat1: goto resume_rp_is_repeat1;
    case rp_is_repeat2: goto resume_rp_is_repeat2;
    case rp_main_refill: goto resume_rp_main_refill;
    case rp_long_length_refill: goto resume_rp_long_length_refill;
    case rp_full_huge_prefix: goto resume_rp_full_huge_prefix;
    case rp_full_huge_value: goto resume_rp_full_huge_value;
    case rp_distance_bits: goto resume_rp_distance_bits;
    case rp_distance_high_bits: goto resume_rp_distance_high_bits;
    case rp_distance_low_refill: goto resume_rp_distance_low_refill;
    case rp_trailer_hi: goto resume_rp_trailer_hi;
    case rp_trailer_lo: goto resume_rp_trailer_lo;
    case rp_flush_done: goto resume_rp_flush_done;
    // The window's hand-outs never arise with direct output.
    case rp_sync_flush: if (Direct) break; goto resume_rp_sync_flush;
    case rp_stored_bits_flush: if (Direct) break; goto resume_rp_stored_bits_flush;
    case rp_stored_copy_flush: if (Direct) break; goto resume_rp_stored_copy_flush;
    case rp_literal_flush: if (Direct) break; goto resume_rp_literal_flush;
    case rp_copy_flush: if (Direct) break; goto resume_rp_copy_flush;
    case rp_end_flush: if (Direct) break; goto resume_rp_end_flush;
    default: break;
  }
  // A resume point that no call of this loop stores: refuse to go on.
  FAIL_KEPT(rp_failed_models, decode_setup_failed)

fresh_start:
  if ((d->m_open_params.m_flags & decoder_flag_wrapped_header) != 0) {
    GET_BITS(rp_header1, 8, v)
    d->m_header_byte1 = v;
    GET_BITS(rp_header2, 8, v)
    d->m_header_byte2 = v;
    if ((d->m_header_byte1 * 256 + d->m_header_byte2) % 31 != 0 || (d->m_header_byte1 & 0x0F) != 14) {
      fail = decode_header_wrong;
      goto fail_passing;
    }
    if ((d->m_header_byte2 & 0x20) != 0) {
      if (Direct || d->m_open_params.m_preset_bytes == nullptr) {
        fail = decode_preset_absent;
        goto fail_passing;
      }
      d->m_preset_checksum = 0;
      d->m_preset_checksum_bytes = 0;
      while (d->m_preset_checksum_bytes < 4) {
        GET_BITS(rp_preset_checksum, 8, v)
        d->m_preset_checksum = (d->m_preset_checksum << 8) | v;
        ++d->m_preset_checksum_bytes;
      }
      if (d->m_preset_checksum !=
          adler32_update(d->m_open_params.m_preset_bytes, d->m_open_params.m_preset_size, 1)) {
        fail = decode_preset_wrong;
        goto fail_passing;
      }
    }
  }
  GET_BITS(rp_options, 2, v)
  setup_model_set(d, (v >> 1) != 0, (v & 1) != 0);

block_loop:
  GET_BITS(rp_block_kind, 2, v)
  if (v == block_coded) goto coded_block;
  if (v == block_sync) goto sync_block;
  if (v == block_stored) goto stored_block;
  goto end_block;

sync_block:
  GET_BITS(rp_sync_mode, 2, v)
  d->m_preset_checksum_bytes = v;  // the mode, kept until the marker is read
  if (v == reset_quicken) {
    quicken_all_models(d);
  } else if (v == reset_models) {
    reset_all_models(d);
  }
  cur.align_to_byte();
  GET_BITS(rp_sync_marker_hi, 16, v)
  if (v != 0x0000) FAIL_KEPT(rp_failed_sync, decode_sync_wrong)
  GET_BITS(rp_sync_marker_lo, 16, v)
  if (v != 0xFFFF) FAIL_KEPT(rp_failed_sync, decode_sync_wrong)
  if (d->m_preset_checksum_bytes != reset_models) goto block_loop;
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
  if (!Direct) {
    HAND_OUT_WINDOW(rp_sync_flush, out_pos)
  }
resume_rp_flush_done:
  out_pos = 0;
  goto block_loop;

stored_block:
  if (out_total < stored_refused_below) FAIL_KEPT(rp_failed_sync, decode_sync_wrong)
  GET_BITS(rp_stored_length, 24, v)
  d->m_stored_left = v;  // L until the check byte is read, then L + 1
  GET_BITS(rp_stored_check, 8, v)
  n = d->m_stored_left;
  if (v != ((n ^ (n >> 8) ^ (n >> 16)) & 0xFF)) FAIL_KEPT(rp_failed_stored_length, decode_stored_length_wrong)
  d->m_stored_left = n + 1;
  cur.align_to_byte();
  // Whole bytes still in the bit buffer come first.
  while (d->m_stored_left != 0 && cur.fill >= 8) {
    v = cur.take(8);
    if (Direct && out_pos >= size) FAIL_KEPT(rp_failed_stored_bits_overflow, decode_output_overflow)
    base[out_pos++] = u8(v);
    ++out_total;
    --d->m_stored_left;
    if (!Direct && out_pos == size) {
      HAND_OUT_WINDOW(rp_stored_bits_flush, size)
      out_pos = 0;
    }
  }
  // Then runs straight from the input.
  while (d->m_stored_left != 0) {
  resume_rp_stored_copy:
    avail = u64(cur.end - cur.next);
    if (avail == 0) {
      if (cur.final) FAIL_KEPT(rp_failed_truncated, decode_stored_truncated)
      point = rp_stored_copy;
      goto need_input;
    }
    n = avail < d->m_stored_left ? u32(avail) : d->m_stored_left;
    if (Direct) {
      if (u64(out_pos) + n > size) FAIL_KEPT(rp_failed_stored_copy_overflow, decode_output_overflow)
    } else if (n > size - out_pos) {
      n = size - out_pos;
    }
    std::memcpy(base + out_pos, cur.next, n);
    cur.next += n;
    out_pos += n;
    out_total += n;
    d->m_stored_left -= n;
    if (!Direct && out_pos == size) {
      HAND_OUT_WINDOW(rp_stored_copy_flush, size)
      out_pos = 0;
    }
  }
  goto block_loop;

coded_block:
  len = 0;  // start bytes read so far
  RESUME_HERE(rp_coder_start)
  if (!cur.coder_start(len)) {
    point = rp_coder_start;
    goto need_input;
  }
  rep0 = rep1 = rep2 = rep3 = 1;
  state = 0;
  prev = prev2 = 0;
  GET_BITS(rp_coded_mode, 2, v)
  if (v == reset_quicken) {
    quicken_all_models(d);
  } else if (v == reset_models) {
    reset_all_models(d);
  }

  // One LZ event per turn, up to the end-of-block symbol.
lz_step:
  DECODE_BIT(rp_is_match, &d->m_match_flags[state * 64 + (prev >> 2)], bit)
  if (bit == 0) {
    if (Direct && out_pos >= size) FAIL_KEPT(rp_failed_literal_overflow, decode_output_overflow)
    if (state < first_repeat_state) {
      ctx = (prev >> 5) | ((prev2 >> 5) << 3);
      model = &d->m_literal_models[ctx];
      PREPARE_MODEL((d->m_literal_pending >> ctx) & 1, prepare_literal_model(d, false, ctx))
      DECODE_SYMBOL(rp_literal_refill, sym)
    } else {
      // Coded against the byte at rep0 (both bytes lie inside what the
      // preceding match checked and wrote).
      at = Direct ? out_pos - rep0 : (out_pos - rep0) & mask;
      match_byte = base[at];
      at = Direct ? at - 1 : (at - 1) & mask;
      ctx = (match_byte >> 5) | ((u32(base[at]) >> 5) << 3);
      model = &d->m_xor_literal_models[ctx];
      PREPARE_MODEL((d->m_xor_literal_pending >> ctx) & 1, prepare_literal_model(d, true, ctx))
      DECODE_SYMBOL(rp_xor_literal_refill, sym)
      sym ^= match_byte;
    }
    base[out_pos] = u8(sym);
    prev2 = prev;
    prev = sym;
    ++out_pos;
    ++out_total;
    state = next_state_after_literal[state];
    if (!Direct && LZD_UNLIKELY(out_pos == size)) {
      HAND_OUT_WINDOW(rp_literal_flush, size)
      out_pos = 0;
    }
    goto lz_step;
  }

  len = 1;
  DECODE_BIT(rp_is_repeat, &d->m_repeat_flags[state], bit)
  if (bit == 0) {
    // A full match, or the end of the block, or a reset of the distances.
    model = &d->m_match_model;
    PREPARE_MODEL(d->m_models_pending & pending_match, prepare_model(d, pending_match))
    DECODE_SYMBOL(rp_main_refill, sym)
    if (sym < 2) {
      if (sym == 0) {
        cur.align_to_byte();
        goto block_loop;
      }
      rep0 = rep1 = rep2 = rep3 = 1;
      state = 0;
      goto lz_step;
    }
    len = ((sym - 2) & 7) + 2;
    slot = ((sym - 2) >> 3) + 1;
    if (len == 9) {
      ctx = pending_long_length << (state >= first_repeat_state);
      model = &d->m_long_length_models[state >= first_repeat_state];
      PREPARE_MODEL(d->m_models_pending & ctx, prepare_model(d, ctx))
      DECODE_SYMBOL(rp_long_length_refill, sym)
      len += sym;
      if (len == huge_long_length) {
        HUGE_LENGTH(rp_full_huge_prefix, rp_full_huge_value)
      }
    }
    extra = d->m_slot_extra_bits[slot];
    if (extra < 3) {
      GET_BITS(rp_distance_bits, extra, v)
      dist = d->m_slot_base[slot] + v;
    } else {
      dist = 0;
      if (extra > 4) {
        GET_BITS(rp_distance_high_bits, extra - 4, v)
        dist = v << 4;
      }
      model = &d->m_distance_low_model;
      PREPARE_MODEL(d->m_models_pending & pending_distance_low, prepare_model(d, pending_distance_low))
      DECODE_SYMBOL(rp_distance_low_refill, sym)
      dist = d->m_slot_base[slot] + dist + sym;
    }
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    rep0 = dist;
    state = state < first_repeat_state ? 7 : 10;
    goto copy_match_bytes;
  }

  DECODE_BIT(rp_is_repeat0, &d->m_repeat0_flags[state], bit)
  if (bit != 0) {
    DECODE_BIT(rp_single_repeat, &d->m_repeat0_single_flags[state], bit)
    if (bit != 0) {
      state = state < first_repeat_state ? 9 : 11;
      goto copy_match_bytes;
    }
    ctx = pending_repeat_length << (state >= first_repeat_state);
    model = &d->m_repeat_length_models[state >= first_repeat_state];
    PREPARE_MODEL(d->m_models_pending & ctx, prepare_model(d, ctx))
    DECODE_SYMBOL(rp_rep0_length_refill, sym)
    if (sym == huge_length_symbol) {
      HUGE_LENGTH(rp_rep0_huge_prefix, rp_rep0_huge_value)
    } else {
      len = sym + 2;
    }
    state = state < first_repeat_state ? 8 : 11;
    goto copy_match_bytes;
  }

  ctx = pending_repeat_length << (state >= first_repeat_state);
  model = &d->m_repeat_length_models[state >= first_repeat_state];
  PREPARE_MODEL(d->m_models_pending & ctx, prepare_model(d, ctx))
  DECODE_SYMBOL(rp_repn_length_refill, sym)
  if (sym == huge_length_symbol) {
    HUGE_LENGTH(rp_repn_huge_prefix, rp_repn_huge_value)
  } else {
    len = sym + 2;
  }
  DECODE_BIT(rp_is_repeat1, &d->m_repeat1_flags[state], bit)
  if (bit != 0) {
    v = rep1;
    rep1 = rep0;
    rep0 = v;
  } else {
    DECODE_BIT(rp_is_repeat2, &d->m_repeat2_flags[state], bit)
    if (bit != 0) {
      v = rep2;
    } else {
      v = rep3;
      rep3 = rep2;
    }
    rep2 = rep1;
    rep1 = rep0;
    rep0 = v;
  }
  state = state < first_repeat_state ? 8 : 11;

copy_match_bytes:
  if (Direct) {
    // Nothing wraps: the match must lie inside the buffer, behind and ahead.
    if (rep0 > out_pos || u64(out_pos) + len > size) FAIL_KEPT(rp_failed_match_range, decode_distance_invalid)
    copy_match(base + out_pos, base + out_pos - rep0, len);
  } else {
    if (u64(rep0) > out_total) FAIL_KEPT(rp_failed_distance, decode_distance_invalid)
    at = (out_pos - rep0) & mask;
    if ((out_pos > at ? out_pos : at) + len > mask) goto copy_across_window_end;
    if (at < out_pos)
      copy_match(base + out_pos, base + at, len);
    else
      std::memmove(base + out_pos, base + at, len);
  }
  if (len >= 2) prev2 = base[out_pos + len - 2];
  else prev2 = prev;
  prev = base[out_pos + len - 1];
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
      if (n >= 2) {
        prev2 = base[out_pos + n - 2];
      } else {
        prev2 = prev;
      }
      prev = base[out_pos + n - 1];
      out_pos += n;
      out_total += n;
      copy_src += n;
      len -= n;
      if (copy_src == base + size) copy_src = base;
      if (out_pos == size) {
        HAND_OUT_WINDOW(rp_copy_flush, size)
        out_pos = 0;
      }
    }
  }
  goto lz_step;

end_block:
  d->m_final_status = decode_finished;
  if (!Direct && out_pos != 0) {
    HAND_OUT_WINDOW(rp_end_flush, out_pos)
  }
  cur.align_to_byte();
  GET_BITS(rp_trailer_hi, 16, v)
  d->m_trailer_checksum = v << 16;
  GET_BITS(rp_trailer_lo, 16, v)
  d->m_trailer_checksum |= v;
  if (verify) {
    if (Direct && out_pos != 0) d->m_output_checksum = adler32_update(base, out_pos, d->m_output_checksum);
    if (d->m_trailer_checksum != d->m_output_checksum) d->m_final_status = decode_checksum_wrong;
  } else {
    d->m_output_checksum = d->m_trailer_checksum;
  }
  point = rp_finished;
  fail = decode_status(d->m_final_status);
  reported = Direct ? out_pos : 0;
  goto stop;

report_flush:
  // A full flush: direct output reports what its buffer holds since the last one.
  fail = decode_output_ready;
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
  fail = reported != 0 ? decode_output_ready : decode_output_waiting;
  goto stop;

need_input:
  // Final input never waits: a read that still cannot complete has used up
  // the zero bytes allowed past the end.
  if (cur.final) FAIL_KEPT(rp_failed_truncated, decode_stored_truncated)
  fail = decode_input_wanted;
  goto stop;

fail_kept:
  reported = 0;

stop:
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
  d->m_held_slot = slot;
  d->m_held_distance = dist;
  d->m_held_extra_bits = extra;
  d->m_held_match_byte = match_byte;
  d->m_held_copy_src = copy_src;
  *in_cell = reader_consumed(r);
  *out_cell = reported;
  return fail;

fail_passing:
  // Set-up, header and preset failures leave the resume point and the saved
  // values as they were, so a later call repeats the work from there.
  *in_cell = u64(cur.next - r->m_span_start);
  *out_cell = 0;
  return fail;
}

decode_status decoder_run_windowed(decoder_state* d) { return run_loop<false>(d); }
decode_status decoder_run_direct(decoder_state* d) { return run_loop<true>(d); }
