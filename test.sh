#!/usr/bin/env bash
# Builds and runs the tests, in four legs, warnings as errors in each:
#
#   linux     g++ RelWithDebInfo (preset linux)
#   sanitize  clang Debug with AddressSanitizer + UndefinedBehaviorSanitizer (preset sanitize)
#   windows   the MinGW cross builds, their tests and the programs' outputs under Wine (tests/windows/run.sh)
#   fuzz      short fuzz runs of every harness (tests/fuzz/run.sh)
#
#   ./test.sh [LEG]...    no leg: all four, in this order
#
# JOBS sets the parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")"
all_legs=(linux sanitize windows fuzz)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=("${all_legs[@]}")
for leg in "${legs[@]}"; do
  case $leg in
    linux | sanitize | windows | fuzz) ;;
    *) echo "usage: ./test.sh [linux|sanitize|windows|fuzz]..." >&2; exit 2 ;;
  esac
done

# A script of the project is started as a program: one that has lost its run
# bit is an error, not a leg that silently does not run.
run_script() {
  [ -x "$1" ] || { echo "$1 is not executable (has it lost its run bit?)" >&2; exit 1; }
  "$@"
}
run_script ./cmake/install-deps.sh

export JOBS=${JOBS:-$(nproc)}
run_preset() {
  echo "== $1: build and tests"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS"
  ctest --preset "$1" -j "$JOBS"
}

for leg in "${legs[@]}"; do
  case $leg in
    linux | sanitize) run_preset "$leg" ;;
    windows) run_script tests/windows/run.sh ;;
    fuzz) run_script tests/fuzz/run.sh ;;
  esac
done
