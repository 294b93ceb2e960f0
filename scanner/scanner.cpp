#include "scanner.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "close_output.h"
#include "entropy_screen.h"
#include "lzd_compiler.h"
#include "lzd_early_reject.h"
#include "output_file.h"
#include "raw_name.h"
#include "same_file.h"
#include "scan_args.h"
#include "scan_input.h"

enum : u32 {
  scan_sink_size = 0x40000,
  // The plain output borrows at most one full buffer of plain bytes from the input.
  outbuf_size = scan_lend_max,
};
static_assert(outbuf_size == 0x10000, "plain bytes reach the plain file in writes of 64 KB");

// A file that no output of the scan may be: creating the output would empty it,
// or two streams of bytes would be written into one file. Standard output is
// one of them when it is a regular file, the report going into it.
struct scan_file {
  file_id id;
  const char* what;  // as a message names it, with `name` after it
  const char* name;
};
enum scan_file_role { file_input, file_report, file_plain, file_list, scan_file_count };

// Everything the scan keeps between turns.
struct scan_state {
  u32 blk_minsize[4];
  u32 plain_stretch_max;
  coro_routine routine;
  bool reject_hopeless;  // positions whose trial could decode nothing are rejected without one
  const char* input_name;
  const char* plain_name;
  const char* list_name;
  FILE* input;
  FILE* plain_file;
  FILE* length_list;
  FILE* stream_file;  // open while an accepted stream is being followed
  u64 stream_beg;     // input offset where the stream in progress began
  u32 plain_count;    // plain bytes since the last stream: its length entry
  // The buffered plain output is the bytes copied here and then the bytes the
  // input still lends (right before its cursor): written from the input when
  // nothing was copied, copied here when the cursor is about to jump over a stream.
  u8* outbuf_pos;
  raw_namer names;
  scan_file files[scan_file_count];  // no stream file may be created over these
  bool report_failed;                // a write of the report failed; the scan goes on without it
};

static scan_state S;
static coro_ctx scan_ctx;
static blk_info scan_blk;
static ent_window scan_ent;
static scan_input scan_in;
alignas(4096) static u8 scan_sink[scan_sink_size];  // decoded bytes are never looked at
alignas(4096) static u8 outbuf[outbuf_size];        // plain bytes on their way to the plain file

// One line on standard error; the caller then ends the scan with scan_abort.
static bool scan_error(const char* action, const char* name) {
  int err = errno;
  std::fprintf(stderr, "streamscan: %s %s: %s\n", action, name, std::strerror(err));
  return false;
}

static std::size_t outbuf_fill() { return static_cast<std::size_t>(S.outbuf_pos - outbuf) + scan_in.lent; }

// The lent plain bytes join the copied ones.
static void outbuf_stage() {
  std::memcpy(S.outbuf_pos, input_lent_bytes(&scan_in), scan_in.lent);
  S.outbuf_pos += scan_in.lent;
  input_lent_taken(&scan_in);
}

// One write of everything buffered, as one 64 KB buffer would make it; straight
// from the input when no byte of it was copied.
static bool outbuf_flush() {
  std::size_t n = outbuf_fill();
  const u8* src = outbuf;
  if (S.outbuf_pos == outbuf)
    src = input_lent_bytes(&scan_in);
  else
    outbuf_stage();
  S.outbuf_pos = outbuf;
  input_lent_taken(&scan_in);
  if (n && std::fwrite(src, 1, n, S.plain_file) != n)
    return scan_error("cannot write to", S.plain_name);
  return true;
}

static bool write_length_entry(u32 count) {
  u8 entry[4] = {static_cast<u8>(count), static_cast<u8>(count >> 8), static_cast<u8>(count >> 16),
                 static_cast<u8>(count >> 24)};
  if (std::fwrite(entry, 1, 4, S.length_list) != 4)
    return scan_error("cannot write to", S.list_name);
  return true;
}

static bool close_file(FILE** f, const char* name) {
  FILE* file = *f;
  *f = nullptr;
  if (!file) return true;
  // A write that failed before was reported then; the close adds no second line.
  bool failed_before = std::ferror(file) != 0;
  if (!close_output(file) && !failed_before) return scan_error("cannot write to", name);
  return !failed_before;
}

