// The entropy screen alone, over inputs in memory, screened as the scanner
// screens them: a screen, and after a failure a run over the positions that
// follow, up to the first that passes or 64 KB on; beside it one push per
// position, the screen with no shortcut. Bytes per second are positions screened.
#include <benchmark/benchmark.h>

#include <string>

#include "entropy_screen.h"
#include "lzd_compiler.h"
#include "sample_data.h"

namespace {

enum : u32 { screen_input_size = 16u << 20, screen_run_max = 0x10000, screen_threshold = 0x78000 };

const bytes& screen_input(int kind) {
  static const bytes text = sample_text(screen_input_size, 1), records = sample_records(screen_input_size, 1),
                     random = sample_random(screen_input_size, 1), zeros(screen_input_size, 0);
  switch (kind) {
    case 0: return text;
    case 1: return records;
    case 2: return zeros;
    default: return random;
  }
}

// Returns the positions that passed.
LZD_NOINLINE u64 screen_as_scanner(ent_isa isa, const bytes& in) {
  ent_window w;
  ent_build_table(&w);
  u64 passed = 0;
  std::size_t p = 0, n = in.size();
  while (p < n) {
    std::size_t avail = n - p;
    if (ent_screen(&w, p, in.data() + p, avail, screen_threshold)) {
      ++passed;
      ++p;
      continue;
    }
    std::size_t more = avail > ent_window_size ? avail - ent_window_size : 0;
    if (more > screen_run_max) more = screen_run_max;
    std::size_t failed = ent_run_isa(isa, &w, p + 1, in.data() + p + ent_window_size, more, screen_threshold);
    p += 1 + failed;
    if (failed < more) {
      ++passed;
      ++p;
    }
  }
  return passed;
}

LZD_NOINLINE u64 screen_single_pushes(const bytes& in) {
  ent_window w;
  ent_build_table(&w);
  u64 passed = 0;
  for (std::size_t p = 0; p < in.size(); ++p)
    passed += ent_screen(&w, p, in.data() + p, in.size() - p, screen_threshold);
  return passed;
}

const char* const kind_names[] = {"text", "records", "zeros", "random"};

void bm_screen(benchmark::State& state) {
  const bytes& in = screen_input(static_cast<int>(state.range(0)));
  const int how = static_cast<int>(state.range(1));  // -1: single pushes; else an ent_isa
  if (how >= 0 && !ent_isa_runs(static_cast<ent_isa>(how))) {
    state.SkipWithError("not on this processor");
    return;
  }
  static const char* const how_names[] = {"plain", "sse2", "avx2"};
  state.SetLabel(std::string(kind_names[state.range(0)]) + ", " + (how < 0 ? "single pushes" : how_names[how]));
  for (auto _ : state)
    benchmark::DoNotOptimize(how < 0 ? screen_single_pushes(in) : screen_as_scanner(static_cast<ent_isa>(how), in));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(bm_screen)->ArgsProduct({{0, 1, 2, 3}, {-1, 0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
