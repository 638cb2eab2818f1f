// The page in the real window against the same page in Chromium over the test bridge, side by
// side on one X screen, each over a root of its own with the stand-in engine: real clicks and
// key presses (XTest), timed until the screen changes. Per round, alternating the two:
//   key    a key press in the text box until the text box is repainted
//   row    Generate until the list of this run's generations first changes (the new row)
//   player Generate until the player's area has settled: its last change before a second
//          without any (the result fetched, decoded and drawn)
// Run through generate_latency.sh, which provides the X screen. The screen at the end stays in the
// build folder as generate_latency.png.
// Usage: node generate_latency.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//        <stand-in server> <stand-in cli> <vantrel_tts> [rounds]
import { execFile, spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp } from "node:fs/promises";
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
const [appExe, roundsArg] = process.argv.slice(7);
if (!appExe) fail("usage: ... <vantrel_tts> [rounds]");
const ROUNDS = Number(roundsArg ?? 8);
const watcher = join(dirname(fileURLToPath(import.meta.url)), "x11_click_watch.py");
const PACKAGE = "qwen3_tts_1_7b_customvoice_bf16";
const TEXT = "你好，这是窗口与浏览器的对比测试。";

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

// The real window on a root of its own; resolves with its id and screen origin.
async function startWindow(work) {
  const root = join(work, "window-root");
  await buildEngineFolder(join(root, "engine"), join(root, "models"), [PACKAGE]);
  await copyFile(appExe, join(root, "vantrel_tts"));
  await mkdir(join(work, "home"), { recursive: true });
  await mkdir(join(work, "runtime"), { recursive: true, mode: 0o700 });
  const app = spawn(join(root, "vantrel_tts"), ["--test-only-outside-url", "http://127.0.0.1:9"], {
    stdio: "ignore",
    env: {
      ...process.env,
      HOME: join(work, "home"),
      XDG_RUNTIME_DIR: join(work, "runtime"),
      NO_AT_BRIDGE: "1",
    },
  });
  session.closers.push(async () => app.kill("SIGTERM"));
  for (let i = 0; i < 120; i += 1) {
    const found = await run("xdotool", ["search", "--onlyvisible", "--name", "VANTREL-TTS"]).catch(
      () => null,
    );
    const id = found?.stdout.trim().split("\n")[0];
    if (id) {
      const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
      const v = Object.fromEntries(stdout.trim().split("\n").map((l) => l.split("=")));
      return { id, origin: [Number(v.X), Number(v.Y)] };
    }
    await sleep(250);
  }
  fail("the window did not appear");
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

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

await runCheck("generate latency", 30 * 60_000, async () => {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-bench-window-"));
  const targets = {
    window: await startWindow(session.work),
    chromium: await startChromium(session.work, 2820),
  };
  await sleep(5_000); // both services up
  const figures = {
    window: { key: [], row: [], player: [] },
    chromium: { key: [], row: [], player: [] },
  };
  for (const target of Object.values(targets)) {
    const { origin } = target;
    await focus(target);
    await typeText(origin, TEXT);
    // Four rows fill the list's height: from then on the layout stays put.
    for (let i = 0; i < 4; i += 1) await click(origin, GENERATE, LIST, PLAYER);
  }
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, target] of Object.entries(targets)) {
      const { origin } = target;
      await focus(target);
      await click(origin, EDITOR_CLICK);
      const [[key]] = await watch(["key", String(round % 10)], origin, EDITOR);
      const [[row], [, player]] = await click(origin, GENERATE, LIST, PLAYER);
      figures[name].key.push(key);
      figures[name].row.push(row);
      figures[name].player.push(player);
    }
  }
  await run("import", ["-window", "root", join(buildDir, "generate_latency.png")]);
  console.log(`median ms over ${ROUNDS} rounds (key / row / player):`);
  for (const [name, f] of Object.entries(figures))
    console.log(
      `  ${name.padEnd(8)} ${median(f.key)} / ${median(f.row)} / ${median(f.player)}` +
        `   rows ${f.row.join(" ")}   players ${f.player.join(" ")}`,
    );
});
