// Opening the history drawer over histories of 10, 100, 1,000 and 10,000 entries: headless
// Chromium on the test bridge, each size on a root of its own whose history index and small WAV
// files are written here. Per round, alternating the two pages (each served from its dist folder
// by a front that passes the commands to the bridge): a fresh page, then the time from the click
// on the history button to the first frame painted with the drawer's rows in it (the rows exist,
// then a frame is drawn, then a task runs), for the first opening and for a second one. Prints
// median and min-max per page and size, and the time of history_list alone.
// Run through history_drawer.sh, which builds the old page.
// Usage: node history_drawer.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//        <stand-in server> <stand-in cli> <old dist> <new dist> [rounds] [old page's largest size]
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { join, normalize } from "node:path";
import { distFile } from "./dist_file.mjs";
import {
  buildEngineFolder,
  fail,
  launchBrowser,
  pcmWav,
  runCheck,
  session,
  settled,
  startBridge,
  stopBridge,
} from "../tests/e2e/browser/harness.mjs";

const [oldDist, newDist, roundsArg, oldMaxArg, sizesArg] = process.argv.slice(7);
if (!oldDist || !newDist) fail("usage: ... <old dist> <new dist> [rounds] [old page's largest size] [sizes]");
const ROUNDS = Number(roundsArg ?? 5);
const OLD_MAX = Number(oldMaxArg ?? 10_000);
const SIZES = (sizesArg ?? "10,100,1000,10000").split(",").map(Number);
// Each measure may take minutes for the old page at 10,000 entries.
const MEASURE_MS = 15 * 60_000;

// The bridge's own policy, so that both pages run under what the window allows.
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; object-src 'none'; " +
  "base-uri 'none'; frame-ancestors 'none'";

// ---- The history ----

const TEXTS = [
  "今天天气很好，我们一起去公园散步吧。",
  "The quick brown fox jumps over the lazy dog, again and again, until the evening comes.",
  "请在会议开始前十分钟到达，并带上你的笔记本电脑和充电器。",
  "A short line.",
  "历史记录里的每一条都能重新播放、载入参数、另存为文件，或者删除。",
  "Numbers such as 3.14, 2026 and 42 are read out one by one in this sentence.",
];
const FAMILIES = [
  ["supertonic", "supertonic-q8"],
  ["kokoro_tts", "kokoro-82m-q8"],
  ["qwen3_tts", "qwen3-tts-0_6b-base-q8"],
];

const hex = (n, width) => n.toString(16).padStart(width, "0");
const digest = (text) => {
  const collapsed = text.replace(/\s+/gu, " ").trim();
  const chars = [...collapsed];
  return chars.length <= 30 ? collapsed : `${chars.slice(0, 30).join("")}…`;
};

function entry(i) {
  const id = `${hex(i, 8)}-0000-4000-8000-${hex(i * 7919, 12)}`;
  const [family, modelId] = FAMILIES[i % FAMILIES.length];
  const text = `${TEXTS[i % TEXTS.length]} #${i}`;
  return {
    id,
    createdAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString().replace(".000Z", "Z"),
    family,
    modelId,
    quant: "q8",
    backend: "cpu",
    text,
    textDigest: digest(text),
    audioFile: `${id}.wav`,
    audioSec: 1.5 + (i % 7) * 0.25,
    sampleRate: 24000,
    durationMs: 300 + (i % 11) * 10,
    rtf: 0.2,
    params: {
      family,
      modelId,
      quant: "q8",
      backend: "cpu",
      device: 0,
      voice: { kind: "preset", presetId: "F1", description: null, audioPath: null, refText: null },
      prosody: { speed: 1, stylePrompt: "", emotionVector: null, emotionStrength: null },
      decode: { seed: i },
      options: {},
      output: { format: "wav", sampleRate: 0, mp3Bitrate: null },
    },
  };
}

async function writeHistory(root, count) {
  const audio = join(root, "history", "audio");
  await mkdir(audio, { recursive: true });
  const entries = Array.from({ length: count }, (_, i) => entry(i));
  await writeFile(join(root, "history", "index.json"), JSON.stringify(entries, null, 2));
  const sound = pcmWav(240, 24000);
  for (let i = 0; i < count; i += 256)
    await Promise.all(entries.slice(i, i + 256).map((e) => writeFile(join(audio, e.audioFile), sound)));
}

// ---- The pages ----

