#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing, and the
# further packages named as arguments (NAME or NAME=VERSION) where they are
# missing:
#
#   cmake/install-deps.sh [PACKAGE[=VERSION]]...
#
# Without recommends, and nothing that would upgrade an installed package: such
# an install is refused with a line that says so and exit code 1, and nothing is
# installed; a caller that can do without the packages goes on.
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
for package in "$@"; do
  dpkg-query -W -f='${Status}' "${package%%=*}" 2>/dev/null | grep -q "ok installed" || need+=("$package")
done
[ ${#need[@]} -gt 0 ] || exit 0

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
$sudo_cmd apt-get update -qq
plan=$(apt-get install -s --no-install-recommends "${need[@]}" 2>&1) || {
  echo "cannot install ${need[*]}:"
  echo "$plan" | tail -n 5
  exit 1
}
# A simulated install lists an upgrade as "Inst NAME [INSTALLED VERSION] (NEW VERSION ...)".
upgrades=$(sed -n 's/^Inst \([^ ]*\) \[.*/\1/p' <<<"$plan" | tr '\n' ' ')
if [ -n "$upgrades" ]; then
  echo "installing ${need[*]} would upgrade installed packages (${upgrades% }): not installing"
  exit 1
fi
echo "installing: ${need[*]}"
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
