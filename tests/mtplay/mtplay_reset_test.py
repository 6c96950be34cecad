#!/usr/bin/env python3
"""mtplay, the demo host, with its device reset in the middle of playback, on
real clips and a real device, as a user runs it:
  mtplay_reset_test.py WINE_RUN MTPLAY AVIGEN PRESS_KEY FIXTURES WORK
Each case checks that mtplay survives the reset or the recreated device
(exit 0, its closing line), prints one line per reset, and that every
channel uploads new video frames after it; a recreated device leaves no
reference to the old one. One case asks for the reset with the d key in mtplay's window. The last case checks that the scene state comes back with Reset:
the cube drawn after a reset covers the same pixels as one drawn without.
"""
import os
import re
import subprocess
import sys
import zlib

WINE_RUN, MTPLAY, AVIGEN, PRESS_KEY, FIXTURES, WORK = sys.argv[1:7]

RESET = re.compile(r"^mtplay: device reset at (\d+) ms, position ([-\d.]+) ms, "
                   r"new video frames uploaded (?:per channel )?([\d ]+)$")
RECREATED = re.compile(r"^mtplay: device recreated at (\d+) ms, position ([-\d.]+) ms, "
                       r"old device references left (\d+), new video frames uploaded (?:per channel )?([\d ]+)$")
CLOSING = re.compile(r"^mtplay: frames drawn (\d+), new video frames uploaded (\d+), "
                     r"position ([-\d.]+) ms, duration ([\d.]+) ms, status (\w+)$")
GRID_CLOSING = re.compile(r"^mtplay: frames drawn (\d+), channels (\d+), "
                          r"new video frames uploaded per channel ([\d ]+)$")

failures = []


def check(case, condition, what):
    if not condition:
        failures.append("%s: %s" % (case, what))
    return condition


