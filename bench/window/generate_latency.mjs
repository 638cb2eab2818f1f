// The page in the real window (one program or up to three, e.g. before and after a change) against the
// same page in Chromium over the test bridge, side by side on one X screen, each over a root of its
// own with the stand-in engine: real clicks and key presses (XTest), timed until the screen
// changes. Per round, alternating the targets:
//   typing 47 characters typed 30 ms apart into the emptied text box, from the last key until
//          the text box stops changing (the text shown; the caret does not blink)
//   key    a key press in the text box until the text box is repainted
//   row    Generate until the list of this run's generations first changes (the new row)
//   player Generate until the player's area has settled: its last change before a second
//          without any (the result fetched, decoded and drawn)
// Run through generate_latency.sh, which provides the X screen. The screen at the end stays in the
// build folder as generate_latency.png.
// Prints per target and figure the median and the range in ms.
// Usage: node generate_latency.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//        <stand-in server> <stand-in cli> <rounds> <name>=<vantrel_tts>...
import { execFile, spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { setTimeout as sleep } from "node:timers/promises";
import {
  CHROMIUM,
  SIZES,
  buildDir,
  buildEngineFolder,
  chromium,
  fail,
  runCheck,
  session,
  startBridge,
} from "../../tests/e2e/browser/harness.mjs";

const run = promisify(execFile);
// Screen columns of the windows, and of Chromium.
const WINDOW_X = [0, 1400, 2800];
const CHROMIUM_X = 4220;
const [roundsArg, ...programArgs] = process.argv.slice(7);
const ROUNDS = Number(roundsArg);
const programs = programArgs.map((arg) => {
  const cut = arg.indexOf("=");
  return cut > 0 ? [arg.slice(0, cut), arg.slice(cut + 1)] : ["window", arg];
});
if (!(ROUNDS > 0) || programs.length === 0 || programs.length > WINDOW_X.length)
  fail("usage: ... <rounds> <name>=<vantrel_tts> (one to three)");
const here = dirname(fileURLToPath(import.meta.url));
const watcher = join(here, "x11_click_watch.py");
const typeWatcher = join(here, "x11_type_watch.py");
const PACKAGE = "qwen3_tts_1_7b_customvoice_bf16";
const TEXT = "你好，这是窗口与浏览器的对比测试。";
const TYPED = "the quick brown fox jumps over the lazy dog abc"; // 47 characters
const TYPING_DELAY_MS = 30;

// Page coordinates at the default window size (1360x860).
const EDITOR_CLICK = [600, 300];
const EDITOR = [12, 56, 916, 40];
const GENERATE = [1151, 799];
const LIST = [12, 485, 916, 165];
const PLAYER = [12, 662, 916, 120];

async function watch(action, origin, ...regions) {
  const at = (r) => [r[0] + origin[0], r[1] + origin[1], r[2], r[3]].join(",");
  const { stdout } = await run("python3", [watcher, ...action, ...regions.map(at)]);
  // [first, last] change per region
  return stdout.trim().split(" ").map((v) => (v === "-" ? [NaN, NaN] : v.split("/").map(Number)));
}
const click = (origin, [x, y], ...regions) =>
  watch(["click", String(origin[0] + x), String(origin[1] + y)], origin, ...regions);

async function typeText(origin, text) {
  await click(origin, EDITOR_CLICK);
  await run("xdotool", ["type", "--delay", "30", text]);
}

// A real window on a root of its own, moved to screen column `x`; resolves with its id and
// screen origin.
async function startWindow(work, name, exe, x) {
  const root = join(work, `${name}-root`);
  const home = join(work, `${name}-home`);
  const runtime = join(work, `${name}-runtime`);
  await buildEngineFolder(join(root, "engine"), join(root, "models"), [PACKAGE]);
  await copyFile(exe, join(root, "vantrel_tts"));
  await mkdir(join(home, ".config", "gtk-3.0"), { recursive: true });
  await writeFile(join(home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
  await mkdir(runtime, { recursive: true, mode: 0o700 });
  const before = new Set(await windowIds());
  const app = spawn(join(root, "vantrel_tts"), ["--test-only-outside-url", "http://127.0.0.1:9"], {
    stdio: "ignore",
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: "1" },
  });
  session.closers.push(async () => app.kill("SIGTERM"));
  for (let i = 0; i < 120; i += 1) {
    const id = (await windowIds()).find((w) => !before.has(w));
    if (id) {
      await run("xdotool", ["windowmove", "--sync", id, String(x), "0"]);
      const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
      const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
      return { id, origin: [Number(v.X), Number(v.Y)] };
    }
    await sleep(250);
  }
  fail(`the window ${name} did not appear`);
}

async function windowIds() {
  const found = await run("xdotool", ["search", "--onlyvisible", "--name", "VANTREL-TTS"]).catch(
    () => null,
  );
  return found ? found.stdout.trim().split("\n").filter(Boolean) : [];
}

// Chromium with a window on the X screen, on the bridge's page; resolves with its id and the
// page's screen origin.
async function startChromium(work, x) {
  const root = join(work, "bridge-root");
  await buildEngineFolder(join(root, "engine"), join(root, "models"), [PACKAGE]);
  const bridgeAt = await startBridge(root);
  session.browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: false,
    chromiumSandbox: false,
    args: [
      `--window-position=${x},0`,
      "--no-sandbox",
      "--no-first-run",
      "--disable-quic",
      "--no-proxy-server",
      "--disable-background-networking",
      "--disable-component-update",
    ],
  });
  const context = await session.browser.newContext({ viewport: SIZES[0] });
  const page = await context.newPage();
  await page.goto(bridgeAt.url, { waitUntil: "load" });
  await page.getByTestId("side-panel").waitFor({ state: "visible", timeout: 60_000 });
  // As in the windows, whose toolkit settings turn blinking off: the caret stays put.
  await page.addStyleTag({ content: "* { caret-color: transparent !important; }" });
  const [sx, sy, dx, dy] = await page.evaluate(() => [
    window.screenX,
    window.screenY,
    window.outerWidth - window.innerWidth,
    window.outerHeight - window.innerHeight,
  ]);
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--class", "chromium"]);
  const ids = stdout.trim().split("\n");
  return { id: ids[ids.length - 1], origin: [sx + dx, sy + dy] };
}

