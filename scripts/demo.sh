#!/usr/bin/env bash
# Plays the bundled sample in mtplay for a few seconds under the rig's Wine
# and saves the last frame as <build>/demo/mtplay.png.
#   scripts/demo.sh [extra mtplay options]    (BUILD_DIR selects the build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${BUILD_DIR:-$here/build}" && pwd)"
export BUILD_DIR="$build"

if [ ! -x "$build/bin/mtplay.exe" ] || [ ! -f "$build/demo/sample.avi" ]; then
  cmake --build "$build" --target mtplay mtplay_sample
fi
"$here/scripts/prefix.sh"

shot="$build/demo/mtplay.png"
rm -f "$shot"
cd "$build/demo"
# Wine's own chatter goes to stderr; the host messages and the summary
# line come on stdout.
"$build/wine-run" "$build/bin/mtplay.exe" --seconds "${MT_DEMO_SECONDS:-4}" \
  --screenshot mtplay.png "$@" 2> "$build/demo/mtplay.log" | tee "$build/demo/mtplay.out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] || [ ! -f "$shot" ]; then
  echo "demo: mtplay failed (exit $status); see $build/demo/mtplay.log" >&2
  exit 1
fi
echo "demo: screenshot in $shot"
