#!/usr/bin/env bash
# Runs a Windows program of the rig under Wine with the rig's prefix,
# display, HOME and quiet logging. The prefix is made on first use.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/env.sh"
if [ ! -f "$WINEPREFIX/.mt-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  ( flock 9; [ -f "$WINEPREFIX/.mt-ready" ] || "$here/scripts/prefix.sh" ) 9>"$WINEPREFIX.lock"
else
  "$here/scripts/display.sh"
fi
exec wine "$@"