// Keyboard input goes to the focused window (there is no window manager).
const focus = (target) => run("xdotool", ["windowfocus", "--sync", target.id]);

// Empties the text box, waits for the window to catch up, and types TYPED; the milliseconds from
// the last key until the text box stopped changing.
async function typingLag(origin) {
  await click(origin, EDITOR_CLICK);
  await run("xdotool", ["key", "ctrl+a", "BackSpace"]);
  await sleep(2_000);
  const at = [EDITOR[0] + origin[0], EDITOR[1] + origin[1], EDITOR[2], EDITOR[3]].join(",");
  const { stdout } = await run("python3", [typeWatcher, TYPED, String(TYPING_DELAY_MS), at]);
  return stdout.trim() === "-" ? NaN : Number(stdout.trim());
}

const sorted = (xs) => xs.filter(Number.isFinite).sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : Math.round((s[m - 1] + s[m]) / 2);
};
const range = (xs) => {
  const s = sorted(xs);
  const missed = xs.length - s.length;
  return `${s[0]}-${s[s.length - 1]}${missed ? ` (${missed} missed)` : ""}`;
};

await runCheck("generate latency", 60 * 60_000, async () => {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-bench-window-"));
  const targets = {};
  for (const [i, [name, exe]] of programs.entries())
    targets[name] = await startWindow(session.work, name, exe, WINDOW_X[i]);
  targets.chromium = await startChromium(session.work, CHROMIUM_X);
  await sleep(5_000); // the services up
  const figures = Object.fromEntries(
    Object.keys(targets).map((name) => [name, { typing: [], key: [], row: [], player: [] }]),
  );
  for (const target of Object.values(targets)) {
    const { origin } = target;
    await focus(target);
    await typeText(origin, TEXT);
    // Four rows fill the list's height: from then on the layout stays put.
    for (let i = 0; i < 4; i += 1) await click(origin, GENERATE, LIST, PLAYER);
  }
  const names = Object.keys(targets);
  for (let round = 0; round < ROUNDS; round += 1) {
    // The order turns by one each round.
    for (let k = 0; k < names.length; k += 1) {
      const name = names[(round + k) % names.length];
      const target = targets[name];
      const { origin } = target;
      await focus(target);
      figures[name].typing.push(await typingLag(origin));
      await click(origin, EDITOR_CLICK);
      const [[key]] = await watch(["key", String(round % 10)], origin, EDITOR);
      const [[row], [, player]] = await click(origin, GENERATE, LIST, PLAYER);
      figures[name].key.push(key);
      figures[name].row.push(row);
      figures[name].player.push(player);
      console.log(
        `round ${round + 1} ${name}: typing ${figures[name].typing.at(-1)} key ${key} row ${row} player ${player}`,
      );
    }
  }
  await run("import", ["-window", "root", join(buildDir, "generate_latency.png")]);
  console.log(`ms over ${ROUNDS} rounds, median (range):`);
  console.log(`  ${"target".padEnd(10)} ${["typing", "key", "row", "player"].map((f) => f.padEnd(30)).join("")}`);
  for (const [name, f] of Object.entries(figures))
    console.log(
      `  ${name.padEnd(10)} ${["typing", "key", "row", "player"]
        .map((k) => `${median(f[k])} (${range(f[k])})`.padEnd(30))
        .join("")}`,
    );
});
