#!/usr/bin/env bash
# Makes the compressed media fixtures with the Linux ffmpeg:
#   make-fixtures.sh <output dir>
# Every picture is split into four flat quadrants (top left red, top right
# green, bottom left blue, bottom right white), so a test can check colours of
# any decoded frame within codec tolerance. Files are rewritten only when
# missing, so parallel test runs find them complete.
set -euo pipefail

out="${1:?usage: make-fixtures.sh <output dir>}"
mkdir -p "$out"

quadrants="color=c=black:s=160x120:r=25:d=2,format=rgb24,\
geq=r='if(lt(Y\,H/2)\,if(lt(X\,W/2)\,255\,0)\,if(lt(X\,W/2)\,0\,255))':\
g='if(lt(Y\,H/2)\,if(lt(X\,W/2)\,0\,255)\,if(lt(X\,W/2)\,0\,255))':\
b='if(lt(Y\,H/2)\,0\,255)'"
tone="sine=frequency=440:sample_rate=44100:duration=2"

make() {
  local name="$1"; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.tmp.$$.$name"
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp"
  mv -f "$tmp" "$out/$name"
}

make h264_aac.mp4 -f lavfi -i "$quadrants" -f lavfi -i "$tone" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -c:a aac -b:a 64k -shortest -f mp4
# MPEG-1 video with MP2 sound, in AVI: the 32-bit GStreamer set installed
# here has no MPEG program stream demultiplexer nor MPEG video parser, so
# neither a .mpg nor a bare .m1v stream would play.
make mpeg1_mp2.avi -f lavfi -i "$quadrants" -f lavfi -i "$tone" \
  -c:v mpeg1video -q:v 2 -c:a mp2 -b:a 128k -shortest -f avi
