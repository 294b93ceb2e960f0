#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then the Windows leg (cross builds, their
# tests and the programs' outputs under Wine), then short fuzz runs. Warnings
# are errors here.
set -euo pipefail
cd "$(dirname "$0")"
./cmake/install-deps.sh

jobs=${JOBS:-$(nproc)}
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSTREAM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The benchmarks are built too: the Windows leg takes its samples from there.
run_build build -DSTREAM_BENCH=ON
run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DSTREAM_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
LINUX_BUILD=build JOBS=$jobs tests/windows/run.sh
if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh
fi
