#!/usr/bin/env bash
# The Windows leg of ./test.sh. Cross-builds every program and every test that
# runs on Windows with MinGW-w64 (64-bit: all programs; 32-bit x86: the joiner),
# runs the tests under Wine, then scans, unpacks and rejoins generated samples
# for several dictionary sizes under Wine and compares every output with what
# the Linux build (preset linux) makes of the same sample. Where no 32-bit Wine
# is present, the joiner's code is covered by a 32-bit Linux build of it and its
# tests instead. Installs what it lacks through cmake/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
export JOBS=${JOBS:-$(nproc)}
dicts=${WINDOWS_DICTS:-15 20 28}
out=build-windows

./cmake/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64

export WINEDEBUG=-all WINEPREFIX=$PWD/$out/wine WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$out"
# One start-up of the Wine prefix before the tests start Wine in parallel.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$JOBS" "${@:2}"
}

echo "== Windows x86-64: cross-build, tests under Wine"
build_preset win64
ctest --preset win64 -j "$JOBS"

echo "== Windows x86 (32-bit): the joiner"
build_preset win32
wine32=$(sed -n 's/^STREAM_WINE32:FILEPATH=//p' build-win32/CMakeCache.txt)
if [ -n "$wine32" ] && [ "$wine32" != "STREAM_WINE32-NOTFOUND" ]; then
  ctest --preset win32 -j "$JOBS"
else
  echo "no 32-bit Wine here (it needs the i386 architecture): the 32-bit joiner is built, not run; its code runs in a 32-bit Linux build"
  wine32=""
  m32_ok() { echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; }
  if ! m32_ok; then
    # The 32-bit C library must be the installed one's version: never upgrade it.
    libc=$(dpkg-query -W -f='${Version}' libc6)
    ./cmake/install-deps.sh g++-multilib "libc6-dev-i386=$libc" "libc6-dev-x32=$libc" "libc6-x32=$libc" || true
  fi
  if m32_ok; then
    build_preset linux32
    ctest --preset linux32 -j "$JOBS"
  else
    echo "no 32-bit Linux compiler (g++-multilib would upgrade the C library): skipping the 32-bit Linux build"
  fi
fi

echo "== samples: Linux and Windows builds compared (dictionary sizes $dicts)"
targets=(stream_sample streamjoin)
for dict in $dicts; do targets+=("streamscan$dict" "streamunpack$dict"); done
build_preset linux --target "${targets[@]}" >/dev/null

lin=build-linux/bin
win=build-win64/bin
fail() {
  echo "Windows leg: $1"
  shift
  for f in "$@"; do
    [ -s "$f" ] && { echo "--- $f:"; tail -n 40 "$f"; }
  done
  exit 1
}
# step <side> <name> <program> <args>...: runs one program of one side with its
# standard error kept in <side>/<name>.err and its exit code in <side>/<name>.code.
step() {
  local side=$1 name=$2 program=$3
  shift 3
  local code=0
  case $side in
    linux) "$lin/$program" "$@" >"$dir/linux/$name.out" 2>"$dir/linux/$name.err" || code=$? ;;
    windows) /usr/lib/wine/wine64 "$win/$program.exe" "$@" >"$dir/windows/$name.out" 2>"$dir/windows/$name.err" ||
      code=$? ;;
    win32) "$wine32" build-win32/bin/"$program.exe" "$@" >"$dir/win32/$name.out" 2>"$dir/win32/$name.err" ||
      code=$? ;;
  esac
  echo $code >"$dir/$side/$name.code"
  # Wine may exit with 0 after the program crashed; its report says so.
  if [ $side != linux ] && grep -q 'Unhandled' "$dir/$side/$name.err"; then
    fail "$program crashed under Wine" "$dir/$side/$name.err"
  fi
}
same() {  # same <what> <linux file> <windows file> [<standard error to show>]
  cmp -s "$2" "$3" || fail "$1 differs ($2, $3)" "${4:-}"
}

for dict in $dicts; do
  dir=$out/samples/$dict
  rm -rf "$dir"
  mkdir -p "$dir"
  "$lin/stream_sample" "$dict" "$dir" >/dev/null
  for side in linux windows; do
    mkdir -p "$dir/$side/streams" "$dir/$side/unpacked"
    step $side scan "streamscan$dict" "$dir/sample.bin" "$dir/$side/plain.bin" "$dir/$side/lengths.bin" \
      "$dir/$side/streams/"
  done
  sed 's/\r$//' "$dir/windows/scan.out" >"$dir/windows/report.txt"
  same "dict $dict: the scanner's exit code" "$dir/linux/scan.code" "$dir/windows/scan.code" "$dir/windows/scan.err"
  same "dict $dict: the report" "$dir/linux/scan.out" "$dir/windows/report.txt" "$dir/windows/scan.err"
  same "dict $dict: the plain file" "$dir/linux/plain.bin" "$dir/windows/plain.bin" "$dir/windows/scan.err"
  same "dict $dict: the length list" "$dir/linux/lengths.bin" "$dir/windows/lengths.bin" "$dir/windows/scan.err"
  [ "$(ls "$dir/linux/streams")" = "$(ls "$dir/windows/streams")" ] ||
    fail "dict $dict: the stream files differ in their names" "$dir/windows/scan.err"
  found=0
  for raw in "$dir"/linux/streams/*.raw; do
    [ -e "$raw" ] || continue
    name=$(basename "$raw" .raw)
    same "dict $dict: stream file $name.raw" "$raw" "$dir/windows/streams/$name.raw" "$dir/windows/scan.err"
    for side in linux windows; do
      step $side "unpack-$name" "streamunpack$dict" d "$dir/$side/streams/$name.raw" "$dir/$side/unpacked/$name.bin"
    done
    same "dict $dict: the unpacker's exit code on $name.raw" "$dir/linux/unpack-$name.code" \
      "$dir/windows/unpack-$name.code" "$dir/windows/unpack-$name.err"
    same "dict $dict: unpacked $name.raw" "$dir/linux/unpacked/$name.bin" "$dir/windows/unpacked/$name.bin" \
      "unpack-$name"
    found=$((found + 1))
  done
  [ $found -gt 0 ] || fail "dict $dict: the sample yields no stream file"
  sides=(linux windows)
  if [ -n "$wine32" ]; then
    mkdir -p "$dir/win32"
    sides+=(win32)
  fi
  for side in "${sides[@]}"; do
    src=$side
    [ $side = win32 ] && src=windows
    step $side join streamjoin "$dir/$src/plain.bin" "$dir/$src/lengths.bin" "$dir/$side/rebuilt.bin" \
      "$dir/$src/streams/"
    same "dict $dict: the joiner's exit code ($side)" "$dir/linux/join.code" "$dir/$side/join.code" "$dir/$side/join.err"
    cmp -s "$dir/sample.bin" "$dir/$side/rebuilt.bin" ||
      fail "dict $dict: the $side rebuild differs from the sample" "$dir/$side/join.err"
  done
  echo "dict $dict: $found streams scanned, unpacked and rejoined under Wine exactly as on Linux"
done
