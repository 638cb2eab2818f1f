// Browser check of the model manager and the settings dialog: Debian's Chromium, driven by
// fake model hub. A package is downloaded from the fake hub with its progress shown; a port that
// the core refuses shows its message in the settings footer, and a good port is saved and the
// running service restarted on it; the downloaded model, chosen in the side panel's model
// selector, then generates a text that the history keeps. Screenshots of each dialog in both
// themes, and in English, stay in the build folder as
// dialogs_<name>_<theme>_<locale>_<width>x<height>.png.
// Usage: node dialogs.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//                         <stand-in server> <stand-in cli>
import { mkdtemp, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import {
  SIZES,
  HAN,
  buildDir,
  launchBrowser,
  fail,
  session,
  startBridge,
  eventually,
  buildEngineFolder,
  runCheck,
  settled,
  generateWhenFree,
  pcmWav,
} from "./harness.mjs";

const HF_REPO = "audio-cpp/audio.cpp-gguf";
// The hub's files: sent in pieces with pauses, so the page has a download in progress to show.
const FILE_BYTES = 4 << 20;
const PIECE_BYTES = 256 << 10;
const PIECE_PAUSE_MS = 120;

let hub;

// The fake hub: Hugging Face's model listing (with sizes) and its file route, nothing else.
const hubRequests = [];
function startHub() {
  hub = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    hubRequests.push(url.pathname);
    if (url.pathname === `/api/models/${HF_REPO}`) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ siblings: hub.listing }));
      return;
    }
    const prefix = `/${HF_REPO}/resolve/main/`;
    if (!url.pathname.startsWith(prefix)) {
      res.writeHead(404).end("not found");
      return;
    }
    const path = decodeURIComponent(url.pathname.slice(prefix.length));
    const size = hub.listing.find((f) => f.rfilename === path)?.size;
    if (size === undefined) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": size });
    let sent = 0;
    const next = () => {
      if (res.destroyed) return;
      const n = Math.min(PIECE_BYTES, size - sent);
      sent += n;
      if (sent >= size) res.end(Buffer.alloc(n));
      else res.write(Buffer.alloc(n), () => setTimeout(next, PIECE_PAUSE_MS));
    };
    next();
  });
  hub.listing = [];
  return new Promise((done) =>
    hub.listen(0, "127.0.0.1", () => done(`http://127.0.0.1:${hub.address().port}`)),
  );
}

