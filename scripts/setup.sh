#!/usr/bin/env bash
# Installs what a fresh Debian 12 or Debian 13 machine lacks to build and run
# the plug-in, then prepares the Wine prefix and the headless display. Safe to
# run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
need_pkgs=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

sudo_cmd=""
if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi

# wine32 is an i386 package; apt-get update below picks up the new
# architecture's lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
fi

# nginx, openssl and python3: the URL tests serve their clips from their own
# nginx and fault server, started on free ports of 127.0.0.1 (tests/http).
# zip: make dist packs the modules with it. clang-format-19: the format test
# and make format (another version formats some lines otherwise); both
# releases have this one. GStreamer's bad and ugly sets add the MPEG-2
# program and transport stream, ASF and RealMedia readers and more decoders.
for p in g++-mingw-w64-i686-posix mingw-w64-i686-dev cmake ninja-build make \
         wine wine32:i386 wine64 xvfb xauth x11-utils ffmpeg googletest \
         gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 \
         gstreamer1.0-libav:i386 gstreamer1.0-plugins-bad:i386 \
         gstreamer1.0-plugins-ugly:i386 libgl1:i386 libgl1-mesa-dri:i386 \
         nginx openssl python3 zip clang-format-19; do
  have "$p" || need_pkgs+=("$p")
done

if [ "${#need_pkgs[@]}" -gt 0 ]; then
  echo "setup: installing ${need_pkgs[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${need_pkgs[@]}" >/dev/null
fi

"$here/scripts/prefix.sh"