// A front on 127.0.0.1 for one page: its own files from `dist`, everything under "/_" passed to
// the bridge as if asked there. The bridge's HTTP server would compress a reply for Chromium
// (Brotli at its highest quality: about a second for 1,000 entries), which the window's own
// transport never does: the front asks for it uncompressed.
function startFront(bridgeUrl, dist) {
  const bridge = new URL(bridgeUrl);
  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url, bridge.origin);
    if (pathname.startsWith("/_")) {
      const headers = { ...req.headers, host: bridge.host };
      delete headers["accept-encoding"];
      if (headers.origin) headers.origin = bridge.origin;
      const ask = request(
        { host: bridge.hostname, port: bridge.port, method: req.method, path: req.url, headers },
        (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      ask.on("error", () => res.destroy());
      req.pipe(ask);
      return;
    }
    const found = await distFile(dist, pathname);
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": found.type, "Content-Security-Policy": CSP }).end(found.body);
  });
  session.closers.push(() => new Promise((done) => server.close(done)));
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () =>
      done(`http://127.0.0.1:${server.address().port}/${bridge.search}`),
    ),
  );
}

// Clicks the history button; resolves with the milliseconds until a frame with the drawer's rows
// has been painted.
const openDrawer = () =>
  new Promise((resolve) => {
    const rows = () => document.querySelector("[data-testid=history-drawer] [data-testid=history-item]");
    let start = 0;
    const painted = () =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now() - start);
        channel.port2.postMessage(null);
      });
    const observer = new MutationObserver(() => {
      if (!rows()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    start = performance.now();
    document.querySelector("[data-testid=open-history]").click();
  });

// A fresh page: the first opening of the drawer (the list asked for), then, once it is closed and
// when `twice`, a second one (the list held drawn at once, asked for again behind it).
async function measure(browser, url, count, twice) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  context.setDefaultTimeout(MEASURE_MS);
  try {
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "load" });
    await page.getByTestId("side-panel").waitFor({ state: "visible" });
    await settled(page, "the page after start-up");
    await page.waitForTimeout(500);
    const first = await page.evaluate(openDrawer);
    const title = page.getByTestId("history-title");
    if (!(await title.innerText()).trim().endsWith(`(${count})`))
      fail(`the drawer's title reads ${await title.innerText()}, not ${count} entries`);
    await settled(page, "the open drawer");
    if (!twice) return { first };
    await page.keyboard.press("Escape");
    await page.getByTestId("history-drawer").waitFor({ state: "hidden" });
    await settled(page, "the closed drawer");
    await page.waitForTimeout(500);
    const again = await page.evaluate(openDrawer);
    await settled(page, "the drawer opened again");
    return { first, again };
  } finally {
    await context.close();
  }
}

// history_list alone, as the page asks for it, through the front.
async function listing(url) {
  const { origin, searchParams } = new URL(url);
  const start = performance.now();
  const res = await fetch(`${origin}/_ipc`, {
    method: "POST",
    headers: { "X-Bridge-Token": searchParams.get("token"), "Content-Type": "application/json" },
    body: JSON.stringify({ t: "invoke", id: 1, cmd: "history_list", args: { query: { keyword: "" } } }),
  });
  JSON.parse(await res.text());
  return performance.now() - start;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const figure = (xs) =>
  xs.length
    ? `${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)}, n=${xs.length})`
    : "not measured";

await runCheck("history drawer", 4 * 60 * 60_000, async () => {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-bench-history-"));
  session.stepMs = MEASURE_MS;
  const browser = await launchBrowser();
  const results = [];
  for (const count of SIZES) {
    const root = join(session.work, `root-${count}`);
    await buildEngineFolder(join(root, "engine"));
    await writeHistory(root, count);
    const { url } = await startBridge(root);
    const fronts = {
      old: await startFront(url, normalize(oldDist)),
      new: await startFront(url, normalize(newDist)),
    };
    const times = { old: { first: [], again: [] }, new: { first: [], again: [] }, list: [] };
    // The old page over a large history takes minutes: it runs once, or not at all past its cap.
    // Its renderer does not survive a second opening of 10,000 cards.
    const oldRounds = count > OLD_MAX ? 0 : count >= 10_000 ? 1 : ROUNDS;
    for (let round = 0; round < ROUNDS; round += 1) {
      const order = round % 2 ? ["new", "old"] : ["old", "new"];
      for (const side of order) {
        if (side === "old" && round >= oldRounds) continue;
        const twice = side === "new" || count < 10_000;
        const { first, again } = await measure(browser, fronts[side], count, twice);
        times[side].first.push(first);
        if (twice) times[side].again.push(again);
      }
      times.list.push(await listing(fronts.new));
    }
    await stopBridge();
    const lines = [
      `${count} entries, history_list alone ${figure(times.list)}`,
      `  first opening: old ${figure(times.old.first)}, new ${figure(times.new.first)}`,
      `  second opening: old ${figure(times.old.again)}, new ${figure(times.new.again)}`,
    ];
    console.log(lines.join("\n"));
    results.push(...lines);
  }
  console.log(`--- click -> first rows painted, median (min-max)\n${results.join("\n")}`);
});
