#!/usr/bin/env bash
# Short fuzz runs of every harness (FUZZ_SECONDS each, 60 by default). An input
# that crashes is copied into tests/fuzz/corpus/<harness>/, where the ordinary
# test run replays it from then on, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTREAM_WERROR=ON -DSTREAM_SANITIZE=ON -DSTREAM_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_decode fuzz_scan fuzz_join fuzz_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fuzz_decode" "$work/fuzz_scan" "$work/fuzz_join"
"$build/bin/fuzz_seeds" "$work" >/dev/null

failed=0
for h in fuzz_decode fuzz_scan fuzz_join; do
  kept=tests/fuzz/corpus/$h
  mkdir -p "$kept" "$work/$h-crash"
  cp -n "$kept"/* "$work/$h/" 2>/dev/null || true
  echo "== fuzzing $h for ${seconds}s"
  if ! "$build/bin/$h" "$work/$h" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$work/$h-crash/" -print_final_stats=1 >"$work/$h.log" 2>&1; then
    failed=1
    tail -n 40 "$work/$h.log"
    for f in "$work/$h-crash"/*; do
      [ -e "$f" ] && cp "$f" "$kept/" && echo "kept $kept/$(basename "$f")"
    done
  else
    grep -E 'stat::number_of_executed_units|cov:' "$work/$h.log" | tail -n 2
  fi
done
exit $failed
