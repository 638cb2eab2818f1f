#!/usr/bin/env python3
"""The real window's start-up against an empty WebKitGTK window (empty_window), in alternating
rounds on one X screen; the order turns by one each round. Each start gets a fresh root (the
program's own folder, with the stand-in engine and the default model's placeholder package, as
the window test prepares it) and a fresh home folder. Per start, from the exec on:
  command  the page's first command (config_get), seen as the second opening of
           config/config.json: set-up writes the file through a temporary file and a rename,
           the window's theme is read once before the page loads, then config_get reads it;
           for the anchor, its one message arriving (its "message" line)
  shown    the window's first look (its title-bar area first differs from the empty screen)
  main     the main view: the title-bar area shows the icon and the name (8 colours or more,
           as the window test tells it from the splash); for the anchor, its page's colour
The program's window shows once its page is committed, so "command - shown" is about the page's
own part of the first command (loading and running its script), and "main - command" the
splash's commands, the engine's start among them.
  memory   RSS and PSS of the program and its WebKit processes 16 s after the exec
           (/proc/<pid>/smaps_rollup); the stand-in engine, which the page starts, apart
Prints each start, then median and min-max per program and the ratios to the anchor.
Run through window_startup.sh, which provides the X screen.
Usage: window_startup.py <anchor> <engine-folder tool> <stand-in server> <stand-in cli> <rounds>
       <name>=<vantrel_tts>...
"""
import ctypes
import os
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from x11_screen import grab, open_display  # noqa: E402

SCREEN = (1920, 1080)
WINDOW = (1360, 860)
ORIGIN = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)
TITLE = (ORIGIN[0] + 12, ORIGIN[1] + 10, 200, 24)
ANCHOR_COLOUR = bytes([0xCC, 0x66, 0x33])  # #3366cc as B, G, R
# WINDOW_MEMORY_AT_S=0 leaves the memory out: each start then ends once its times are in, and
# many more rounds fit in the same time.
MEMORY_AT_S = float(os.environ.get("WINDOW_MEMORY_AT_S", "16"))
TIMEOUT_S = 60.0
SETTLE_S = 1.0
PACKAGE = "qwen3_tts_1_7b_customvoice_bf16"
CLOSED = "http://127.0.0.1:9"

libc = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x20


class Screen:
    def __init__(self):
        self.display, self.root = open_display()

    def pixels(self, x, y, w, h):
        """The region's pixels as 4-byte values."""
        data = grab(self.display, self.root, x, y, w, h)
        return [data[i:i + 4] for i in range(0, len(data), 4)]


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def memory(pid):
    """{group: [rss_kib, pss_kib]} over the process tree: program, web, network, engine, other."""
    groups = {}
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                rollup = f.read()
        except OSError:
            continue
        values = {}
        for line in rollup.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
                values[parts[0]] = int(parts[1])
        if p == pid:
            group = "program"
        elif comm.startswith("WebKitWebProces"):
            group = "web"
        elif comm.startswith("WebKitNetworkPr"):
            group = "network"
        elif comm.startswith("audiocpp"):
            group = "engine"
        else:
            group = "other"
        total = groups.setdefault(group, [0, 0])
        total[0] += values.get("Rss:", 0)
        total[1] += values.get("Pss:", 0)
    return groups


def inotify_watch(path):
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, path.encode(), IN_OPEN) < 0:
        raise SystemExit(f"inotify on {path} failed")
    return fd


