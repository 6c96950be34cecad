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
# The ffmpeg clips the loop seam benchmark plays.
"$here/scripts/make-fixtures.sh" "$build/fixtures"
for b in "${benches[@]}"; do
  echo "== $b"
  "$build/wine-run" "$build/bin/$b.exe"
done
