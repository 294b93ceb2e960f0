// Decoder throughput through the resumable decode call, in-process: the
// unpacker's road without its file input and output.
#include <benchmark/benchmark.h>

#include <map>

#include "lzd_compiler.h"
#include "lzd_coro.h"
#include "sample_data.h"
#include "stream_compressor.h"

namespace {

coro_ctx bench_ctx;
u8 bench_out[65536];

struct corpus {
  bytes original;
  bytes stream;
};

enum corpus_kind : int { text, records, random_bytes, text_and_records, thirds };

// 16 MiB of 1 MiB chunks in turn: text and records, or text, records and
// random bytes (what an archive of mixed files with some compressed ones holds).
bytes mixed_chunks(bool with_random) {
  const u64 chunk = 1u << 20;
  bytes out;
  for (u32 i = 0; i < 16; ++i) {
    const u32 turn = with_random ? i % 3 : i % 2;
    bytes b = turn == 0 ? sample_text(chunk, i) : turn == 1 ? sample_records(chunk, i) : sample_random(chunk, i);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

const corpus& corpus_for(int kind, u32 dict_log2) {
  static std::map<std::pair<int, u32>, corpus> made;
  auto key = std::make_pair(kind, dict_log2);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  corpus c;
  u64 size = 8u << 20;
  switch (kind) {
    case text: c.original = sample_text(size, 1); break;
    case records: c.original = sample_records(size, 2); break;
    case random_bytes: c.original = sample_random(size, 3); break;
    case text_and_records: c.original = mixed_chunks(false); break;
    default: c.original = mixed_chunks(true); break;
  }
  c.stream = compress(c.original, dict_log2);
  return made.emplace(key, std::move(c)).first->second;
}

// Decodes the whole stream in 64 KB input and output spans; returns the bytes out.
LZD_NOINLINE u64 decode_all(const bytes& stream, u32 dict_log2) {
  coro_ctx* ctx = &bench_ctx;
  static bool arena = arena_setup(ctx, 28);
  if (!arena) return 0;
  // The hooks are process-wide: another benchmark may have put its own there.
  mem_hooks_scope hooks = arena_hooks_scope(ctx);
  ctx->dict_log2 = dict_log2;
  coro_fresh_run(ctx);
  u8* in = const_cast<u8*>(stream.data());
  u64 fed = 0, total = 0;
  ctx->inpos = ctx->inend = in;
  ctx->outpos = ctx->outbeg = bench_out;
  ctx->outend = bench_out + sizeof bench_out;
  for (coro_code code = coro_call(ctx, decode_task);; code = coro_call(ctx, decode_task)) {
    if (code == coro_need_input) {
      u64 n = std::min<u64>(65536, stream.size() - fed);
      ctx->inpos = in + fed;
      ctx->inend = in + fed + n;
      fed += n;
      continue;
    }
    total += static_cast<u64>(ctx->outpos - ctx->outbeg);
    ctx->outpos = bench_out;
    if (code != coro_output_full) break;
  }
  return total;
}

void bm_decode(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  u32 dict_log2 = static_cast<u32>(state.range(1));
  const corpus& c = corpus_for(kind, dict_log2);
  for (auto _ : state) {
    u64 out = decode_all(c.stream, dict_log2);
    if (out != c.original.size()) state.SkipWithError("decoded size differs");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.original.size()));
  state.counters["ratio"] = static_cast<double>(c.stream.size()) / static_cast<double>(c.original.size());
  // What the decoder drew from its arena: its record, window and models.
  state.counters["decoder_mb"] = static_cast<double>(bench_ctx.arena_used) / (1 << 20);
}

// kind: 0 text, 1 records, 2 random, 3 text and records, 4 thirds with random
// bytes; dictionary sizes of a small and a large build.
BENCHMARK(bm_decode)->ArgsProduct({{0, 1, 2, 3, 4}, {16, 24}})->Unit(benchmark::kMillisecond);

// The decode loop alone, through decode_call on the heap, without the routine
// and its context switches: the figure the loop's flatten attribute is kept
// for (decode_loop.h says why); a change to it is measured here, before and after.
void bm_decode_loop(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const u32 dict_log2 = 20;
  const corpus& c = corpus_for(kind, dict_log2);
  for (auto _ : state) {
    decoder_params params{24, dict_log2, 0, 0, nullptr};
    decoder_state* d = decoder_open(&params);
    u64 consumed = 0, out = 0;
    for (decode_status s = decode_input_wanted; s < decode_finished;) {
      u64 in_size = std::min<u64>(65536, c.stream.size() - consumed), out_size = sizeof bench_out;
      s = decode_call(d, in_size ? c.stream.data() + consumed : nullptr, &in_size, bench_out, &out_size);
      consumed += in_size;
      out += out_size;
    }
    decoder_close(d);
    if (out != c.original.size()) state.SkipWithError("decoded size differs");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.original.size()));
}

BENCHMARK(bm_decode_loop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
