#!/usr/bin/env bash
# Builds the programs (Release) and prints one table of whole-program figures, as
# a user would see them: wall time, throughput and peak resident memory from
# /usr/bin/time, beside cat and xz -d on the same inputs.
#
#   bench/run.sh [--old BIN_DIR] [--reps N] [--keep DATA_DIR]
#
# --old runs the programs of another build (its bin folder) on the same inputs,
# side by side with this one. Each figure is the best of N runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

old_bin=""
reps=3
data=""
while [ $# -gt 0 ]; do
  case "$1" in
    --old) old_bin=$(cd "$2" && pwd); shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --keep) data=$2; shift 2 ;;
    *) echo "usage: bench/run.sh [--old BIN_DIR] [--reps N] [--keep DATA_DIR]" >&2; exit 2 ;;
  esac
done

./cmake/install-deps.sh
need=()
command -v xz >/dev/null || need+=(xz-utils)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTREAM_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target streamscan20 streamunpack20 bench_input >/dev/null
new_bin=$build/bin

if [ -z "$data" ]; then
  data=$(mktemp -d)
  trap 'rm -rf "$data"' EXIT
fi
mkdir -p "$data/out"
make_input() {  # kind size file
  [ -s "$data/$3" ] || "$new_bin/bench_input" "$1" "$2" "$data/$3"
}
echo "making inputs in $data"
make_input random 2097152 random-2M
make_input random 16777216 random-16M
make_input text 268435456 text-256M
make_input zeros 268435456 zeros-256M
make_input mixed 16777216 mixed-16M
[ -s "$data/mixed-16M.raw" ] || "$new_bin/bench_input" compress 20 "$data/mixed-16M" "$data/mixed-16M.raw"
[ -s "$data/mixed-16M.xz" ] || xz -6 -k -c "$data/mixed-16M" >"$data/mixed-16M.xz"

# Best wall time (microseconds) and largest peak RSS (KB, from /usr/bin/time) of N runs of a shell command (run
# with exec, so that the figures are the program's own); outputs are removed
# before each run, so that no run pays for truncating the last one's.
measure() {
  local best="" rss=0 t0 t1 t m
  for _ in $(seq "$reps"); do
    rm -rf "$data/out" && mkdir -p "$data/out"
    t0=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$data/time.txt" sh -c "cd '$data' && exec $1" >/dev/null 2>"$data/stderr.txt" || {
      echo "failed: $1" >&2; cat "$data/stderr.txt" >&2; exit 1; }
    t1=$(date +%s%N)
    t=$(( (t1 - t0) / 1000 ))  # microseconds
    m=$(tail -1 "$data/time.txt")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  echo "$best $rss"
}

# One cell: time, throughput of the given byte count, peak RSS.
cell() {  # bytes microseconds rss
  awk -v b="$1" -v t="$2" -v m="$3" 'BEGIN {
    r = t > 0 ? b / t : 0
    printf "%7.3f s %8.1f MB/s %5.1f MB", t / 1e6, r, m / 1024 }'
}

header="%-44s %-15s %-33s"
printf "\nthroughput: of the input read; for unpacking, of the output written\n\n"
if [ -n "$old_bin" ]; then
  printf "$header  %s\n" "input" "program" "this build" "old build ($old_bin)"
else
  printf "$header\n" "input" "program" "this build"
fi

# A program of both builds: the command with BIN for the bin folder.
row() {  # label bytes name command
  local t m line
  read -r t m < <(measure "${4//BIN/$new_bin}")
  line=$(printf "$header" "$1" "$3" "$(cell "$2" "$t" "$m")")
  if [ -n "$old_bin" ]; then
    read -r t m < <(measure "${4//BIN/$old_bin}")
    line="$line  $(cell "$2" "$t" "$m")"
  fi
  echo "$line"
}

# A program of neither build.
ref_row() {  # label bytes name command
  local t m
  read -r t m < <(measure "$4")
  printf "$header\n" "$1" "$3" "$(cell "$2" "$t" "$m")"
}

size() { stat -c %s "$data/$1"; }

for f in random-2M random-16M text-256M zeros-256M; do
  row "$f ($(size $f) bytes)" "$(size $f)" streamscan20 "BIN/streamscan20 $f out/plain out/lengths out/"
  ref_row "" "$(size $f)" "cat" "cat $f >out/copy"
done
out_bytes=$(size mixed-16M)
row "mixed-16M, as a stream of $(size mixed-16M.raw) bytes" "$out_bytes" streamunpack20 \
  "BIN/streamunpack20 d mixed-16M.raw out/unpacked"
ref_row "mixed-16M, by xz -6 in $(size mixed-16M.xz) bytes" "$out_bytes" "xz -d" "xz -d -c mixed-16M.xz >out/unpacked"

printf "\nmachine: %s, %s cores; best of %s runs\n" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(nproc)" "$reps"
