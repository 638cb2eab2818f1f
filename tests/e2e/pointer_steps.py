#!/usr/bin/env python3
"""Plays pointer steps through XTest. The whole sequence goes to the X server at once and the
server keeps each wait, so a busy machine cannot stretch a double click apart.
Usage: pointer_steps.py <step>...
Steps: move:<x>,<y> (screen point), down, up (the primary button), wait:<ms> (before the next step)
"""
import sys

sys.dont_write_bytecode = True
from x11_screen import open_display, x11, xtst  # noqa: E402


def main():
    display, _ = open_display()
    wait = 0
    for step in sys.argv[1:]:
        name, _, value = step.partition(":")
        if name == "wait":
            wait += int(value)
            continue
        if name == "move":
            x, y = (int(v) for v in value.split(","))
            xtst.XTestFakeMotionEvent(display, -1, x, y, wait)
        elif name in ("down", "up"):
            xtst.XTestFakeButtonEvent(display, 1, name == "down", wait)
        else:
            raise SystemExit(__doc__)
        wait = 0
    x11.XSync(display, 0)


main()
