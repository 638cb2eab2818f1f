// Browser smoke test: Debian's Chromium, driven by playwright-core, against the test bridge.
// The title bar and the configuration view render, the maximize button reaches the host's
// window, the token travels only in the X-Bridge-Token header (no cookie, not in any URL the
// page asks for, gone from the address bar), and the page reports no error. The screenshot stays in the build folder as
// browser_smoke.png.
// Usage: node smoke.mjs <path to vantrel-tts-bridge> <build folder>
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const CHROMIUM = "/usr/bin/chromium";
const TOTAL_MS = 60_000;
const STEP_MS = 15_000;

const [bridgeExe, buildDir] = process.argv.slice(2);
if (!bridgeExe || !buildDir) {
  console.error("usage: node smoke.mjs <path to vantrel-tts-bridge> <build folder>");
  process.exit(2);
}
const shot = resolve(buildDir, "browser_smoke.png");

// playwright-core is a dev dependency of the front end, in web/node_modules.
const { chromium } = createRequire(new URL("../../../web/package.json", import.meta.url))(
  "playwright-core",
);

class Failure extends Error {}
const fail = (why) => {
  throw new Failure(why);
};

let work;
let bridge;
let bridgeLog = "";
let browser;

// Resolves with the URL the bridge prints once it accepts connections.
function startBridge(root) {
  bridge = spawn(bridgeExe, ["--root", root, "--test-hooks"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  bridge.stderr.setEncoding("utf8");
  bridge.stderr.on("data", (chunk) => (bridgeLog += chunk));
  return new Promise((resolveUrl, reject) => {
    let out = "";
    bridge.stdout.setEncoding("utf8");
    bridge.stdout.on("data", (chunk) => {
      out += chunk;
      const end = out.indexOf("\n");
      if (end < 0) return;
      const m = /^bridge listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=([0-9a-f]+))$/.exec(
        out.slice(0, end),
      );
      if (m) resolveUrl({ url: m[1], token: m[2] });
      else reject(new Failure(`unexpected bridge output: ${out.slice(0, end)}`));
    });
    bridge.on("error", (e) => reject(new Failure(`cannot start the bridge: ${e.message}`)));
    bridge.on("exit", (code, signal) =>
      reject(new Failure(`the bridge ended early (${signal ?? code})`)),
    );
  });
}

async function stopBridge() {
  if (!bridge || bridge.exitCode !== null || bridge.signalCode !== null) return;
  const exited = new Promise((r) => bridge.once("exit", r));
  bridge.kill("SIGTERM");
  const done = await Promise.race([exited.then(() => true), sleep(5_000).then(() => false)]);
  if (!done) {
    bridge.kill("SIGKILL");
    await exited;
  }
}

async function cleanup() {
  if (browser) await Promise.race([browser.close().catch(() => {}), sleep(10_000)]);
  await stopBridge();
  if (work) await rm(work, { recursive: true, force: true });
}

// Polls `probe` until it returns a truthy value or the step time runs out.
async function eventually(what, probe) {
  const until = Date.now() + STEP_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) fail(`${what}: not seen within ${STEP_MS / 1000} s`);
    await sleep(100);
  }
}

