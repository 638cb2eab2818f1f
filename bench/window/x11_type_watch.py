#!/usr/bin/env python3
"""Types a text through XTest, one key every <delay> ms, and reports in milliseconds how long
after the last key the screen region stopped changing: the last change before it stays the same
for QUIET_S (the typed text fully shown). The caret must not blink (the callers turn blinking off).

Usage: x11_type_watch.py <text> <delay ms> <region>
The text holds lower-case ASCII letters and spaces; a region is x,y,width,height. Prints the
time from the last key to the last change, or "-" when nothing changed within 30 s.
"""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from x11_screen import grab, open_display, x11, xtst  # noqa: E402

QUIET_S = 1.5
LIMIT_S = 30.0


def keycode(display, char):
    name = "space" if char == " " else char
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        raise SystemExit(f"no key for {char!r}")
    return code


def main():
    text, delay_s = sys.argv[1], int(sys.argv[2]) / 1000
    region = tuple(int(v) for v in sys.argv[3].split(","))
    display, root = open_display()
    codes = [keycode(display, c) for c in text]
    last = grab(display, root, *region)
    changed = None
    start = time.monotonic()
    sent = 0
    last_key = None
    while True:
        now = time.monotonic()
        if sent < len(codes) and now >= start + sent * delay_s:
            xtst.XTestFakeKeyEvent(display, codes[sent], 1, 0)
            xtst.XTestFakeKeyEvent(display, codes[sent], 0, 0)
            x11.XFlush(display)
            sent += 1
            if sent == len(codes):
                last_key = time.monotonic()
            continue
        image = grab(display, root, *region)
        if image != last:
            last, changed = image, now
        if last_key is not None:
            if changed is not None and changed > last_key and now - changed > QUIET_S:
                break
            if now - last_key > LIMIT_S:
                break
        time.sleep(0.001)
    if changed is None or changed <= last_key:
        print("-")
    else:
        print(f"{(changed - last_key) * 1000:.0f}")


main()
