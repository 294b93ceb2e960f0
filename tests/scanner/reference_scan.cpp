/*
 * Sorts an in-memory input into plain bytes, stream files and a length list, one position at a
 * time. Each turn of run() refills the buffer, screens the position if no stream is open, makes
 * one decode call and lets after_call() file the bytes it consumed. Throughout, scan_ofs is the
 * input offset of ref_buf[pos]. Buffers, context and block record are static, so only one scan can
 * run at a time.
 */
#include "reference_scan.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "scanner.h"

namespace {

// floor(65536 * log2 k), from the floating-point logarithm.
struct fixed_logs {
  u32 v[65];
  fixed_logs() {
    v[0] = v[1] = 0;
    for (u32 k = 2; k <= 64; ++k) v[k] = static_cast<u32>(std::floor(65536.0 * std::log2(double(k))));
  }
};

// A read starts with end at 0x1F0000 at most and adds up to 0x10000 bytes, so it just fits in the
// 0x200000 of the buffer.
enum : u32 {
  ref_buf_size = 0x200000,
  ref_read_size = 0x10000,
  ref_move_mark = 0x10000,
  ref_fill_mark = 0x1F0000,
  ref_sink_size = 0x40000,
  ref_outbuf_size = 0x10000,
};

u8 ref_buf[ref_buf_size];
u8 ref_sink[ref_sink_size];
u8 ref_outbuf[ref_outbuf_size];
coro_ctx ref_ctx;
blk_info ref_blk;

struct reference_scanner {
  const bytes& input;
  const reference_settings& s;
  scan_outputs out;
  std::size_t read_ofs = 0;
  std::size_t pos = 0, end = 0;
  bool eof = false;
  u64 scan_ofs = 0, stream_beg = 0;
  u32 plain_count = 0;
  u32 raw_index = 0;
  // Points into out.streams, which may reallocate when a file is added; that happens only while no
  // stream is open.
  bytes* stream = nullptr;
  std::size_t outbuf_n = 0;

  reference_scanner(const bytes& in, const reference_settings& settings) : input(in), s(settings) {}


  void outbuf_flush() {
    out.plain.insert(out.plain.end(), ref_outbuf, ref_outbuf + outbuf_n);
    outbuf_n = 0;
  }

  void entry(u32 count) {
    for (int i = 0; i < 4; ++i) out.list.push_back(static_cast<u8>(count >> (8 * i)));
  }

  bytes* new_stream_file() {
    raw_index += 1;
    out.streams.emplace_back();
    return &out.streams.back();
  }

  void emit_plain_byte() {
    if (outbuf_n == ref_outbuf_size) outbuf_flush();
    ref_outbuf[outbuf_n++] = ref_buf[pos];
    pos += 1;
    scan_ofs += 1;
    plain_count += 1;
    // At the limit an empty stream file goes with the entry, so that entry k still pairs with
    // stream file k.
    if (plain_count == s.plain_stretch_max) {
      entry(plain_count);
      plain_count = 0;
      new_stream_file();
    }
  }

  void end_stream() {
    entry(plain_count);
    plain_count = 0;
    stream = nullptr;
    // A stream that consumed nothing would be tried again at the same position for ever, so one
    // byte goes out as plain.
    if (scan_ofs == stream_beg && pos < end) emit_plain_byte();
  }

