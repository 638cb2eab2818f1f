// What every browser check shares: its arguments, Debian's Chromium through playwright-core, the
// test bridge over a root of its own, the engine-folder builder, a page that records its errors
// and CSP violations, and the run with its watchdog.
// A check is run as: node <check>.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//                                     <stand-in server> <stand-in cli>
import { execFile, spawn } from "node:child_process";
import { rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { basename } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const CHROMIUM = "/usr/bin/chromium";
export const SIZES = [
  { width: 1360, height: 860 },
  { width: 1024, height: 680 },
];
// The longest one step may wait for what it needs: generous, so that a busy machine does not fail
// a check; a step normally takes a fraction of a second.
export const STEP_MS = 60_000;
// Visible text with Chinese characters: what an English page has left untranslated.
export const HAN = /\p{Script=Han}/u;

export const [bridgeExe, buildDir, engineFolderExe, serverExe, cliExe] = process.argv.slice(2);
if (!bridgeExe || !buildDir || !engineFolderExe || !serverExe || !cliExe) {
  console.error(
    `usage: node ${basename(process.argv[1])} <vantrel-tts-bridge> <build folder> ` +
      "<vantrel-engine-folder> <stand-in server> <stand-in cli>",
  );
  process.exit(2);
}

// playwright-core is a dev dependency of the front end, in web/node_modules.
export const { chromium } = createRequire(new URL("../../../web/package.json", import.meta.url))(
  "playwright-core",
);

export class Failure extends Error {}
export const fail = (why) => {
  throw new Failure(why);
};

// What a run holds: its work folder, the bridge and its output, the browser, the time one step
// may take, and what else the end of the run must close.
export const session = {
  work: null,
  bridge: null,
  bridgeLog: "",
  browser: null,
  stepMs: STEP_MS,
  closers: [],
};

// Resolves with the URL the bridge prints once it accepts connections.
export function startBridge(root, extraArgs = []) {
  const bridge = spawn(bridgeExe, ["--root", root, "--test-hooks", ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  session.bridge = bridge;
  bridge.stderr.setEncoding("utf8");
  bridge.stderr.on("data", (chunk) => (session.bridgeLog += chunk));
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

export async function stopBridge() {
  const { bridge } = session;
  if (!bridge || bridge.exitCode !== null || bridge.signalCode !== null) return;
  const exited = new Promise((r) => bridge.once("exit", r));
  bridge.kill("SIGTERM");
  const done = await Promise.race([exited.then(() => true), sleep(5_000).then(() => false)]);
  if (!done) {
    bridge.kill("SIGKILL");
    await exited;
  }
}

export async function cleanup() {
  for (const close of session.closers) await close();
  if (session.browser) await Promise.race([session.browser.close().catch(() => {}), sleep(10_000)]);
  await stopBridge();
  if (session.work) await rm(session.work, { recursive: true, force: true });
}

// Polls `probe` until it returns a truthy value or `limit` runs out.
export async function eventually(what, probe, limit = session.stepMs) {
  const until = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > until) fail(`${what}: not seen within ${limit / 1000} s`);
    await sleep(100);
  }
}

// Waits until nothing on the page moves (every finite CSS animation and transition has ended) and
// a frame has been drawn since: what a screenshot or a measure of the layout needs.
export async function settled(page, what) {
  const still = () =>
    document
      .getAnimations()
      .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity);
  await page
    .waitForFunction(still, null, { timeout: session.stepMs })
    .catch(() => fail(`${what}: still moving after ${session.stepMs / 1000} s`));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Builds a complete engine folder from the stand-in programs, with placeholder packages of
// `packages` in `modelsDir` when given.
export function buildEngineFolder(out, modelsDir, packages = []) {
  const args = ["--out", out, "--server", serverExe, "--cli", cliExe];
  if (modelsDir) args.push("--models-dir", modelsDir, "--packages", packages.join(","));
  return new Promise((resolveRun, reject) => {
    execFile(engineFolderExe, args, { timeout: session.stepMs }, (error, _stdout, stderr) =>
      error ? reject(new Failure(`engine folder: ${error.message} ${stderr}`)) : resolveRun(),
    );
  });
}

// A client of the running bridge's own routes, with the token header.
export function hostClient({ url, token }) {
  const origin = new URL(url).origin;
  return async (path, init = {}) => {
    const res = await fetch(`${origin}${path}`, {
      ...init,
      headers: { "X-Bridge-Token": token, "Content-Type": "application/json", ...init.headers },
    });
    if (!res.ok) fail(`${init.method ?? "GET"} ${path} answered ${res.status}`);
    return res.status === 204 ? null : res.json();
  };
}

export const errors = [];
export const requests = [];

// Debian's Chromium, headless, kept off the network beyond the loopback pages it is sent to.
export async function launchBrowser(extraArgs = []) {
  session.browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    timeout: session.stepMs,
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
      ...extraArgs,
    ],
  });
  return session.browser;
}