def opened_names(fd):
    names = []
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return names
    off = 0
    while off < len(data):
        _, _, _, length = struct.unpack_from("iIII", data, off)
        names.append(data[off + 16:off + 16 + length].rstrip(b"\0").decode())
        off += 16 + length
    return names


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def start_once(screen, kind, exe, tools, work):
    """One start; returns {command, shown, main, memory} (times in ms)."""
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1")
    fd = None
    if kind == "app":
        root = os.path.join(work, "app")
        os.makedirs(os.path.join(root, "config"))
        shutil.copy2(exe, os.path.join(root, "vantrel_tts"))
        engine_tool, server, cli = tools
        subprocess.run([engine_tool, "--out", os.path.join(root, "engine"), "--server", server,
                        "--cli", cli, "--models-dir", os.path.join(root, "models"),
                        "--packages", PACKAGE], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        fd = inotify_watch(os.path.join(root, "config"))
        argv = [os.path.join(root, "vantrel_tts"), "--test-only-outside-url", CLOSED]
    else:
        argv = [exe]
    time.sleep(SETTLE_S)  # the copies and the engine folder written, for every program alike
    empty = screen.pixels(*TITLE)
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=work, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    ms = lambda: (time.monotonic() - t0) * 1000
    result = {}
    opens = 0
    out = proc.stdout.fileno()
    os.set_blocking(out, False)
    while "memory" not in result:
        if time.monotonic() - t0 > TIMEOUT_S or proc.poll() is not None:
            break
        waits = [out] + ([fd] if fd is not None else [])
        ready, _, _ = select.select(waits, [], [], 0.002)
        if fd is not None and fd in ready:
            opens += opened_names(fd).count("config.json")
            if opens >= 2 and "command" not in result:
                result["command"] = ms()
        if out in ready:
            try:
                text = os.read(out, 4096)
            except BlockingIOError:
                text = b""
            if b"message" in text and "command" not in result:
                result["command"] = ms()
        if "main" not in result:
            now = screen.pixels(*TITLE)
            if "shown" not in result and now != empty:
                result["shown"] = ms()
            if kind == "app":
                if len(set(now)) >= 8:
                    result["main"] = ms()
            elif all(p[:3] == ANCHOR_COLOUR for p in now):
                result["main"] = ms()
        if MEMORY_AT_S <= 0 and "command" in result and "main" in result:
            break
        if MEMORY_AT_S > 0 and time.monotonic() - t0 >= MEMORY_AT_S:
            result["memory"] = memory(proc.pid)
    stop(proc)
    if fd is not None:
        os.close(fd)
    return result


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return f"{statistics.median(values):7.0f} ({min(values):.0f}-{max(values):.0f})"


def main():
    if len(sys.argv) < 7:
        raise SystemExit(__doc__)
    anchor, engine_tool, server, cli, rounds = sys.argv[1:6]
    programs = [(a.split("=", 1)[0], "app", os.path.realpath(a.split("=", 1)[1]))
                for a in sys.argv[6:]]
    programs.append(("anchor", "anchor", os.path.realpath(anchor)))
    tools = (engine_tool, server, cli)
    screen = Screen()
    results = {name: [] for name, _, _ in programs}
    for r in range(int(rounds)):
        # Each round starts with the next program, so none always follows the same one.
        for name, kind, exe in programs[r % len(programs):] + programs[:r % len(programs)]:
            work = tempfile.mkdtemp(prefix="vantrel-window-bench-")
            try:
                res = start_once(screen, kind, exe, tools, work)
            finally:
                time.sleep(0.5)  # the web processes may still be writing their cache
                shutil.rmtree(work, ignore_errors=True)
            results[name].append(res)
            mem = res.get("memory", {})
            groups = " ".join(f"{g} {v[0] // 1024}/{v[1] // 1024}" for g, v in sorted(mem.items()))
            print(f"round {r + 1} {name:8} command {res.get('command', -1):6.0f} ms  "
                  f"shown {res.get('shown', -1):6.0f} ms  main {res.get('main', -1):6.0f} ms  "
                  f"MiB rss/pss: {groups}", flush=True)

    def total(res, i):
        mem = res.get("memory")
        if not mem:
            return None
        return sum(v[i] for g, v in mem.items() if g != "engine") / 1024

    def gap(res, first, then):
        return res[then] - res[first] if first in res and then in res else None

    def part(res, group, i):
        mem = res.get("memory")
        return mem[group][i] / 1024 if mem and group in mem else None

    measures = [
        ("first command / message, ms", lambda res: res.get("command")),
        ("window shown, ms", lambda res: res.get("shown")),
        ("main view / page paint, ms", lambda res: res.get("main")),
        ("  command - shown, ms", lambda res: gap(res, "shown", "command")),
        ("  main - command, ms", lambda res: gap(res, "command", "main")),
        ("RSS at 16 s (no engine), MiB", lambda res: total(res, 0)),
        ("PSS at 16 s (no engine), MiB", lambda res: total(res, 1)),
        ("  web process RSS, MiB", lambda res: part(res, "web", 0)),
        ("  web process PSS, MiB", lambda res: part(res, "web", 1)),
        ("  program RSS, MiB", lambda res: part(res, "program", 0)),
        ("  network process RSS, MiB", lambda res: part(res, "network", 0)),
        ("  engine RSS, MiB", lambda res: part(res, "engine", 0)),
    ]
    print(f"\nmedian (min-max) over {rounds} rounds")
    print(f"{'':32}" + "".join(f"{name:>22}" for name, _, _ in programs))
    for label, get in measures:
        print(f"{label:32}" + "".join(f"{summary([get(x) for x in results[name]]):>22}"
                                     for name, _, _ in programs))
    anchor_results = results["anchor"]
    print("\nratio of medians to the anchor")
    for label, get in [m for m in measures if not m[0].startswith(" ")]:
        base = [get(x) for x in anchor_results if get(x) is not None]
        if not base:
            continue
        line = f"{label:32}"
        for name, kind, _ in programs:
            if kind != "app":
                continue
            vals = [get(x) for x in results[name] if get(x) is not None]
            if vals:
                line += f"  {name} {statistics.median(vals) / statistics.median(base):.2f}x"
        print(line)


main()
