#!/usr/bin/env bash
# Starts Xvfb on the rig's display unless it already answers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/env.sh"
[ "$DISPLAY" = "$MT_XVFB_DISPLAY" ] || exit 0
if xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then exit 0; fi
num="${DISPLAY#:}"
rm -f "/tmp/.X${num}-lock" "/tmp/.X11-unix/X${num}"
setsid Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 < /dev/null &
for _ in $(seq 1 50); do
  xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && exit 0
  sleep 0.1
done
echo "display: Xvfb did not start on $DISPLAY" >&2
exit 1
