#!/usr/bin/env python3
"""Clicks at a screen point (or presses a key) through XTest and reports, in milliseconds, when
each of some screen regions first changed and when it last changed before staying the same for a
second. Talks to the X server directly (libX11, libXtst), so a poll of a region costs about a
millisecond.

Usage: x11_click_watch.py click <x> <y> <region>... | key <keysym> <region>...
A region is x,y,width,height. Prints first/last per region ("-" for one that did not change
within 30 s); after a key press, only until each region first changed (a caret keeps blinking).
"""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from x11_screen import grab, open_display, x11, xtst  # noqa: E402

# A region has settled once it stays the same this long.
QUIET_S = 1.0


def main():
    action, args = sys.argv[1], sys.argv[2:]
    if action == "click":
        cx, cy, regions = int(args[0]), int(args[1]), args[2:]
    elif action == "key":
        keysym, regions = args[0], args[1:]
    else:
        raise SystemExit(__doc__)
    regions = [tuple(int(v) for v in r.split(",")) for r in regions]
    display, root = open_display()
    if action == "click":
        xtst.XTestFakeMotionEvent(display, -1, cx, cy, 0)
        x11.XSync(display, 0)
        time.sleep(0.3)
    last = [grab(display, root, *r) for r in regions]
    first, settled = [None] * len(regions), [None] * len(regions)
    start = time.monotonic()
    if action == "click":
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    else:
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(keysym.encode()))
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    while time.monotonic() - start < 30:
        now = time.monotonic()
        for i, r in enumerate(regions):
            image = grab(display, root, *r)
            if image != last[i]:
                last[i], settled[i] = image, (now - start) * 1000
                if first[i] is None:
                    first[i] = settled[i]
        if None not in first and (action == "key" or all(now - start - t / 1000 > QUIET_S
                                                          for t in settled)):
            break
        time.sleep(0.002)
    print(" ".join("-" if f is None else f"{f:.0f}/{t:.0f}" for f, t in zip(first, settled)))


main()