// The report is only a report: once a write of it fails (its reader has gone,
// say), the scan goes on without it, so that every file still comes out whole,
// and ends with exit code 3.
static LZD_PRINTF_LIKE(1, 2) void report_line(const char* format, ...) {
  if (S.report_failed) return;
  va_list args;
  va_start(args, format);
  int n = std::vprintf(format, args);
  va_end(args);
  if (n < 0 || std::ferror(stdout)) {
    S.report_failed = true;
    scan_error("cannot write", "the report");
  }
}

// The first of the scan's files, up to `count`, that the identity is; null for none.
static const scan_file* scan_file_of(const file_id& id, int count) {
  for (int k = 0; k < count; ++k)
    if (same_regular_file(id, S.files[k].id)) return &S.files[k];
  return nullptr;
}

// A stream file must be none of the scan's files. The name is looked at first,
// so that an input without write permission is named as such; the file once
// open, before it is emptied, for what its name cannot tell (a link).
static FILE* create_stream_file(const char* name) {
  file_id id;
  const scan_file* taken =
      file_id_of_name(name, &id) == file_lookup::present ? scan_file_of(id, scan_file_count) : nullptr;
  FILE* f = nullptr;
  if (!taken) {
    f = open_output_kept(name);
    if (!f) {
      scan_error("cannot create", name);
      return nullptr;
    }
    taken = scan_file_of(file_id_of_open(f), scan_file_count);
  }
  if (taken) {
    if (f) std::fclose(f);
    std::fprintf(stderr, "streamscan: cannot create %s: it is %s%s\n", name, taken->what, taken->name);
    return nullptr;
  }
  if (!empty_output(f)) {
    scan_error("cannot create", name);
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// After a failure: whatever the scan has decided so far still reaches the files,
// the stream in progress with its length entry, the plain bytes with a flush.
static int scan_abort() {
  if (S.stream_file) {
    write_length_entry(S.plain_count);
    close_file(&S.stream_file, S.names.raw_name);
  }
  if (S.plain_file) {
    outbuf_flush();
    close_file(&S.plain_file, S.plain_name);
  }
  close_file(&S.length_list, S.list_name);
  if (S.input) std::fclose(S.input);
  S.input = nullptr;
  std::fflush(stdout);
  return scan_exit_failed;
}

// A length entry counts at most plain_stretch_max bytes; a longer plain stretch
// is cut there by an empty stream file.
static bool close_plain_stretch() {
  if (!write_length_entry(S.plain_count)) return false;
  S.plain_count = 0;
  const char* name = raw_name_next(&S.names);
  FILE* f = create_stream_file(name);
  if (!f) return false;
  return close_file(&f, name);
}

// The n bytes at the cursor become plain bytes. They stay where they are, lent;
// the buffer is flushed when it is full and a further byte comes, as a 64 KB
// buffer of copies would be.
static LZD_NOINLINE bool emit_plain_flushing(std::size_t n) {
  while (n) {
    if (outbuf_fill() == outbuf_size && !outbuf_flush()) return false;
    std::size_t room = outbuf_size - outbuf_fill();
    std::size_t m = n < room ? n : room;
    input_lend(&scan_in, m);
    n -= m;
  }
  return true;
}

static LZD_INLINE bool emit_plain(std::size_t n) {
  LZD_ASSERT(n <= S.plain_stretch_max - S.plain_count);
  S.plain_count += static_cast<u32>(n);
  // Mostly the bytes fit behind those buffered, and no flush is due.
  if (LZD_LIKELY(outbuf_fill() + n <= outbuf_size))
    input_lend(&scan_in, n);
  else if (!emit_plain_flushing(n))
    return false;
  if (S.plain_count == S.plain_stretch_max) return close_plain_stretch();
  return true;
}

static bool end_stream() {
  if (!write_length_entry(S.plain_count)) return false;
  S.plain_count = 0;
  if (!close_file(&S.stream_file, S.names.raw_name)) return false;
  // A stream that took no byte would be accepted again at the same place, forever.
  if (scan_in.pos_ofs == S.stream_beg && input_ahead(&scan_in) > 0) return emit_plain(1);
  return true;
}

enum scan_step { step_plain, step_trial, step_failed };

// From position n after the cursor's, which passed the screen and is hopeless
// (or whose trial was rejected), on through the positions up to `last` while
// they pass and are hopeless too: one slide of the window each, the sum in a
// register, the verdict inline. Returns the first position that fails the
// screen (passed false) or that the verdict leaves open (passed true), its
// window screened; or last + 1 when all are hopeless. Every position up to
// last has a full window and enough bytes for the verdict.
static LZD_NOINLINE std::size_t pass_hopeless(const u8* p, std::size_t avail, std::size_t n, std::size_t last,
                                              u32 threshold, bool* passed) {
  ent_window* w = &scan_ent;
  const u32 slot = w->win_pos - static_cast<u32>(n + 1);  // the ring slot of position m is slot + m
  u32 sum = w->ent_sum;
  const u8* enter = p + ent_window_size - 1;  // enter[m]: the byte that enters for position m
  const u32 window_log2 = scan_ctx.dict_log2;
  const u32 floor = ent_pass_floor(threshold);
  std::size_t m = n;
  bool pass = true, open = false;
  while (m < last) {
    ++m;
    sum = ent_slide(w, slot + static_cast<u32>(m), sum, enter[m], p[m - 1]);
    if (sum < floor) {
      pass = false;
      break;
    }
    if (!decoder_start_hopeless_enough(p + m, avail - m, window_log2)) {
      open = true;
      break;
    }
  }
  ent_settle(w, scan_in.pos_ofs + m, m - n, sum);
  *passed = pass;
  return pass && !open ? last + 1 : m;
}

// Screens the position `from` after the cursor's and goes on through the
// following positions that have a full window and need no buffer upkeep, up to
// the first that passes the screen and is not hopeless: a trial. The positions
// before it become plain bytes: the cursor's when `from` is 1 (its trial was
// rejected), those that fail the screen, and those that pass it but whose trial
// the early verdict tells could decode nothing.
static inline scan_step screen_positions(std::size_t from) {
  const u8* p = scan_in.pos;
  const std::size_t avail = input_ahead(&scan_in);
  const u32 threshold = S.blk_minsize[3];
  // How many positions after the cursor's the batch may screen.
  std::size_t more = 0;
  if (avail > ent_window_size) {
    more = avail - ent_window_size;
    std::size_t before_move = input_before_move(&scan_in);
    if (more > before_move) more = before_move;
    std::size_t room = S.plain_stretch_max - S.plain_count - 1;
    if (more > room) more = room;
  }
  // A position beyond the batch takes a turn of its own, upkeep first.
  if (from > more) return emit_plain(from) ? step_plain : step_failed;
  std::size_t n = from;  // the position at hand, from the cursor's
  // A rejected trial leaves the window of its position as a hopeless one does:
  // where the verdict is used, the next position is a slide.
  bool slide = from != 0 && S.reject_hopeless;
  if (slide) n = 0;
  bool pass = slide || ent_screen(&scan_ent, scan_in.pos_ofs + n, p + n, avail - n, threshold);
  for (;;) {
    if (!slide) {
      if (!pass) {
        std::size_t failed = ent_run(&scan_ent, scan_in.pos_ofs + n + 1, p + n + ent_window_size, more - n, threshold);
        if (failed == more - n) return emit_plain(more + 1) ? step_plain : step_failed;
        n += 1 + failed;
      }
      // Where the trial could only fail or decode nothing, the position goes as
      // a rejected trial's does, without the trial. That changes nothing a later
      // trial sees: the arena is never cleared, but the only window byte a trial
      // can read before writing it is the window's last (the byte before offset
      // 0), and a trial left out would have written at most its first few bytes.
      if (!S.reject_hopeless || !decoder_start_hopeless(p + n, avail - n, scan_ctx.dict_log2))
        return emit_plain(n) ? step_trial : step_failed;
    }
    slide = false;
    n = pass_hopeless(p, avail, n, more, threshold, &pass);
    if (n > more) return emit_plain(more + 1) ? step_plain : step_failed;
    if (pass) return emit_plain(n) ? step_trial : step_failed;
  }
}

// What a decode call's result means for the scan, but for a rejected trial.
static bool after_call(coro_code code, bool input_final) {
  if (!S.stream_file) {
    LZD_ASSERT(code != coro_failed && scan_blk.size >= S.blk_minsize[scan_blk.type]);
    // The cursor is about to jump over the stream's bytes.
    outbuf_stage();
    report_line("beg=%08X last=%i type=%i size=%i unplen=%i\n", static_cast<u32>(scan_in.pos_ofs),
                scan_blk.last, scan_blk.type, static_cast<int>(scan_blk.size),
                static_cast<int>(scan_ctx.unplen));
    S.stream_file = create_stream_file(raw_name_next(&S.names));
    if (!S.stream_file) return false;
    S.stream_beg = scan_in.pos_ofs;
  } else if (code == coro_failed) {
    // The failing call's bytes are neither written nor skipped: they are screened again.
    return end_stream();
  }
  LZD_ASSERT(scan_ctx.inpos >= scan_in.pos && scan_ctx.inpos <= scan_in.end);
  std::size_t len = static_cast<std::size_t>(scan_ctx.inpos - scan_in.pos);
  if (len && std::fwrite(scan_in.pos, 1, len, S.stream_file) != len)
    return scan_error("cannot write to", S.names.raw_name);
  input_skip(&scan_in, len);
  switch (code) {
    case coro_done:
      report_line("end=%08X bufbeg=%08X bufend=%08X\n", static_cast<u32>(scan_in.pos_ofs),
                  scan_ctx.bufbeg, 0u);
      return end_stream();
    case coro_need_input:
      // Only the end of the input ends a stream here; in mid-file the run goes on
      // with the input that the next turn reads.
      return input_final ? end_stream() : true;
    default:
      return true;
  }
}

static int scan_finish() {
  // A stream still in progress was cut off by the end of the input.
  if (S.stream_file && !end_stream()) return scan_abort();
  if (!outbuf_flush() || !close_file(&S.plain_file, S.plain_name) ||
      !close_file(&S.length_list, S.list_name))
    return scan_abort();
  std::fclose(S.input);
  S.input = nullptr;
  if (!S.report_failed && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    scan_error("cannot write", "the report");
    return scan_exit_failed;
  }
  return S.report_failed ? scan_exit_failed : scan_exit_ok;
}

// The main loop. coro_call is made from this one place, so that every call of a
// run finds the stack at the same depth.
static LZD_NOINLINE int scan_loop() {
  // 1 after a rejected trial: the cursor's byte is plain, and the screen goes
  // on from the next position without a turn of its own where it can.
  std::size_t from = 0;
  for (;;) {
    if (from == 0) {
      if (input_upkeep(&scan_in) != input_status::ok) {
        scan_error("cannot read", S.input_name);
        return scan_abort();
      }
      if (input_ahead(&scan_in) == 0) return scan_finish();
    }
    if (!S.stream_file) {
      scan_step step = screen_positions(from);
      from = 0;
      if (step == step_plain) continue;
      if (step == step_failed) return scan_abort();
      // A fresh run with a new decoder in the emptied arena.
      coro_fresh_run(&scan_ctx);
      scan_ctx.bufbeg = 0;
      scan_ctx.unplen = 0;
    }
    bool input_final = scan_in.eof;
    scan_ctx.inbeg = scan_in.buf;
    scan_ctx.inpos = scan_in.pos;
    scan_ctx.inend = scan_in.end;
    scan_ctx.outbeg = scan_sink;
    scan_ctx.outpos = scan_sink;
    scan_ctx.outend = scan_sink + scan_sink_size;
    scan_ctx.blk_cur = &scan_blk;
    coro_code code = coro_call(&scan_ctx, S.routine);
    if (code > coro_failed) code = coro_failed;
    scan_ctx.unplen = static_cast<u32>(scan_ctx.out_total);
    scan_blk.last = 0;
    scan_blk.type = 1;
    scan_blk.size = scan_ctx.unplen;
    if (!S.stream_file && (code == coro_failed || scan_blk.size < S.blk_minsize[scan_blk.type])) {
      from = 1;
      continue;
    }
    if (!after_call(code, input_final)) return scan_abort();
  }
}

static int scan_usage_exit() {
  if (S.input) std::fclose(S.input);
  if (S.plain_file) std::fclose(S.plain_file);
  if (S.length_list) std::fclose(S.length_list);
  S.input = S.plain_file = S.length_list = nullptr;
  return scan_exit_usage;
}

static int same_file_exit(const scan_file& a, const scan_file& b) {
  std::fprintf(stderr, "streamscan: %s%s is %s%s\n", a.what, a.name, b.what, b.name);
  return scan_usage_exit();
}

// Creating an output empties it: it must be neither the input, nor standard
// output when the report goes into a file, nor the other output. The names
// are compared first, so that in the cases they tell nothing is created (and
// an input without write permission is named rather than failing to open);
// then each output, once open and before it is emptied, by what it is, for the
// cases only its opening tells (a link that the other output's creation makes
// resolve). Returns 0, or the exit code.
static int open_scan_files() {
  scan_file* files = S.files;
  S.input = std::fopen(files[file_input].name, "rb");
  if (!S.input) return scan_usage_exit();
  files[file_input].id = file_id_of_open(S.input);
  files[file_report].id = file_id_of_open(stdout);
  if (same_regular_file(files[file_report].id, files[file_input].id))
    return same_file_exit(files[file_report], files[file_input]);
  for (scan_file_role role : {file_plain, file_list}) {
    if (name_reaches_open_file(files[role].name, S.input)) return same_file_exit(files[role], files[file_input]);
    if (name_reaches_open_file(files[role].name, stdout)) return same_file_exit(files[role], files[file_report]);
  }
  if (names_same_file(files[file_list].name, files[file_plain].name))
    return same_file_exit(files[file_list], files[file_plain]);

  S.plain_file = open_output_kept(files[file_plain].name);
  if (!S.plain_file) return scan_usage_exit();
  files[file_plain].id = file_id_of_open(S.plain_file);
  if (const scan_file* taken = scan_file_of(files[file_plain].id, file_plain))
    return same_file_exit(files[file_plain], *taken);
  S.length_list = open_output_kept(files[file_list].name);
  if (!S.length_list) {
    // The plain file, opened before a length list that cannot be, remains, empty.
    empty_output(S.plain_file);
    return scan_usage_exit();
  }
  files[file_list].id = file_id_of_open(S.length_list);
  if (const scan_file* taken = scan_file_of(files[file_list].id, file_list))
    return same_file_exit(files[file_list], *taken);
  if (!empty_output(S.plain_file) || !empty_output(S.length_list)) return scan_usage_exit();
  return 0;
}

int scanner_main(int argc, char** argv, u32 dict_log2, coro_routine routine, u32 plain_stretch_max) {
  if (argc < 4) return scan_exit_usage;
  S = scan_state{};
  // The prefix must leave room for the stream part; checked before any file is touched.
  if (!raw_name_init(&S.names, argc >= 5 ? argv[4] : nullptr)) return scan_exit_usage;

  ent_build_table(&scan_ent);
  if (!arena_setup(&scan_ctx, dict_log2)) {
    std::fprintf(stderr, "streamscan: cannot allocate the decoder arena of %llu bytes\n",
                 static_cast<unsigned long long>(arena_size(dict_log2)));
    return scan_exit_failed;
  }

  S.input_name = argv[1];
  S.plain_name = argv[2];
  S.list_name = argv[3];
  S.files[file_input] = {{}, "the input ", S.input_name};
  S.files[file_report] = {{}, "standard output", ""};
  S.files[file_plain] = {{}, "the plain file ", S.plain_name};
  S.files[file_list] = {{}, "the length list ", S.list_name};
  if (int code = open_scan_files()) return code;

  S.blk_minsize[0] = 99999;
  S.blk_minsize[1] = 4096;
  S.blk_minsize[2] = 10;
  S.blk_minsize[3] = 0x78000;
  for (int i = 0; i < 3 && 5 + i < argc; ++i) S.blk_minsize[i] = parse_size_arg(argv[5 + i]);
  if (argc > 8) S.blk_minsize[3] = parse_entropy_arg(argv[8]);
  report_line("blk_minsize[] = { %i, %i, %i, %.3lf }\n", static_cast<i32>(S.blk_minsize[0]),
              static_cast<i32>(S.blk_minsize[1]), static_cast<i32>(S.blk_minsize[2]),
              S.blk_minsize[3] / 65536.0);

  S.routine = routine;
  // Only while a trial that decodes nothing cannot be accepted (one that fails
  // never is), and only for the decoder and the windows the verdict reads for:
  // a stand-in routine runs every trial.
  S.reject_hopeless = routine == decode_task && S.blk_minsize[1] >= 1 && early_window_opens(dict_log2);
  S.plain_stretch_max = plain_stretch_max ? plain_stretch_max : 1;
  S.outbuf_pos = outbuf;
  input_init(&scan_in, S.input);
  return scan_loop();
}
