#include "scan_input.h"

#include <cstring>

#include "lzd_compiler.h"

void input_init(scan_input* in, FILE* file) {
  in->file = file;
  in->pos = in->end = in->buf;
  in->pos_ofs = 0;
  in->layout_ofs = 0;
  in->lent = 0;
  in->eof = false;
}

// Moves the lent bytes and the unread rest to the start of the buffer.
static void make_room(scan_input* in) {
  u8* keep = in->pos - in->lent;
  std::size_t shift = static_cast<std::size_t>(keep - in->buf);
  std::memmove(in->buf, keep, static_cast<std::size_t>(in->end - keep));
  in->pos -= shift;
  in->end -= shift;
}

input_status input_refill(scan_input* in) {
  LZD_ASSERT(in->buf + in->lent <= in->pos && in->pos <= in->end && in->end <= in->buf + scan_room);
  LZD_ASSERT(in->lent <= scan_lend_max && in->pos_ofs - in->layout_ofs < scan_move_mark);
  while (!in->eof && in->pos_ofs + input_ahead(in) - in->layout_ofs <= scan_fill_mark) {
    if (in->end + scan_read_size > in->buf + scan_room) {
      make_room(in);
      // What a move keeps: lent bytes and at most scan_fill_mark unread ones.
      LZD_ASSERT(in->end + scan_read_size <= in->buf + scan_room);
    }
    std::size_t n = std::fread(in->end, 1, scan_read_size, in->file);
    if (n == 0) {
      // An error is not the end of the input: the scan would stop early unnoticed.
      if (std::ferror(in->file)) return input_status::read_failed;
      in->eof = true;
    }
    in->end += n;
  }
  // Never more buffered than the layout would hold.
  LZD_ASSERT(in->pos_ofs + input_ahead(in) - in->layout_ofs <= scan_layout_size);
  return input_status::ok;
}
