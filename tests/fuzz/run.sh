#!/usr/bin/env bash
# Short fuzz runs of every harness, all at once (FUZZ_SECONDS each, 60 by
# default). An input that crashes is copied into tests/fuzz/corpus/<harness>/,
# where the ordinary test run replays it from then on, and the run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
./cmake/install-deps.sh

# The build names its harnesses (tests/fuzz/tests.cmake keeps the list).
build=build-fuzz
cmake --preset fuzz >/dev/null
mapfile -t harnesses <"$build/fuzz-harnesses.txt"
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${harnesses[@]}" fuzz_seeds >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for h in "${harnesses[@]}"; do mkdir -p "$work/$h" "$work/$h-crash"; done
"$build/bin/fuzz_seeds" "$work" >/dev/null

# One harness: its kept inputs join the seeds; a crash is kept and fails it.
fuzz_one() {
  local h=$1 kept=tests/fuzz/corpus/$1
  mkdir -p "$kept"
  cp -n "$kept"/* "$work/$h/" 2>/dev/null || true
  if ! "$build/bin/$h" "$work/$h" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$work/$h-crash/" -print_final_stats=1 >"$work/$h.log" 2>&1; then
    for f in "$work/$h-crash"/*; do
      [ -e "$f" ] && cp "$f" "$kept/" && echo "kept $kept/$(basename "$f")" >>"$work/$h.log"
    done
    return 1
  fi
}

echo "== fuzzing ${harnesses[*]} for ${seconds}s each, at once"
declare -A pids
for h in "${harnesses[@]}"; do
  fuzz_one "$h" &
  pids[$h]=$!
done
failed=0
for h in "${harnesses[@]}"; do
  if wait "${pids[$h]}"; then
    echo "== $h: $(grep -E 'stat::number_of_executed_units' "$work/$h.log" | tail -n 1)"
  else
    failed=1
    echo "== $h FAILED"
    tail -n 40 "$work/$h.log"
  fi
done
exit $failed
