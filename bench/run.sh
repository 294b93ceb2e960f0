#!/usr/bin/env bash
# Builds the programs (Release, preset bench) and prints one table of
# whole-program figures, as a user would see them: wall time, throughput and peak
# resident memory from /usr/bin/time, beside cat and xz -d on the same inputs;
# then the ratios that matter: each scan against the old build, scanning a .xz
# file against xz -d decompressing it, scanning text against cat.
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

./cmake/install-deps.sh xz-utils time

build=$root/build-bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-$(nproc)}" --target streamscan20 streamunpack20 bench_input >/dev/null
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

# A real .xz file, compressed data as users scan it: the first 108 MiB of a tar
# of this machine's C++ headers and its GCC and LLVM libraries by xz -3, about
# 23 MB. Names in order, fixed dates and owners, one xz thread: the same machine
# makes the same file.
sys_folders=(usr/include/c++/12 usr/lib/gcc/x86_64-linux-gnu/12 usr/lib/llvm-14/lib)
if [ ! -s "$data/sys.xz" ]; then
  cut=$((108 << 20))
  { tar --create --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu -C / "${sys_folders[@]}" \
      2>/dev/null || true; } | head -c "$cut" >"$data/sys.tar"
  if [ "$(stat -c %s "$data/sys.tar")" -ne "$cut" ]; then
    echo "the folders /${sys_folders[*]} hold less than $cut bytes" >&2
    exit 1
  fi
  xz -3 -T1 -c "$data/sys.tar" >"$data/sys.xz"
  rm "$data/sys.tar"
fi

# Wall time (microseconds) and peak RSS (KB, from /usr/bin/time) of one run of a
# shell command, in run_t and run_m; run with exec so that the figures are the
# program's own. The outputs are removed first, so that no run pays for
# truncating the last one's.
measure_once() {
  local t0 t1
  rm -rf "$data/out" && mkdir -p "$data/out"
  t0=$(date +%s%N)
  if ! /usr/bin/time -f "%M" -o "$data/time.txt" sh -c "cd '$data' && exec $1" >/dev/null 2>"$data/stderr.txt"; then
    echo "failed: $1" >&2
    cat "$data/stderr.txt" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  run_t=$(( (t1 - t0) / 1000 ))
  run_m=$(tail -1 "$data/time.txt")
}

# The best time and the largest peak RSS of N runs of each command, in best[i]
# and rss[i]; the commands take turns, so that a slow spell of a shared machine
# hits all of them alike.
measure() {  # command...
  local n=$# i
  best=() rss=()
  for _ in $(seq "$reps"); do
    for ((i = 1; i <= n; i++)); do
      measure_once "${!i}"
      if [ -z "${best[i]:-}" ] || [ "$run_t" -lt "${best[i]}" ]; then best[i]=$run_t; fi
      if [ -z "${rss[i]:-}" ] || [ "$run_m" -gt "${rss[i]}" ]; then rss[i]=$run_m; fi
    done
  done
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

# Each row's best times and peak RSS, by a key of the row, for the ratios.
declare -A t_new t_old t_ref m_new m_old

# A program of both builds: the command with BIN for the bin folder.
row() {  # key label bytes name command
  if [ -n "$old_bin" ]; then
    measure "${5//BIN/$new_bin}" "${5//BIN/$old_bin}"
    t_old[$1]=${best[2]} m_old[$1]=${rss[2]}
    printf "$header  %s\n" "$2" "$4" "$(cell "$3" "${best[1]}" "${rss[1]}")" "$(cell "$3" "${best[2]}" "${rss[2]}")"
  else
    measure "${5//BIN/$new_bin}"
    printf "$header\n" "$2" "$4" "$(cell "$3" "${best[1]}" "${rss[1]}")"
  fi
  t_new[$1]=${best[1]} m_new[$1]=${rss[1]}
}

# A program of neither build.
ref_row() {  # key label bytes name command
  measure "$5"
  t_ref[$1]=${best[1]}
  printf "$header\n" "$2" "$4" "$(cell "$3" "${best[1]}" "${rss[1]}")"
}

size() { stat -c %s "$data/$1"; }

for f in random-2M random-16M text-256M zeros-256M sys.xz; do
  row $f "$f ($(size $f) bytes)" "$(size $f)" streamscan20 "BIN/streamscan20 $f out/plain out/lengths out/"
  ref_row $f "" "$(size $f)" "cat" "cat $f >out/copy"
done
sys_out=$(xz -l --robot "$data/sys.xz" | awk '$1 == "totals" { print $5 }')
ref_row sys.xz-d "sys.xz, decompressed to $sys_out bytes" "$(size sys.xz)" "xz -d" "xz -d -c sys.xz >out/unpacked"
out_bytes=$(size mixed-16M)
row mixed "mixed-16M, as a stream of $(size mixed-16M.raw) bytes" "$out_bytes" streamunpack20 \
  "BIN/streamunpack20 d mixed-16M.raw out/unpacked"
ref_row mixed "mixed-16M, by xz -6 in $(size mixed-16M.xz) bytes" "$out_bytes" "xz -d" \
  "xz -d -c mixed-16M.xz >out/unpacked"

# The ratios the figures are judged by, from the best times: each program's
# speed-up over the old build, and its time against a program that does the
# least with the same bytes (cat reads them, xz -d decompresses them).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }'; }
rformat="%-12s %-15s %-13s %-12s %-12s %s"
printf "\nratios of best times\n\n"
printf "$rformat\n" "input" "program" "time against" "this build" "old build" "old / this build, peak RSS this - old"
ratio_row() {  # key program anchor-name anchor-key
  local old="" gain=""
  if [ -n "$old_bin" ]; then
    old=$(ratio "${t_old[$1]}" "${t_ref[$4]}")
    gain="$(ratio "${t_old[$1]}" "${t_new[$1]}"), $(awk -v a="${m_new[$1]}" -v b="${m_old[$1]}" \
      'BEGIN { printf "%+.1f MB", (a - b) / 1024 }')"
  fi
  printf "$rformat\n" "$1" "$2" "$3" "$(ratio "${t_new[$1]}" "${t_ref[$4]}")" "$old" "$gain"
}
for f in random-2M random-16M text-256M zeros-256M; do ratio_row $f streamscan20 cat $f; done
ratio_row sys.xz streamscan20 "xz -d" sys.xz-d
ratio_row mixed streamunpack20 "xz -d" mixed

printf "\nmachine: %s, %s cores; best of %s runs\n" \
  "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(nproc)" "$reps"
