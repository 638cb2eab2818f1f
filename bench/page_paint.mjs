// First paint of the page's splash in Debian's Chromium, the page read from disk: a one-line page
// against built pages (folders of web/dist), alternating, each load in a fresh context with an
// empty cache. Per page: first paint and first contentful paint (Performance API), the main
// thread's script time before the first contentful paint (trace events), the time until the
// app's own splash is mounted, and the script bytes the load fetched.
// Run by page_paint.sh, which builds the former page. Usage:
//   node page_paint.mjs <rounds> <label>=<dist folder>...
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { distFile } from "./dist_file.mjs";

const { chromium } = createRequire(new URL("../web/package.json", import.meta.url))(
  "playwright-core",
);

const [roundsArg, ...pageArgs] = process.argv.slice(2);
const ROUNDS = Number(roundsArg);
if (!(ROUNDS > 0) || pageArgs.length === 0) {
  console.error("usage: node page_paint.mjs <rounds> <label>=<dist folder>...");
  process.exit(2);
}

const ONE_LINE = "<!doctype html><html><body><p>VANTREL-TTS</p></body></html>";

// Serves one folder from disk (read on every request), or the one-line page when there is none.
function serve(root) {
  const server = createServer(async (req, res) => {
    if (!root) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(ONE_LINE);
      return;
    }
    const found = await distFile(root, decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname));
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": found.type, "Cache-Control": "no-store" }).end(found.body);
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => done({ server, url: `http://127.0.0.1:${server.address().port}/` })),
  );
}

// Union of the main thread's top-level script intervals ending before `until` (microseconds).
const SCRIPT_EVENTS = new Set(["EvaluateScript", "v8.evaluateModule", "FunctionCall", "v8.compileModule", "v8.compile", "TimerFire", "FireAnimationFrame", "RunMicrotasks", "v8.run"]);
function scriptBefore(events, until) {
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  if (!main) return NaN;
  const spans = events
    .filter((e) => e.tid === main.tid && e.pid === main.pid && e.ph === "X" && SCRIPT_EVENTS.has(e.name))
    .map((e) => [e.ts, Math.min(e.ts + (e.dur ?? 0), until)])
    .filter(([a, b]) => b > a)
    .sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [a, b] of spans) {
    if (b <= end) continue;
    total += b - Math.max(a, end);
    end = b;
  }
  return total / 1000;
}

async function loadOnce(browser, url, app) {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  await context.addInitScript(() => {
    window.__splashAt = null;
    new MutationObserver((_, observer) => {
      if (document.querySelector("[data-testid=init-splash]")) {
        window.__splashAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  let scriptBytes = 0;
  page.on("response", async (r) => {
    if (r.request().resourceType() === "script") scriptBytes += (await r.body()).length;
  });
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,v8.execute,loading,__metadata",
    transferMode: "ReportEvents",
  });
  await page.goto(url, { waitUntil: "load" });
  if (app)
    await page.waitForFunction(() => window.__splashAt !== null, null, { timeout: 30_000 });
  await page.waitForFunction(
    () => performance.getEntriesByName("first-contentful-paint").length > 0,
    null,
    { timeout: 30_000 },
  );
  const timing = await page.evaluate(() => ({
    fp: performance.getEntriesByName("first-paint")[0]?.startTime ?? NaN,
    fcp: performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
    splash: window.__splashAt ?? NaN,
  }));
  const finished = new Promise((done) => cdp.once("Tracing.tracingComplete", done));
  await cdp.send("Tracing.end");
  await finished;
  const fcpEvent = events.find((e) => e.name === "firstContentfulPaint");
  const script = fcpEvent ? scriptBefore(events, fcpEvent.ts) : NaN;
  await context.close();
  return { ...timing, script, kb: scriptBytes / 1024 };
}

function summary(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return "n/a";
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  const f = (v) => v.toFixed(1);
  return `${f(median)} (${f(sorted[0])}-${f(sorted.at(-1))})`;
}

const pages = [["one-line", null], ...pageArgs.map((arg) => arg.split(/=(.*)/s).slice(0, 2))];
const servers = new Map(await Promise.all(pages.map(async ([l, root]) => [l, await serve(root)])));
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  chromiumSandbox: false,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const labels = pages.map(([l]) => l);
const load = (label) => loadOnce(browser, servers.get(label).url, label !== "one-line");
const results = new Map(labels.map((l) => [l, []]));
try {
  await load(labels[1]); // warms the browser's own start-up
  for (let round = 0; round < ROUNDS; round++)
    for (const label of round % 2 ? [...labels].reverse() : labels)
      results.get(label).push(await load(label));
} finally {
  await browser.close();
  for (const { server } of servers.values()) server.close();
}

console.log(`${ROUNDS} rounds, ms as median (min-max); script KB = scripts loaded by the end of the load`);
for (const label of labels) {
  const rows = results.get(label);
  const col = (key) => summary(rows.map((r) => r[key]));
  console.log(
    `${label.padEnd(10)} first paint ${col("fp")}  FCP ${col("fcp")}  script before FCP ` +
      `${col("script")}  app splash mounted ${col("splash")}  script KB ${col("kb")}`,
  );
}