async function run() {
  work = await mkdtemp(join(tmpdir(), "vantrel-browser-smoke-"));
  const { url, token } = await startBridge(join(work, "root"));
  const origin = new URL(url).origin;

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    timeout: STEP_MS,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-proxy-server",
    ],
  });
  // launch() gives every browser a fresh profile folder of its own.
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  context.setDefaultTimeout(STEP_MS);
  const page = await context.newPage();

  const errors = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") errors.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`page: ${e.message}`));
  const requests = [];
  page.on("request", (req) => requests.push(req));
  page.on("requestfailed", (req) => {
    // The event stream is cut when the page goes away at the end.
    if (!page.isClosed()) errors.push(`request: ${req.url()} ${req.failure()?.errorText}`);
  });

  const response = await page.goto(url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);

  // Title bar.
  await page.getByTestId("title-bar").waitFor({ state: "visible" });
  const title = await page.getByTestId("app-title").innerText();
  if (!title.includes("VANTREL-TTS")) fail(`title bar reads ${JSON.stringify(title)}`);
  console.log(`ok: title bar renders "${title.trim()}"`);

  // Configuration view: the JSON of the fresh root's defaults, or an error box.
  const shown = page.getByTestId("config-json").or(page.getByTestId("config-error"));
  await shown.waitFor({ state: "visible" });
  if (await page.getByTestId("config-error").isVisible())
    fail(`configuration view shows an error: ${await page.getByTestId("config-error").innerText()}`);
  const configText = await page.getByTestId("config-json").innerText();
  if (!configText.includes('"theme": "dark"'))
    fail(`configuration view lacks "theme": "dark": ${configText.slice(0, 200)}`);
  console.log("ok: configuration view shows the default configuration");

  // Maximize reaches the host's window.
  const windowOps = async () => {
    const res = await fetch(`${origin}/_test/window-ops`, {
      headers: { "X-Bridge-Token": token },
    });
    if (!res.ok) fail(`GET /_test/window-ops answered ${res.status}`);
    return res.json();
  };
  const before = await windowOps();
  if (before.includes("toggleMaximize")) fail(`toggleMaximize logged before the click`);
  await page.getByTestId("window-maximize").click();
  const ops = await eventually("toggleMaximize in /_test/window-ops", async () => {
    const list = await windowOps();
    return list.includes("toggleMaximize") && list;
  });
  console.log(`ok: maximize button logged ${JSON.stringify(ops)}`);

  // The token: a header on the page's own requests, in no URL it asks for, in no cookie.
  if (new URL(page.url()).searchParams.has("token"))
    fail(`the address bar still shows the token: ${page.url()}`);
  const cookies = await context.cookies();
  if (cookies.length) fail(`cookies were set: ${JSON.stringify(cookies)}`);
  const later = requests.slice(1);
  const leaked = later.filter((r) => r.url().includes(token));
  if (leaked.length) fail(`the token is in request URLs: ${leaked.map((r) => r.url()).join(", ")}`);
  const hostRequests = later.filter((r) => new URL(r.url()).pathname.startsWith("/_"));
  const paths = new Set(hostRequests.map((r) => new URL(r.url()).pathname));
  for (const path of ["/_ipc", "/_ipc/events"])
    if (!paths.has(path)) fail(`the page made no request to ${path}`);
  const bare = hostRequests.filter((r) => r.headers()["x-bridge-token"] !== token);
  if (bare.length) fail(`requests without the token header: ${bare.map((r) => r.url()).join(", ")}`);
  console.log(`ok: the token went as a header on ${hostRequests.length} requests, no cookie`);

  // The page listens to no host event, so an emitted event has nothing to show.
  console.log("skip: event delivery (the page shows nothing for host events)");

  await page.screenshot({ path: shot });
  console.log(`ok: screenshot ${shot}`);

  if (errors.length) fail(`the page reported errors:\n  ${errors.join("\n  ")}`);
  console.log("ok: no console error, page error or failed request");
}

const watchdog = setTimeout(() => {
  console.error(`FAIL: the smoke test did not finish within ${TOTAL_MS / 1000} s`);
  cleanup().finally(() => process.exit(1));
}, TOTAL_MS);

let code = 0;
try {
  await run();
  console.log("PASS: browser smoke");
} catch (e) {
  code = 1;
  console.error(`FAIL: ${e instanceof Failure ? e.message : (e?.stack ?? e)}`);
  if (bridgeLog) console.error(`--- bridge output\n${bridgeLog}`);
} finally {
  await cleanup();
  clearTimeout(watchdog);
}
process.exit(code);
