// The stream unpacker: decodes one stream file through the resumable decode
// call, with one 64 KB input span and one 64 KB output span.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "close_output.h"
#include "lzd_compiler.h"
#include "lzd_coro.h"
#include "same_file.h"
#include "std_streams.h"

#ifndef STREAM_DICT_LOG2
#error "STREAM_DICT_LOG2 must be set for each build"
#endif

namespace {

enum unpack_exit : int {
  unpack_ok = 0,
  unpack_usage = 1,
  unpack_input_unopened = 2,
  unpack_output_unopened = 3,
  unpack_stream_failed = 4,
  unpack_io_failed = 5,
};

coro_ctx unp_ctx;
u8 unp_inbuf[65536];
u8 unp_outbuf[65536];

int fail_io(const char* what, const char* path) {
  std::fprintf(stderr, "streamunpack: %s %s: %s\n", what, path, std::strerror(errno));
  return unpack_io_failed;
}

// Closes the output and reports a failure to get its bytes onto the disk.
int finish(FILE* in, FILE* out, const char* out_path, int code) {
  std::fclose(in);
  if (!close_output(out) && code != unpack_io_failed) return fail_io("cannot write", out_path);
  return code;
}

// Every coro_call of a run is made from this one frame, at the same stack depth.
LZD_NOINLINE int unpack(int argc, char** argv) {
  if (argc < 4) return unpack_usage;
  char mode = argv[1][0];
  const char* in_path = argv[2];
  const char* out_path = argv[3];
  FILE* in = std::fopen(in_path, "rb");
  if (!in) return unpack_input_unopened;
  // Opening the output empties it: it must not be the input under another name.
  if (name_reaches_open_file(out_path, in)) {
    std::fprintf(stderr, "streamunpack: the output %s is the input %s\n", out_path, in_path);
    std::fclose(in);
    return unpack_output_unopened;
  }
  FILE* out = std::fopen(out_path, "wb");
  if (!out) {
    std::fclose(in);
    return unpack_output_unopened;
  }
  if (mode != 'd') return finish(in, out, out_path, unpack_ok);

  coro_ctx* ctx = &unp_ctx;
  if (!arena_setup(ctx, STREAM_DICT_LOG2)) {
    std::fputs("streamunpack: cannot allocate the decoder's memory\n", stderr);
    return finish(in, out, out_path, unpack_io_failed);
  }
  coro_fresh_run(ctx);
  ctx->inpos = ctx->inbeg = ctx->inend = nullptr;
  ctx->outpos = ctx->outbeg = unp_outbuf;
  ctx->outend = unp_outbuf + sizeof unp_outbuf;

  u64 written = 0;  // every byte the decoder has handed out
  coro_code code = coro_call(ctx, decode_task);
  for (;;) {
    if (code == coro_need_input) {
      std::size_t n = std::fread(unp_inbuf, 1, sizeof unp_inbuf, in);
      // A failed read is not the end of the input: stopping there would pass a
      // truncated stream off as the whole one.
      if (n == 0 && std::ferror(in)) return finish(in, out, out_path, fail_io("cannot read", in_path));
      ctx->inpos = ctx->inbeg = unp_inbuf;
      ctx->inend = unp_inbuf + n;
      code = coro_call(ctx, decode_task);
      continue;
    }
    std::size_t produced = static_cast<std::size_t>(ctx->outpos - ctx->outbeg);
    if (produced && std::fwrite(ctx->outbeg, 1, produced, out) != produced)
      return finish(in, out, out_path, fail_io("cannot write", out_path));
    written += produced;
    if (code == coro_failed) {
      // What the decoder had decoded since its last hand-out lies in its window:
      // it follows, so the output holds every byte decoded before the failure.
      const u8* tail = nullptr;
      std::size_t kept = static_cast<std::size_t>(decoder_window_tail(ctx->decoder, written, &tail));
      if (kept && std::fwrite(tail, 1, kept, out) != kept)
        return finish(in, out, out_path, fail_io("cannot write", out_path));
    }
    if (code != coro_output_full) break;
    ctx->outpos = ctx->outbeg = unp_outbuf;
    ctx->outend = unp_outbuf + sizeof unp_outbuf;
    code = coro_call(ctx, decode_task);
  }
  return finish(in, out, out_path, code == coro_failed ? unpack_stream_failed : unpack_ok);
}

}  // namespace

int main(int argc, char** argv) {
  guard_std_streams();
  return unpack(argc, argv);
}