// A page in a fresh context that reports its errors, requests and CSP violations.
export async function openPage() {
  const context = await session.browser.newContext({ viewport: SIZES[0] });
  context.setDefaultTimeout(session.stepMs);
  await context.addInitScript(() => {
    window.__csp = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const page = await context.newPage();
  watchPage(page);
  return { context, page };
}

// Records `page`'s console errors, script errors, requests and failed requests.
export function watchPage(page) {
  page.on("console", (msg) => {
    if (msg.type() === "error") errors.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`page: ${e.message}`));
  page.on("request", (req) => requests.push(req));
  page.on("requestfailed", (req) => {
    // The event stream is cut when the page goes away (reload, end of test).
    // So is a media element's own read of its object URL when it seeks or stops.
    const aborted = req.failure()?.errorText === "net::ERR_ABORTED";
    const expected = new URL(req.url()).pathname === "/_ipc/events" || req.url().startsWith("blob:");
    if (!page.isClosed() && !(aborted && expected))
      errors.push(`request: ${req.url()} ${req.failure()?.errorText}`);
  });
}

// Waits until nothing blocks the Generate button; a failure names the reason shown and the
// form's voice.
export async function generateWhenFree(page) {
  const generate = page.getByTestId("generate");
  const blocking = () =>
    page.evaluate(
      () => document.querySelector("[data-testid=blocking-reason]")?.textContent?.trim() ?? "",
    );
  await eventually(
    "Generate free to press",
    async () => (await blocking()) === "" && !(await generate.isDisabled()),
  ).catch(async (e) => {
    const why = await blocking();
    const voice = await page.evaluate(() => JSON.stringify(window.pinia("synth").voice));
    fail(`${e.message} (blocked by ${JSON.stringify(why)}, voice ${voice})`);
  });
  return generate;
}

export async function checkCsp(page) {
  const seen = await page.evaluate(() => window.__csp);
  if (seen.length) fail(`CSP violations: ${seen.join(", ")}`);
}

// Runs `check` within `totalMs`, prints PASS or FAIL (with the bridge's last output), cleans up
// and ends the process.
export async function runCheck(name, totalMs, check) {
  const watchdog = setTimeout(() => {
    console.error(`FAIL: ${name} did not finish within ${totalMs / 1000} s`);
    cleanup().finally(() => process.exit(1));
  }, totalMs);
  let code = 0;
  try {
    await check();
    console.log(`PASS: ${name}`);
  } catch (e) {
    code = 1;
    console.error(`FAIL: ${e instanceof Failure ? e.message : (e?.stack ?? e)}`);
    if (session.bridgeLog) console.error(`--- bridge output\n${session.bridgeLog.slice(-4000)}`);
  } finally {
    await cleanup();
    clearTimeout(watchdog);
  }
  process.exit(code);
}

// A one-shot request in English with the model's base voice, as the core takes it.
export function baseVoiceRequest(model, text, seed) {
  return {
    family: model.family,
    modelId: model.modelId,
    text,
    language: "en",
    voice: { kind: "base" },
    prosody: { speed: 1 },
    decode: { seed },
    output: { format: "wav", sampleRate: 0 },
    runtime: { backend: "cpu", device: 0 },
  };
}

// A 16-bit mono PCM WAV file of `samples` samples, each `sampleAt` (index), silence by default.
export function pcmWav(samples, rate, sampleAt = () => 0) {
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) wav.writeInt16LE(sampleAt(i), 44 + i * 2);
  return wav;
}
