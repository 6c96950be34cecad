#!/usr/bin/env bash
# Makes the compressed media fixtures with the Linux ffmpeg:
#   make-fixtures.sh <output dir> [bench]
# With "bench" it also makes the larger clips only the benchmarks play.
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

# Numbered clips: frame n is a flat grey of luma 16 + 9n, so any decoder's
# picture tells which frame it is (RGB level about 10.5 n). One second at
# 25 fps, as an H.264 MP4 and as an uncompressed AVI, and a 3-frame AVI.
numbered="color=c=black:s=320x240:r=25:d=1,format=yuv420p,geq=lum='16+9*N':cb=128:cr=128"
make numbered_1s.mp4 -f lavfi -i "$numbered" -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -f mp4
make numbered_1s.avi -f lavfi -i "$numbered" -c:v rawvideo -pix_fmt bgr24 -f avi
make numbered_3f.avi -f lavfi -i "$numbered" -frames:v 3 -c:v rawvideo -pix_fmt bgr24 -f avi
# The same numbering at 640x480, for the loop seam benchmark.
numbered640="color=c=black:s=640x480:r=25:d=1,format=yuv420p,geq=lum='16+9*N':cb=128:cr=128"
make numbered_640.mp4 -f lavfi -i "$numbered640" -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -f mp4
make numbered_640.avi -f lavfi -i "$numbered640" -c:v rawvideo -pix_fmt bgr24 -f avi

# A download cut short: an MP4 with its index first (faststart), H.264 and
# AAC, cut off 200 bytes after the index, inside its first video sample.
box_size() {   # box_size file offset: the 32-bit big-endian size there
  od -An -tu1 -j "$2" -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }'
}
if [ ! -s "$out/cut_faststart.mp4" ]; then
  make whole_faststart.mp4 -f lavfi -i "$quadrants" -f lavfi -i "$tone" \
    -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -c:a aac -b:a 64k -shortest \
    -movflags +faststart -f mp4
  ftyp=$(box_size "$out/whole_faststart.mp4" 0)
  moov=$(box_size "$out/whole_faststart.mp4" "$ftyp")
  tmp="$out/.tmp.$$.cut_faststart.mp4"
  head -c $(( ftyp + moov + 200 )) "$out/whole_faststart.mp4" > "$tmp"
  mv -f "$tmp" "$out/cut_faststart.mp4"
fi

# A 1080p H.264/AAC clip of some megabytes with its index at the end (no
# faststart), tagged BT.709: for playing from a web server, and its benchmark.
hd="testsrc2=s=1920x1080:r=25:d=10"
make hd_1080p.mp4 -f lavfi -i "$hd" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -b:v 6M -maxrate 6M -bufsize 3M -g 25 \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -b:a 64k -shortest -f mp4

# Files of other kinds, each with one property: H.264 and VP9 video in AVI
# (the platform may have no decoder path for one of them: the load says
# so), sound without a picture, two sound tracks (one is played), and the
# quadrants with a track matrix that turns them.
make h264_mp3.avi -f lavfi -i "$quadrants" -f lavfi -i "$tone" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -c:a libmp3lame -b:a 64k -shortest -f avi
make vp9_mp3.avi -f lavfi -i "$quadrants" -f lavfi -i "$tone" \
  -c:v libvpx-vp9 -deadline realtime -c:a libmp3lame -b:a 64k -shortest -f avi
make mpeg2_mp2.ts -f lavfi -i "$quadrants" -f lavfi -i "$tone" -c:v mpeg2video -q:v 2 -c:a mp2 -shortest -f mpegts
make wmv2_wma.wmv -f lavfi -i "$quadrants" -f lavfi -i "$tone" -c:v wmv2 -q:v 2 -c:a wmav2 -shortest -f asf
make sound_only.m4a -f lavfi -i "$tone" -c:a aac -b:a 64k -f mp4
make two_sounds.mp4 -f lavfi -i "$quadrants" -f lavfi -i "$tone" -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=2" \
  -map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -c:a aac -b:a 64k -shortest -f mp4
# ffmpeg's rotate tag N writes the matrix of a picture shown turned N
# degrees counterclockwise; the files are named by the clockwise turn.
for shown in 90:270 180:180 270:90; do
  make "turned_cw${shown%%:*}.mp4" -i "$out/h264_aac.mp4" -map 0:v -c copy -metadata:s:v:0 "rotate=${shown##*:}" -f mp4
done

[ "${2:-}" = bench ] || exit 0
# The scene benchmark's H.264 channels: eight different 640x480 25 fps clips
# of 12 s (the scene is bound for 10 s), each a test picture turned to its
# own hue.
for i in 0 1 2 3 4 5 6 7; do
  make "scene_$i.mp4" -f lavfi -i "testsrc2=s=640x480:r=25:d=12,hue=h=$(( i * 45 ))" \
    -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -f mp4
done
# The time to the first frame at 1080p.
make first_1080.mp4 -f lavfi -i "testsrc2=s=1920x1080:r=25:d=2" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -f mp4
