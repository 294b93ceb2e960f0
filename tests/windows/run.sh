#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows with MinGW-w64 and runs the main
# job under Wine: a generated sample is scanned, every stream file unpacked and
# the file rejoined, each result compared with what the Linux build made.
# Not part of ./test.sh: it needs MinGW-w64 and Wine, which it installs.
set -euo pipefail
cd "$(dirname "$0")/../.."
dict=${DICT_LOG2:-20}
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The Linux build makes the sample and the reference results.
DICT_LOG2=$dict ./demo.sh >/dev/null
ref=demo-out

out=build-windows
rm -rf "$out" && mkdir -p "$out/streams" "$out/unpacked"
cxx="x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static"
decoder="-Idecoder/include -Idecoder/src decoder/src/*.cpp decoder/src/platform/*.cpp"
$cxx $decoder -DSTREAM_DICT_LOG2="$dict" unpacker/unpacker.cpp -o "$out/streamunpack$dict.exe"
$cxx $decoder -Iscanner -DSTREAM_DICT_LOG2="$dict" scanner/entropy_screen.cpp scanner/scan_args.cpp \
  scanner/scanner.cpp scanner/main.cpp -o "$out/streamscan$dict.exe"
$cxx -Ijoiner -Iscanner joiner/joiner_main.cpp joiner/main.cpp -o "$out/streamjoin.exe"

export WINEDEBUG=-all WINEPREFIX=$PWD/$out/wine
wine=/usr/lib/wine/wine64
$wine "$out/streamscan$dict.exe" "$ref/sample.bin" "$out/plain.bin" "$out/lengths.bin" "$out/streams/" \
  >"$out/report.txt" 2>/dev/null
for raw in "$ref"/streams/*.raw; do
  name=$(basename "$raw")
  cmp -s "$raw" "$out/streams/$name" || { echo "stream file $name differs"; exit 1; }
  $wine "$out/streamunpack$dict.exe" d "$raw" "$out/unpacked/${name%.raw}.bin" 2>/dev/null
  cmp -s "$ref/unpacked/${name%.raw}.bin" "$out/unpacked/${name%.raw}.bin" || { echo "unpacked $name differs"; exit 1; }
done
$wine "$out/streamjoin.exe" "$out/plain.bin" "$out/lengths.bin" "$out/rebuilt.bin" "$out/streams/" 2>/dev/null
cmp -s "$ref/sample.bin" "$out/rebuilt.bin" || { echo "rebuilt file differs"; exit 1; }
echo "Windows build: $(ls "$ref"/streams/*.raw | wc -l) streams found, unpacked and rejoined as on Linux"
