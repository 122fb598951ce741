"""Compares a picture the headless runner wrote (one pixel per cell, as PPM)
with a capture of the window's world view at the start-up camera: the pixel
at the centre of every cell must be the picture's pixel for that cell.

usage: picture_matches.py SHOT.ppm PICTURE.ppm
Exit 0 when every cell matches within 1 (the window's blend may round the
other way), 1 otherwise, listing the first few cells that differ."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ppm  # noqa: E402

sw, sh, shot = ppm.load(sys.argv[1])
pw, ph, pic = ppm.load(sys.argv[2])
zoom, cam_x, cam_y = 0.0609375, -164.10256410256443, -492.3076923076924
bad = 0
for row in range(ph):
    for col in range(pw):
        x = math.floor((80.0 * col + 40 - cam_x) * zoom)
        y = math.floor((80.0 * row + 40 - cam_y) * zoom)
        if not (0 <= x < sw and 0 <= y < sh):
            continue
        s = shot[(y * sw + x) * 3:(y * sw + x) * 3 + 3]
        p = pic[(row * pw + col) * 3:(row * pw + col) * 3 + 3]
        if any(abs(a - b) > 1 for a, b in zip(s, p)):
            bad += 1
            if bad <= 8:
                print(f'cell ({col}, {row}) at ({x}, {y}): window {tuple(s)}, picture {tuple(p)}')
if bad:
    print(f'{bad} of {pw * ph} cells differ')
    sys.exit(1)
print(f'{pw * ph} cells match the picture')
