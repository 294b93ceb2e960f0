// Whole-program throughput of the scanner and the unpacker on generated files,
// including their file reads and writes.
#include <benchmark/benchmark.h>

#include "sample_data.h"
#include "stream_compressor.h"

namespace {

struct scan_input {
  temp_dir dir;
  embedded_sample sample;
};

// 16 MB of mostly random junk with a few streams: the scanner's common case is
// the per-byte screen and the trials that fail.
scan_input& scan_input_for(u32 dict_log2) {
  static scan_input in;
  static bool made = false;
  if (!made) {
    in.sample = sample_with_streams(dict_log2, 8, 1u << 20, 7);
    bytes junk = sample_random(16u << 20, 9);
    in.sample.file.insert(in.sample.file.end(), junk.begin(), junk.end());
    write_file(in.dir.file("input"), in.sample.file);
    write_file(in.dir.file("stream.raw"), compress(in.sample.originals[0], dict_log2));
    made = true;
  }
  return in;
}

void bm_scan(benchmark::State& state) {
  scan_input& in = scan_input_for(20);
  for (auto _ : state) {
    run_result r = run_program("streamscan20", {in.dir.file("input"), in.dir.file("plain"), in.dir.file("lengths"),
                                                in.dir.path + "/"});
    if (r.exit_code != 0) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.sample.file.size()));
}
BENCHMARK(bm_scan)->Unit(benchmark::kMillisecond)->UseRealTime();

void bm_unpack(benchmark::State& state) {
  scan_input& in = scan_input_for(20);
  u64 out_size = 0;
  for (auto _ : state) {
    run_result r = run_program("streamunpack20", {"d", in.dir.file("stream.raw"), in.dir.file("out")});
    if (r.exit_code != 0) state.SkipWithError("unpack failed");
    out_size = in.sample.originals[0].size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_size));
}
BENCHMARK(bm_unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
