#!/usr/bin/env python3
"""Watches one screen pixel for a while, as often as the X server answers, and prints each
colour it showed as "rrggbb" in the order first seen, one a line.
Usage: pixel_watch.py <x> <y> <seconds>
"""
import sys
import time

sys.dont_write_bytecode = True
from x11_screen import grab, open_display  # noqa: E402


def main():
    x, y, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    display, root = open_display()
    seen = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        b, g, r = grab(display, root, x, y, 1, 1)[:3]
        colour = f"{r:02x}{g:02x}{b:02x}"
        if colour not in seen:
            seen.append(colour)
            print(colour, flush=True)
        time.sleep(0.0005)


main()
