#!/usr/bin/env bash
# The main job on a generated sample: build, scan a file with embedded streams,
# unpack every stream file, rejoin the file, and check both against the originals.
set -euo pipefail
cd "$(dirname "$0")"
./cmake/install-deps.sh

dict=${DICT_LOG2:-20}
cmake --preset release >/dev/null
log=$(mktemp)
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target stream_sample "streamscan$dict" "streamunpack$dict" \
  streamjoin >"$log" 2>&1 || { tail -n 40 "$log"; rm -f "$log"; exit 1; }
rm -f "$log"
bin=build-release/bin

out=demo-out
rm -rf "$out"
mkdir -p "$out/streams" "$out/unpacked"
echo "== making a sample with streams for a 2^$dict-byte dictionary"
"$bin/stream_sample" "$dict" "$out"

echo "== scanning"
"$bin/streamscan$dict" "$out/sample.bin" "$out/plain.bin" "$out/lengths.bin" "$out/streams/"

echo "== unpacking"
found=0
for raw in "$out"/streams/*.raw; do
  [ -e "$raw" ] || continue
  name=$(basename "$raw" .raw)
  "$bin/streamunpack$dict" d "$raw" "$out/unpacked/$name.bin"
  found=$((found + 1))
done
echo "$found stream files unpacked"
for ((k = 0; ; k++)); do
  orig="$out/original-$k.bin"
  [ -e "$orig" ] || break
  unpacked=$(printf '%s/unpacked/%08X.bin' "$out" "$k")
  if cmp -s "$orig" "$unpacked"; then echo "stream $k: unpacked equals the original"; else
    echo "stream $k: MISMATCH"; exit 1; fi
done

echo "== rejoining"
"$bin/streamjoin" "$out/plain.bin" "$out/lengths.bin" "$out/rebuilt.bin" "$out/streams/"
if cmp -s "$out/sample.bin" "$out/rebuilt.bin"; then
  echo "rebuilt file equals the scanned one ($(stat -c %s "$out/sample.bin") bytes)"
else
  echo "rebuilt file differs"; exit 1
fi
