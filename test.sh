#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")"
./cmake/install-deps.sh

jobs=$(nproc)
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DSTREAM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build build
run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DSTREAM_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh
fi