  void upkeep() {
    if (pos >= ref_move_mark) {
      std::memmove(ref_buf, ref_buf + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    if (eof) return;
    while (end <= ref_fill_mark) {
      std::size_t n = input.size() - read_ofs;
      if (n > ref_read_size) n = ref_read_size;
      if (n == 0) {
        eof = true;
        break;
      }
      std::memcpy(ref_buf + end, input.data() + read_ofs, n);
      read_ofs += n;
      end += n;
    }
  }

  void after_call(coro_code code, bool input_final) {
    if (!stream) {
      // The first call decides: with type 1 and the default minimum of 4096, 4095 decoded bytes
      // are rejected and 4096 open a stream.
      if (code == coro_failed || ref_blk.size < s.blk_minsize[ref_blk.type]) {
        emit_plain_byte();
        return;
      }
      char text[96];
      std::snprintf(text, sizeof text, "beg=%08X last=%i type=%i size=%i unplen=%i\n", static_cast<u32>(scan_ofs),
                    ref_blk.last, ref_blk.type, static_cast<int>(ref_blk.size), static_cast<int>(ref_ctx.unplen));
      out.report += text;
      stream = new_stream_file();
      stream_beg = scan_ofs;
    } else if (code == coro_failed) {
      // The failed call's bytes are not stored and pos stays put, so scanning resumes at the first
      // of them.
      end_stream();
      return;
    }
    std::size_t len = static_cast<std::size_t>(ref_ctx.inpos - (ref_buf + pos));
    stream->insert(stream->end(), ref_buf + pos, ref_buf + pos + len);
    pos += len;
    scan_ofs += len;
    if (code == coro_done) {
      char text[64];
      std::snprintf(text, sizeof text, "end=%08X bufbeg=%08X bufend=%08X\n", static_cast<u32>(scan_ofs),
                    ref_ctx.bufbeg, 0u);
      out.report += text;
      end_stream();
    } else if (code == coro_need_input && input_final) {
      end_stream();
    }
  }

  // coro_call is made from this one frame.
  void run() {
    char text[96];
    std::snprintf(text, sizeof text, "blk_minsize[] = { %i, %i, %i, %.3lf }\n", static_cast<i32>(s.blk_minsize[0]),
                  static_cast<i32>(s.blk_minsize[1]), static_cast<i32>(s.blk_minsize[2]), s.blk_minsize[3] / 65536.0);
    out.report += text;
    for (;;) {
      upkeep();
      if (pos == end) break;
      if (!stream) {
        if (!reference_screen(ref_buf + pos, end - pos, s.blk_minsize[3])) {
          emit_plain_byte();
          continue;
        }
        coro_fresh_run(&ref_ctx);
        ref_ctx.bufbeg = 0;
        ref_ctx.unplen = 0;
      }
      bool input_final = eof;
      // Set anew for every call, since upkeep() may have moved the bytes; the sink is overwritten
      // each time, as only the decoded total matters.
      ref_ctx.inbeg = ref_buf;
      ref_ctx.inpos = ref_buf + pos;
      ref_ctx.inend = ref_buf + end;
      ref_ctx.outbeg = ref_ctx.outpos = ref_sink;
      ref_ctx.outend = ref_sink + ref_sink_size;
      ref_ctx.blk_cur = &ref_blk;
      coro_code code = coro_call(&ref_ctx, s.routine);
      if (code > coro_failed) code = coro_failed;
      ref_ctx.unplen = static_cast<u32>(ref_ctx.out_total);
      ref_blk.last = 0;
      ref_blk.type = 1;
      ref_blk.size = ref_ctx.unplen;
      after_call(code, input_final);
    }
    // Still open if the last call used up the input but asked for output room.
    if (stream) end_stream();
    outbuf_flush();
  }
};

}  // namespace

u32 reference_sum(const u8* p, std::size_t avail) {
  static const fixed_logs logs;
  std::size_t n = avail < 64 ? avail : 64;
  u32 counts[256] = {};
  // log2(c!) of a value is the sum of log2 k over the k-th occurrence of it.
  u32 sum = 0x2000000;
  for (std::size_t i = n; i < 64; ++i) sum -= logs.v[++counts[i]];  // the start values that are left
  // A lone last byte 5 repeats start value 5, costing 0x10000: 0x1FF0000 is left, a score of
  // 0x7FC00.
  for (std::size_t i = 0; i < n; ++i) sum -= logs.v[++counts[p[i]]];
  return sum;
}

bool reference_screen(const u8* p, std::size_t avail, u32 threshold) {
  return (reference_sum(p, avail) >> 6) >= threshold;
}

scan_outputs reference_scan(const bytes& input, const reference_settings& settings) {
  // One arena, of the largest size the tests use, for the whole test process.
  static const bool arena_ready = arena_setup(&ref_ctx, reference_max_dict_log2);
  if (!arena_ready || settings.dict_log2 > reference_max_dict_log2) return {};
  ref_ctx.dict_log2 = settings.dict_log2;
  reference_scanner r(input, settings);
  r.run();
  // r.out is a member, so a plain return would copy it.
  return std::move(r.out);
}