def run(program, *args):
    # A hung graph must fail the case, not the whole CTest run.
    done = subprocess.run([WINE_RUN, program] + list(args), cwd=WORK, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def counts(text):
    return [int(n) for n in text.split()]


class Played:
    """What one mtplay run printed: its resets and its closing line."""

    def __init__(self, case, args, key=None):
        if key:
            self.code, out, self.err = run(PRESS_KEY, key, MTPLAY, *args)
        else:
            self.code, out, self.err = run(MTPLAY, *args)
        self.resets = []  # (at ms, position ms, uploads per channel)
        self.closing = None  # (uploads per channel, position ms or None)
        for line in out.splitlines():
            line = line.strip()
            m = RESET.match(line)
            if m:
                self.resets.append((int(m.group(1)), float(m.group(2)), counts(m.group(3))))
            m = RECREATED.match(line)
            if m:
                # Nothing of the old device may outlive it.
                check(case, m.group(3) == "0", "%s references to the old device left" % m.group(3))
                self.resets.append((int(m.group(1)), float(m.group(2)), counts(m.group(4))))
            m = CLOSING.match(line)
            if m:
                self.closing = ([int(m.group(2))], float(m.group(3)))
            m = GRID_CLOSING.match(line)
            if m:
                self.closing = (counts(m.group(3)), None)
        check(case, self.code == 0, "exit code %d\n%s\n%s" % (self.code, out, self.err[-2000:]))
        check(case, self.closing is not None, "no closing line in\n" + out)


def clip(name):
    return os.path.join(FIXTURES, name)


def long_clip():
    # Long enough that a reload from the start would show in the position.
    path = os.path.join(WORK, "bars_10s.avi")
    if not os.path.exists(path):
        code, _, err = run(AVIGEN, "bars_10s.part", "--pattern", "bars", "--seconds", "10", "--audio", "--width",
                           "160", "--height", "120")
        if code != 0:
            sys.exit("avigen failed: " + err[-2000:])
        os.replace(os.path.join(WORK, "bars_10s.part"), path)
    return path


def cases():
    """name, mtplay arguments, resets expected, whether the place must be kept,
    the key pressed. The place check needs a clip longer than the run and more
    time before the reset than after it: a channel that started again from
    0 ms would end short of where it was at the reset. The key is pressed as
    soon as the window shows, so its reset may come before the first frame."""
    return [
        ("a file with sound keeps its place", [long_clip(), "--reset-at", "3", "--seconds", "5"], 1, True, None),
        ("a looping H.264 MP4 reset every 1.5 s",
         [clip("h264_aac.mp4"), "--loop", "on", "--reset-every", "1.5", "--seconds", "4"], 2, False, None),
        ("a grid of two files",
         ["--grid", "2", clip("numbered_1s.avi"), clip("mpeg1_mp2.avi"), "--loop", "on", "--reset-at", "1.5",
          "--seconds", "3.5"], 1, False, None),
        ("the d key", [clip("h264_aac.mp4"), "--loop", "on", "--seconds", "3"], 1, False, "d"),
        ("a new device for a file with sound", [long_clip(), "--recreate-at", "3", "--seconds", "5"], 1, True, None),
        ("a grid on a new device and a reset",
         ["--grid", "2", clip("numbered_1s.avi"), clip("h264_aac.mp4"), "--loop", "on", "--recreate-at", "1.2",
          "--reset-at", "2.4", "--seconds", "3.5", "--multithreaded"], 2, False, None),
    ]


def check_case(name, args, resets, keepsPlace, key):
    played = Played(name, args, key)
    if not played.closing:
        return
    if not check(name, len(played.resets) == resets, "%d reset lines, not %d" % (len(played.resets), resets)):
        return
    uploads = [r[2] for r in played.resets] + [played.closing[0]]
    check(name, all(len(u) == len(uploads[0]) for u in uploads), "channel counts differ: %s" % uploads)
    for before, after in zip(uploads, uploads[1:]):
        check(name, all(a >= b for a, b in zip(after, before)), "an upload count went down: %s" % uploads)
    first = uploads[0]
    check(name, key or all(n > 0 for n in first), "no frame before the first reset: %s" % uploads)
    check(name, all(a > b for a, b in zip(uploads[-1], first)), "no new frame after the reset: %s" % uploads)
    if keepsPlace:
        at_reset, at_end = played.resets[0][1], played.closing[1]
        check(name, at_end >= at_reset, "position %.1f ms at the end, %.1f ms at the reset" % (at_end, at_reset))


def read_png(path):
    """The pixels of an 8-bit, non-interlaced RGB or RGBA PNG, rows of (r, g, b)."""
    data = open(path, "rb").read()
    pos, chunks = 8, {}
    while pos < len(data):
        size = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        chunks.setdefault(kind, []).append(data[pos + 8:pos + 8 + size])
        pos += size + 12
    header = chunks[b"IHDR"][0]
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour, interlace = header[8], header[9], header[12]
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit("%s: a PNG kind this test does not read" % path)
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride = width * step
    rows, above = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up, corner = above[x], above[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        above = line
    return rows


def check_scene_restored():
    # The cube's angle follows the frame count, so two runs of 60 frames draw
    # it in the same place; the video on it differs, its outline must not.
    name = "the scene after a reset"
    shots = []
    for extra in ([], ["--reset-at", "0.3"]):
        shot = os.path.join(WORK, "cube%d.png" % len(shots))
        if os.path.exists(shot):
            os.remove(shot)
        played = Played(name, [long_clip(), "--frames", "60", "--screenshot", shot] + extra)
        if not check(name, len(played.resets) == len(extra) // 2, "%d reset lines" % len(played.resets)):
            return
        shots.append(read_png(shot))
    background = (24, 28, 40)

    def is_background(pixel):
        return all(abs(a - b) <= 3 for a, b in zip(pixel, background))

    cube = [[not is_background(p) for p in row] for row in shots[0]]
    after = [[not is_background(p) for p in row] for row in shots[1]]
    covered = sum(map(sum, cube))
    differ = sum(a != b for ra, rb in zip(cube, after) for a, b in zip(ra, rb))
    check(name, covered > 10000, "the cube covers only %d pixels" % covered)
    check(name, differ * 100 <= covered, "%d of the cube's %d pixels differ after the reset" % (differ, covered))


def main():
    os.makedirs(WORK, exist_ok=True)
    for case in cases():
        check_case(*case)
    check_scene_restored()
    for failure in failures:
        print("FAILED " + failure)
    print("mtplay reset test: %s" % ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
