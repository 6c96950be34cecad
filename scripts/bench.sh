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
benches=(renderer_bench frame_path_bench loop_seam_bench url_source_bench broken_channel_bench device_reset_bench)
cmake --build "$build" --target "${benches[@]}"
# The ffmpeg clips the loop seam, frame path and URL source benchmarks play.
"$here/scripts/make-fixtures.sh" "$build/fixtures" bench
for b in "${benches[@]}"; do
  echo "== $b"
  # (wine-run gives every program the 1 MiB stack limit that the frame path's
  # scene of 16 channels needs in one 32-bit process.)
  if [ "$b" = url_source_bench ]; then
    # It plays the clip from nginx on 127.0.0.1, which this starts around it.
    "$here/tests/http/with-servers.sh" "$build/bench-servers" "$build/fixtures" \
      "$build/wine-run" "$build/bin/$b.exe"
  else
    "$build/wine-run" "$build/bin/$b.exe"
  fi
done
