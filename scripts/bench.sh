#!/usr/bin/env bash
# Builds the benchmarks and runs each under Wine; they print their ratios.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-${BUILD:-$here/build}}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
export BUILD_DIR="$build"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw32-posix.cmake"
fi
benches=(renderer_bench frame_path_bench loop_seam_bench)
cmake --build "$build" --target "${benches[@]}"
# The ffmpeg clips the loop seam and frame path benchmarks play.
"$here/scripts/make-fixtures.sh" "$build/fixtures" bench
for b in "${benches[@]}"; do
  echo "== $b"
  # The frame path's scene has 16 channels, half of them H.264, in one 32-bit
  # process. This Wine's GStreamer starts native threads whose stacks take the
  # stack limit (8 MB by default) of address space each, which ran the process
  # out of it at the tenth channel; a 1 MB limit leaves room for all sixteen.
  if [ "$b" = frame_path_bench ]; then
    (ulimit -s 1024 && "$build/wine-run" "$build/bin/$b.exe")
  else
    "$build/wine-run" "$build/bin/$b.exe"
  fi
done