function freePort() {
  return new Promise((done) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// A 16-bit mono PCM WAV file of a 220 Hz tone.
const toneWav = (seconds, rate) =>
  pcmWav(seconds * rate, rate, (i) => Math.round(8000 * Math.sin((2 * Math.PI * 220 * i) / rate)));

const shots = [];
const errors = [];

// ---- Nothing cut or misplaced: the model select's tag in Settings > Models keeps its whole
// text, and a package id in the model manager sits on the line of its row's other cells.
async function checkTagsAndRows(page) {
  await page.evaluate(() => window.pinia("ui").closeDialog());
  await page.getByTestId("model-manager-dialog").waitFor({ state: "hidden" });
  await page.getByTestId("open-model-manager").click();
  const firstRow = page.getByTestId("model-manager-dialog").locator("tbody tr").first();
  await firstRow.waitFor({ state: "visible" });
  const middles = await firstRow.evaluate((row) =>
    [...row.querySelectorAll("td")].slice(0, 2).map((cell) => {
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && !node.textContent.trim()) node = walker.nextNode();
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      return (box.top + box.bottom) / 2;
    }),
  );
  if (Math.abs(middles[0] - middles[1]) > 1)
    fail(`the package id's line is ${(middles[0] - middles[1]).toFixed(1)} px off its row's`);
  await page.evaluate(() => window.pinia("ui").closeDialog());
  await page.getByTestId("model-manager-dialog").waitFor({ state: "hidden" });

  // The model with the longest name shows in the select box while the tag is measured.
  const before = await page.evaluate(() => {
    const engine = window.pinia("engine");
    const previous = engine.currentModelId;
    const longest = [...engine.allModels].sort((a, b) => b.name.length - a.name.length)[0];
    engine.currentModelId = longest.id;
    return previous;
  });
  const settings = page.getByTestId("settings-dialog");
  await page.getByTestId("open-settings").click();
  await settings.waitFor({ state: "visible" });
  await settings.locator(".n-tabs-tab").nth(4).click();
  const tag = settings.locator(".n-tab-pane:not([style*='display: none']) .n-base-selection .n-tag").first();
  await tag.waitFor({ state: "visible" });
  // Cut when an ancestor inside the select box clips the tag's right edge.
  const cut = await tag.evaluate((el) => {
    const box = el.getBoundingClientRect();
    let clip = Infinity;
    for (let up = el.parentElement; up && !up.matches(".n-base-selection"); up = up.parentElement)
      if (getComputedStyle(up).overflowX !== "visible") clip = Math.min(clip, up.getBoundingClientRect().right);
    return box.right > clip + 0.5 ? `${el.textContent} (${box.right.toFixed(0)} clipped at ${clip.toFixed(0)})` : null;
  });
  if (cut) fail(`the model tag in Settings > Models is cut: ${cut}`);
  await page.evaluate((id) => (window.pinia("engine").currentModelId = id), before);
  await page.getByTestId("settings-confirm").click();
  await settings.waitFor({ state: "hidden" });
  console.log("ok: the package id on its row's line; the model tag in Settings > Models whole");
}

async function run() {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-browser-dialogs-"));
  const hubAt = await startHub();
  session.closers.push(async () => {
    hub.closeAllConnections?.();
    hub.close();
  });
  const root = join(session.work, "root");
  await buildEngineFolder(join(root, "engine"));
  const { url, token } = await startBridge(root, ["--hub-hf", hubAt, "--hub-modelscope", hubAt]);
  const origin = new URL(url).origin;
  let ipcId = 1000;
  const invoke = async (cmd, args = {}) => {
    const res = await fetch(`${origin}/_ipc`, {
      method: "POST",
      headers: { "X-Bridge-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ t: "invoke", id: ipcId++, cmd, args }),
    });
    const reply = await res.json();
    if (reply.ok !== true) fail(`${cmd} answered ${JSON.stringify(reply)}`);
    return reply.value;
  };

  // The hub lists the files of the first speech package with their sizes.
  const catalog = await invoke("models_catalog");
  const target = catalog.find((e) => e.category === "tts" && e.status === "not-installed");
  if (!target) fail("the catalogue has no package to download");
  hub.listing = target.files.map((rfilename) => ({ rfilename, size: FILE_BYTES }));

  await launchBrowser();
  const context = await session.browser.newContext({ viewport: SIZES[0] });
  context.setDefaultTimeout(session.stepMs);
  // The page builds the public hub's addresses; the core is sent the fake hub's instead, and a
  // download request that still names another host is refused here.
  let rewritten = 0;
  await context.route(`${origin}/_ipc`, async (route) => {
    const body = route.request().postData() ?? "";
    if (!body.includes('"model_download"')) return route.continue();
    const next = body.replaceAll("https://huggingface.co/", `${hubAt}/`);
    if (/https?:\/\/(?!127\.0\.0\.1[:/])/.test(next)) return route.abort();
    rewritten += 1;
    return route.continue({ postData: next });
  });
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(`page: ${e.message}`));
  // Scripts the page fetches: each dialog's code comes when the dialog is first opened.
  const scripts = [];
  page.on("request", (r) => new URL(r.url()).pathname.endsWith(".js") && scripts.push(r.url()));

  // The page's Pinia stores: `pinia(name)` inside the page gives a store.
  await page.addInitScript(() => {
    window.pinia = (name) =>
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get(name);
  });
  const pinia = (fn, arg) => page.evaluate(fn, arg);

  const response = await page.goto(url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);
  await page.getByTestId("main-view").waitFor({ state: "visible" });
  await eventually("the service", async () =>
    (await page.getByTestId("status-phase").innerText()).trim() === "服务就绪");

  const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  // The title bar's switch, with no dialog open.
  const setTheme = async (dark) => {
    if ((await isDark()) === dark) return;
    await page.getByTestId("theme-toggle").click();
    await eventually("the theme", async () => (await isDark()) === dark);
  };
  const shoot = async (name, sizes = SIZES) => {
    const theme = (await isDark()) ? "dark" : "light";
    const locale = await page.evaluate(() => document.documentElement.lang);
    for (const size of sizes) {
      await page.setViewportSize(size);
      await page.mouse.move(2, size.height - 2);
      await settled(page, `the ${name} view at ${size.width}x${size.height}`);
      const path = resolve(buildDir, `dialogs_${name}_${theme}_${locale}_${size.width}x${size.height}.png`);
      await page.screenshot({ path });
      shots.push(path);
    }
    await page.setViewportSize(SIZES[0]);
  };
  const closeCard = async (dialog) => {
    await dialog.locator(".n-card-header .n-base-close").first().click();
    await dialog.waitFor({ state: "hidden" });
  };

  // ---- Model manager: a download from the fake hub with its progress.
  const manager = page.getByTestId("model-manager-dialog");
  const detail = page.getByTestId("model-detail-dialog");
  const row = manager.locator("tr", { has: page.getByText(target.packageId, { exact: true }) });
  const openManager = async () => {
    await page.getByTestId("open-model-manager").click();
    await manager.waitFor({ state: "visible" });
    await row.waitFor({ state: "visible" });
  };
  const openDetail = async () => {
    await row.getByRole("button", { name: /详情|Details/ }).click();
    await detail.waitFor({ state: "visible" });
  };
  const scriptsBefore = scripts.length;
  await openManager();
  const managerCode = scripts.slice(scriptsBefore);
  if (managerCode.length === 0) fail("the model manager opened without fetching its code");
  console.log(`ok: the model manager's code fetched when it first opened: ${managerCode.length} scripts`);
  const downloadButton = page.getByTestId(`download-${target.packageId}`);
  await eventually("the remote size in the table", async () =>
    (await row.innerText()).includes("8.0 MB"));
  await shoot("model_manager");
  await downloadButton.click();
  const progress = page.getByTestId("download-progress");
  await progress.waitFor({ state: "visible" });
  const progressText = await eventually("a progress text with a speed", async () => {
    const text = await progress.innerText().catch(() => "");
    return /^[1-9][^/]* \/ [^·]+ · [1-9].*\/s$/.test(text.trim()) && text.trim();
  });
  await shoot("model_manager_downloading", [SIZES[0]]);
  await eventually("the package ready", async () =>
    (await invoke("models_catalog")).find((e) => e.packageId === target.packageId)?.status === "ready");
  await progress.waitFor({ state: "detached" });
  await eventually("the ready tag", async () => (await row.innerText()).includes("已就绪"));
  if (rewritten !== 1) fail(`${rewritten} download requests went to the fake hub`);
  const fetched = hubRequests.filter((p) => p.includes("/resolve/main/"));
  if (fetched.length !== target.files.length) fail(`the hub served ${JSON.stringify(fetched)}`);
  console.log(`ok: ${target.packageId} downloaded from the fake hub, progress "${progressText}"`);

  await openDetail();
  await shoot("model_detail");
  await closeCard(detail);
  await closeCard(manager);
  await setTheme(false);
  await openManager();
  await shoot("model_manager");
  await openDetail();
  await shoot("model_detail");
  await closeCard(detail);
  await closeCard(manager);
  await setTheme(true);

  // ---- Settings: a refused port, then a good one with the service restarted on it.
  const settings = page.getByTestId("settings-dialog");
  const openSettings = async () => {
    await page.getByTestId("open-settings").click();
    await settings.waitFor({ state: "visible" });
    await page.getByTestId("engine-download-card").waitFor({ state: "visible" });
  };
  const closeSettings = async () => {
    await page.getByTestId("settings-confirm").click();
    await settings.waitFor({ state: "hidden" });
  };
  await openSettings();
  await page.getByTestId("kernel-panel").waitFor({ state: "visible" });
  const before = await invoke("engine_runtime_info");
  const portBox = page.getByTestId("input-serverPort").locator("input");
  const enterPort = async (port) => {
    await portBox.fill(String(port));
    await portBox.press("Tab");
  };
  await enterPort(7);
  const refusal = await eventually("the refusal in the footer", async () => {
    const text = await page.getByTestId("settings-error").innerText().catch(() => "");
    return text.includes("serverPort") && text;
  });
  console.log(`ok: port 7 refused: "${refusal}"`);
  const port = await freePort();
  await enterPort(port);
  await page.getByTestId("settings-saved").waitFor({ state: "visible" });
  const after = await eventually("the service on the new port", async () => {
    const info = await invoke("engine_runtime_info");
    return info.running && info.port === port && info;
  });
  await eventually("the service row", async () =>
    (await page.getByTestId("service-row").innerText()).includes(`端口 ${port}`));
  if ((await invoke("config_get")).serverPort !== port) fail("the port was not stored");
  console.log(`ok: port ${port} saved, service restarted (port ${before.port} -> ${after.port})`);
  await shoot("settings_engine");
  const tabs = ["通用", "默认", "生成", "模型"];
  for (const [i, tab] of tabs.entries()) {
    await settings.locator(".n-tabs-tab", { hasText: tab }).click();
    await shoot(`settings_tab${i + 2}`, [SIZES[0]]);
  }
  await closeSettings();

  // ---- The downloaded model, chosen in the side panel, speaks on the restarted service.
  const model = await pinia((arg) => {
    const found = pinia("engine").allModels.find((m) => m.packageId === arg);
    return found ? { id: found.id, name: found.name } : null;
  }, target.packageId);
  if (!model) fail(`no model of the page names the package ${target.packageId}`);
  await page.getByTestId("model-select").click();
  await page.keyboard.type(target.packageId);
  const option = page.locator(".n-base-select-option").filter({ hasText: model.name }).first();
  await option.waitFor({ state: "visible" });
  const optionText = await option.innerText();
  if (!optionText.includes("已下载")) fail(`the downloaded model's option reads ${JSON.stringify(optionText)}`);
  await option.click();
  await eventually("the downloaded model selected", async () =>
    (await pinia(() => pinia("engine").currentModelId)) === model.id);
  // Its family clones a voice from a reference recording: four seconds of a tone.
  const modes = await pinia(() => [...(pinia("engine").capabilities?.voiceModes ?? [])]);
  if (modes.includes("reference") && !modes.includes("base") && !modes.includes("preset")) {
    const reference = join(session.work, "reference.wav");
    await writeFile(reference, toneWav(4, 24_000));
    await pinia((arg) => {
      const synth = pinia("synth");
      synth.voice = { kind: "reference", audioPath: arg, refText: "一段四秒钟的参考音。" };
    }, reference);
  }
  const spoken = "下载好的模型读这一句话。";
  await pinia((arg) => { pinia("synth").text = arg; }, spoken);
  const generate = await generateWhenFree(page);
  const historyBefore = (await invoke("history_list", { query: null })).length;
  await generate.click();
  const ended = await eventually("the run's end", async () => {
    const value = await generate.getAttribute("data-state");
    return ["success", "error"].includes(value) && value;
  });
  if (ended !== "success")
    fail(`the run on ${model.id} ended ${ended}: ${JSON.stringify(await pinia(() => pinia("synth").lastError))}`);
  const history = await invoke("history_list", { query: null });
  if (history.length !== historyBefore + 1 || history[0]?.text !== spoken)
    fail(`history after the run: ${JSON.stringify(history.map((h) => h.text))}`);
  console.log(`ok: the downloaded model ${model.id} generated, history ${historyBefore} -> ${history.length}`);
  await setTheme(false);
  await openSettings();
  await shoot("settings_engine");
  await settings.locator(".n-tabs-tab", { hasText: "通用" }).click();
  await shoot("settings_tab2", [SIZES[0]]);

  // English: no Chinese text of the page's own is left in the dialog.
  await page.getByTestId("field-locale").locator(".n-base-selection").click();
  await page.locator(".n-base-select-option", { hasText: "English" }).click();
  await eventually("the English dialog", async () =>
    (await page.evaluate(() => document.documentElement.lang)) === "en-US");
  await settings.locator(".n-tabs-tab", { hasText: "Engine" }).click();
  await settings.locator(".n-tabs-tab--active", { hasText: "Engine" }).waitFor();
  await settled(page, "the English Engine tab");
  const untranslated = await settings.evaluate((el, han) => {
    const re = new RegExp(han, "u");
    const found = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const host = node.parentElement;
      if (!host || host.closest("[data-testid=log-text], [data-testid=log-command], [data-testid=engine-error], [data-core-text]") || !host.getClientRects().length) continue;
      if (re.test(node.textContent)) found.push(node.textContent.trim());
    }
    return found;
  }, HAN.source);
  if (untranslated.length) fail(`Chinese text in the English dialog: ${JSON.stringify(untranslated)}`);
  await shoot("settings_engine");
  await closeSettings();
  await setTheme(true);
  await openSettings();
  await shoot("settings_engine", [SIZES[0]]);
  await closeSettings();
  await openManager();
  await shoot("model_manager", [SIZES[0]]);
  await openDetail();
  await shoot("model_detail", [SIZES[0]]);
  await checkTagsAndRows(page);
  console.log(`ok: screenshots\n  ${shots.join("\n  ")}`);

  if (errors.length) fail(`the page reported errors:\n  ${errors.join("\n  ")}`);
}

await runCheck("browser dialogs", 360_000, run);
