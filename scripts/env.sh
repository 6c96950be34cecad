# Environment shared by every script that runs Windows programs of the rig.
# Sourced, not run.
_mt_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_mt_build="${BUILD_DIR:-$_mt_root/build}"
export WINEPREFIX="${MT_WINEPREFIX:-$_mt_build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Each platform release has a HOME of its own: GStreamer keeps its plugin
# registry there, and two releases' GStreamer rewriting one registry file
# while both run leaves elements that cannot be made.
export MT_HOME="${MT_WINEHOME:-$_mt_build/winehome}"
export HOME="$MT_HOME"
export MT_XVFB_DISPLAY="${MT_XVFB_DISPLAY:-:77}"
if [ -z "${DISPLAY:-}" ]; then export DISPLAY="$MT_XVFB_DISPLAY"; fi
