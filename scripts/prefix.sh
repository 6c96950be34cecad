#!/usr/bin/env bash
# Prepares the 32-bit Wine prefix, the rig's own HOME (with a null ALSA
# device so sound renders headless) and an Xvfb display when none is set.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
# shellcheck source=env.sh
. "$here/scripts/env.sh"

mkdir -p "$MT_HOME"
cat > "$MT_HOME/.asoundrc" <<'ASOUND'
pcm.!default { type null }
ctl.!default { type hw card 0 }
ASOUND

"$here/scripts/display.sh"

if [ ! -f "$WINEPREFIX/.mt-ready" ]; then
  echo "setup: creating the Wine prefix in $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # A crashing test program ends at once with its failure instead of
  # waiting in the crash debugger until CTest's time-out.
  ( cd / && wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1 &&
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 ) || true
  wineserver -w || true
  touch "$WINEPREFIX/.mt-ready"
fi

# Wine registers the prefix's audio endpoints at their first use, and of
# programs that first use them at the same moment one can find no device for
# good; GStreamer builds its plugin registry under HOME at its first use. So
# one program makes those first uses, alone, before the tests do. The build
# makes it; before that (the prefix is also made during the build) this
# waits for a later call.
gst_registry_found() { compgen -G "$MT_HOME/.cache/gstreamer-1.0/registry.*.bin" >/dev/null; }
if { [ ! -f "$WINEPREFIX/.mt-audio-ready" ] || ! gst_registry_found; } && [ -f "$build/bin/mtaudioinit.exe" ]; then
  if wine "$build/bin/mtaudioinit.exe" </dev/null >/dev/null 2>&1; then
    touch "$WINEPREFIX/.mt-audio-ready"
  else
    echo "setup: the Wine prefix has no DirectSound renderer; graphs with sound will fail" >&2
  fi
fi
