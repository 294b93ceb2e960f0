#pragma once
// The scanner's input: the bytes read from the file and not yet passed, seen as
// if they lay in a 2 MB buffer whose unread rest moves to its start once the
// cursor has passed its first 64 KB. That layout decides when a read is made and
// so how much input a decode call sees; it is kept as a window of input offsets.
// The bytes themselves lie in a larger buffer and move only when a read would
// not fit, so that a long plain stretch is not moved 32 times before it is used.
// Plain bytes stay where they are until the plain output takes them: the input
// lends them out, and keeps them through a move.
//
// Input offsets are 64-bit and count from the start of the file; a byte at
// offset o lies at pos + (o - pos_ofs) while it is buffered.
#include <cstddef>
#include <cstdio>

#include "lzd_compiler.h"
#include "lzd_types.h"

enum : u32 {
  scan_layout_size = 0x200000,  // the buffer the layout behaves like
  scan_read_size = 0x10000,     // each read asks for this many bytes
  scan_move_mark = 0x10000,     // the layout moves on to the cursor once the cursor is this far into it
  // Reads go on while the buffered end is at most this far into the layout, so
  // that a read always fits the layout.
  scan_fill_mark = scan_layout_size - scan_read_size,
  scan_lend_max = 0x10000,      // at most this many plain bytes are lent at once
  // Room beyond what one read on top of the most that is kept needs: the bytes
  // move once the cursor has gone this far on since the last move.
  scan_move_slack = 0xB0000,
  // The physical buffer. A move keeps the lent bytes and the unread rest, which
  // before a read holds at most scan_fill_mark bytes; a read then fits behind them.
  scan_room = scan_lend_max + scan_fill_mark + scan_read_size + scan_move_slack,
};
static_assert(scan_fill_mark + scan_read_size == scan_layout_size, "a read always fits the layout");
static_assert(scan_move_mark <= scan_fill_mark, "the cursor moves the layout before it reaches the fill mark");
static_assert(scan_room == 0x2C0000, "2.75 MB in all");

struct scan_input {
  alignas(4096) u8 buf[scan_room];
  FILE* file;
  u8* pos;         // the cursor: the next byte to screen, decode or emit
  u8* end;         // one past the last buffered byte
  u64 pos_ofs;     // input offset of pos
  u64 layout_ofs;  // input offset of the start of the 2 MB layout
  std::size_t lent;  // plain bytes right before pos that the plain output has not taken yet
  bool eof;          // a read has returned no byte
};

enum class input_status { ok, read_failed };

// Before the first upkeep: nothing buffered, the cursor at offset 0.
void input_init(scan_input* in, FILE* file);

// Bytes buffered from the cursor on.
inline std::size_t input_ahead(const scan_input* in) { return static_cast<std::size_t>(in->end - in->pos); }

// The reads and the move of input_upkeep, when one is due.
input_status input_refill(scan_input* in);

// Moves the layout on to the cursor once the cursor has passed its first 64 KB,
// then reads on until the layout is nearly full or the file ends. A read that
// returns no byte because of an error is read_failed, not the end. Called every
// turn of the scan: what most turns find, nothing to do, is decided here.
inline input_status input_upkeep(scan_input* in) {
  if (in->pos_ofs - in->layout_ofs >= scan_move_mark) in->layout_ofs = in->pos_ofs;
  if (in->eof || in->pos_ofs + input_ahead(in) - in->layout_ofs > scan_fill_mark) return input_status::ok;
  return input_refill(in);
}

// How many positions after the cursor's can pass before the next upkeep must
// move the layout: a batch of positions screened at once stops there, so that
// the layout moves where a cursor moving one byte a turn would move it.
inline std::size_t input_before_move(const scan_input* in) {
  return static_cast<std::size_t>(in->layout_ofs + scan_move_mark - in->pos_ofs) - 1;
}

// The cursor passes n bytes that a stream consumed. Lent bytes must have been
// taken first: they are the bytes right before the cursor.
inline void input_skip(scan_input* in, std::size_t n) {
  LZD_ASSERT(in->lent == 0 && n <= input_ahead(in));
  in->pos += n;
  in->pos_ofs += n;
}

// The cursor passes n plain bytes, which stay lent to the plain output; it may
// lend at most scan_lend_max in all.
inline void input_lend(scan_input* in, std::size_t n) {
  LZD_ASSERT(n <= input_ahead(in) && n <= scan_lend_max - in->lent);
  in->lent += n;
  in->pos += n;
  in->pos_ofs += n;
}

// The lent bytes, in input order, up to the cursor.
inline const u8* input_lent_bytes(const scan_input* in) { return in->pos - in->lent; }

// The plain output has taken (copied or written) every lent byte.
inline void input_lent_taken(scan_input* in) { in->lent = 0; }
