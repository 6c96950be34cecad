#!/usr/bin/env bash
# Runs a Windows program of the rig under Wine with the rig's prefix,
# display, HOME and quiet logging. The prefix is made on first use.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/scripts/env.sh"
mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.mt-ready" ] || [ ! -f "$MT_HOME/.asoundrc" ]; then
    "$here/scripts/prefix.sh" 9>&-
  else
    "$here/scripts/display.sh" 9>&-
  fi
  # The first program of a fresh server starts the prefix's services, which
  # keep its standard output open after it ends. Start them here, apart from
  # the program's output, so a caller waiting on that output (CTest) sees the
  # program end when it ends.
  # (The lock descriptor is closed for them: they outlive this block.)
  if wineserver -p 30 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
# The platform's GStreamer threads take this limit as their stack size, in
# the program's 32-bit address space: at the usual 8 MiB, a score of live
# graphs fills it and the next graph waits for ever for a thread it could not
# make. 1 MiB is plenty for them.
ulimit -S -s 1024 2>/dev/null || true
# The first program that needs the desktop starts explorer.exe /desktop,
# which inherits that program's standard output and error and keeps them
# open while any other program of the prefix runs. A caller that reads them
# through a pipe (CTest) would wait for the desktop rather than the program,
# and time the program out. So, unless both go to a terminal, the program
# writes into files that are handed on once it has ended.
if [ -t 1 ] && [ -t 2 ] && [ -z "${MT_RUN_LOG:-}" ]; then
  exec wine "$@"
fi
# MT_RUN_LOG=<file>: when each program started and ended, to tell a program
# that does not end from one whose output another process still holds open.
if [ -n "${MT_RUN_LOG:-}" ]; then
  echo "$(date +%T.%N) start $$ $*" >> "$MT_RUN_LOG"
fi
captured="$(mktemp -d)"
rc=0
wine "$@" >"$captured/out" 2>"$captured/err" || rc=$?
if [ -n "${MT_RUN_LOG:-}" ]; then
  echo "$(date +%T.%N) end $$ rc=$rc $1" >> "$MT_RUN_LOG"
fi
cat "$captured/out"
cat "$captured/err" >&2
rm -rf "$captured"
# A crash on the platform's own side (GStreamer's threads, say) ends the
# loader by a signal, with nothing from Wine or the program.
if [ $rc -gt 128 ] && [ $rc -lt 160 ]; then
  echo "wine-run: $1 ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null || echo ?))" >&2
fi
exit $rc
