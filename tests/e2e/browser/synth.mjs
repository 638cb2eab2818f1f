// Browser check of the synthesis road: Debian's Chromium, driven by playwright-core, against the
// test bridge over a root with the stand-in engine and two installed model packages. A text is
// generated one-shot and lands in the history; a streamed generation is cancelled through the
// task id the page adopted from the progress events; a model whose package is missing shows as
// not downloaded and Generate starts its download (the download command is answered by the test,
// so nothing leaves 127.0.0.1). Screenshots of the side panel in both themes and both languages at
// the default and the minimum window size stay in the build folder as
// synth_<what>_<theme>_<locale>_<width>x<height>.png.
import { mkdtemp, rename, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import {
  SIZES,
  STEP_MS,
  HAN,
  buildDir,
  launchBrowser,
  fail,
  session,
  startBridge,
  eventually,
  buildEngineFolder,
  hostClient,
  errors,
  openPage,
  checkCsp,
  runCheck,
  settled,
} from "./harness.mjs";

let root;

const shots = [];

// Both sizes; the side panel alone, then the window.
async function shootPanel(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.mouse.move(5, size.height / 2);
    await settled(page, `the ${name} side panel at ${size.width}x${size.height}`);
    const overflow = await page.evaluate(() => {
      const panel = document.querySelector("[data-testid=side-panel]");
      return !panel || panel.scrollWidth > panel.clientWidth + 1;
    });
    if (overflow) fail(`the side panel overflows sideways at ${size.width}x${size.height} (${name})`);
    for (const [what, target] of [
      ["panel", page.getByTestId("side-panel")],
      ["window", page],
    ]) {
      const path = resolve(buildDir, `synth_${what}_${name}_${size.width}x${size.height}.png`);
      await target.screenshot({ path });
      shots.push(path);
    }
  }
  await page.setViewportSize(SIZES[0]);
}

// The page's stores, reached through the mounted application.
const reachStores = () => {
  window.__store = (name) =>
    document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get(name);
};

const FAMILY = "voxcpm2";
const STREAM_MODEL = "voxcpm2-16";
const STREAM_PACKAGE = "voxcpm2_2b_bf16";
const ONE_SHOT_PACKAGE = "qwen3_tts_1_7b_customvoice_bf16";
const MISSING_PACKAGE = "qwen3_tts_1_7b_customvoice_q8_0";

async function writeBehaviour(value) {
  const file = join(root, "engine", "standin-behaviour.json");
  await writeFile(`${file}.tmp`, JSON.stringify(value));
  await rename(`${file}.tmp`, file);
}

async function run() {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-browser-synth-"));
  await launchBrowser();

  root = join(session.work, "root");
  await buildEngineFolder(join(root, "engine"), join(root, "models"), [
    ONE_SHOT_PACKAGE,
    STREAM_PACKAGE,
  ]);
  const bridgeAt = await startBridge(root);
  const hostFetch = hostClient(bridgeAt);
  let envelopeId = 100;
  const invoke = async (cmd, args) => {
    const reply = await hostFetch("/_ipc", {
      method: "POST",
      body: JSON.stringify({ t: "invoke", id: ++envelopeId, cmd, args }),
    });
    if (reply.ok !== true) fail(`${cmd} answered ${JSON.stringify(reply)}`);
    return reply.value;
  };
  const { context, page } = await openPage();
  await page.addInitScript(reachStores);
  const response = await page.goto(bridgeAt.url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);
  await page.getByTestId("side-panel").waitFor({ state: "visible" });
  await eventually("the service", async () =>
    (await page.getByTestId("status-phase").innerText()).trim() === "服务就绪",
  );
  const generate = page.getByTestId("generate");
  const state = () => generate.getAttribute("data-state");
  const blocking = () =>
    page.evaluate(
      () => document.querySelector("[data-testid=blocking-reason]")?.textContent?.trim() ?? "",
    );

  // One-shot: the default Qwen3 model cannot stream; a preset voice follows the language.
  await eventually("a preset voice", async () => (await page.getByTestId("preset-select").count()) > 0);
  const text = "你好，这是一次浏览器里的合成测试。";
  await page.evaluate((arg) => { const store = window.__store; store("synth").text = arg; }, text);
  if (await blocking()) fail(`Generate is blocked: ${await blocking()}`);
  if (await page.getByTestId("streaming-switch").count()) fail("a model without streaming shows the switch");
  const before = (await invoke("history_list", { query: null })).length;
  await generate.click();
  const ended = await eventually("the one-shot run's end", async () => {
    const value = await state();
    return ["success", "error"].includes(value) && value;
  });
  if (ended !== "success") {
    fail(`the one-shot run ended ${ended}: ${JSON.stringify(await page.evaluate((arg) => { const store = window.__store; return store("synth").lastError; }, null))}`);
  }
  const history = await invoke("history_list", { query: null });
  if (history.length !== before + 1 || history[0]?.text !== text)
    fail(`history after the run: ${JSON.stringify(history.map((h) => h.text))}`);
  const generation = await page.evaluate((arg) => { const store = window.__store; const s = store("synth"); return { n: s.candidates.length, path: s.playerAudio && s.playerAudio.path, id: s.selectedCandidateId }; },  );
  if (generation.n !== 1 || generation.path !== history[0].audioFile && !generation.path)
    fail(`the generation list: ${JSON.stringify(generation)}`);
  const metrics = await page.getByTestId("status-bar").innerText();
  if (!metrics.includes("RTF")) fail(`the status bar shows no figures: ${JSON.stringify(metrics)}`);
  console.log(`ok: one-shot generation ${generation.id}, history ${before} -> ${history.length}`);

  // Streamed and cancelled: VoxCPM2 streams; slow chunks keep the stream open.
  await writeBehaviour({ stream: { chunkMs: 200, chunkDelayMs: 400 } });
  await page.evaluate((arg) => { const store = window.__store; return store("engine").selectPackage(arg[0], arg[1]); }, [FAMILY, STREAM_PACKAGE]);
  await eventually("the streaming switch", async () => (await page.getByTestId("streaming-switch").count()) > 0);
  if ((await page.getByTestId("streaming-switch").getAttribute("class"))?.includes("n-switch--active"))
    fail("the streaming switch came back on by itself");
  await page.getByTestId("streaming-switch").click();
  await eventually("streaming on in the configuration", async () =>
    (await invoke("config_get", {})).streaming === true,
  );
  const longText = Array.from({ length: 6 }, (_, i) => `This is sentence number ${i + 1} of a long streamed text.`).join(" ");
  await page.evaluate((arg) => { const store = window.__store; store("synth").text = arg; }, longText);
  if (await blocking()) fail(`Generate is blocked for the stream: ${await blocking()}`);
  const count = (await invoke("history_list", { query: null })).length;
  await generate.click();
  await eventually("a cancellable stream", async () =>
    (await state()) === "streaming" && (await generate.innerText()).includes("取消"),
  );
  const taskId = await eventually("the adopted task id", () => page.evaluate((arg) => { const store = window.__store; return store("synth").taskId; }, null));
  await generate.click();
  await eventually("the cancelled state", async () => (await state()) === "cancelled");
  // Nothing that comes late may change it: wait until the core has ended the task.
  await eventually(`the end of task ${taskId} in the core`, async () =>
    (await invoke("tts_cancel", { taskId })).success === false);
  if ((await state()) !== "cancelled") fail(`the state after cancel became ${await state()}`);
  const afterCancel = await invoke("history_list", { query: null });
  if (afterCancel.length !== count) fail(`a cancelled stream added to the history (${count} -> ${afterCancel.length})`);
  await writeBehaviour({});
  console.log(`ok: streamed generation cancelled through task ${taskId}`);

  // Screenshots of the panel: VoxCPM2 with a designed voice and a style prompt, in expert mode.
  const dress = (english) =>
    page.evaluate((arg) => { const store = window.__store; const s = store("synth");
       store("settings").patch({ showAdvanced: true });
       s.voice = { ...s.voice, kind: "design", description: arg.description };
       s.prosody = { ...s.prosody, stylePrompt: arg.style };
       s.text = arg.text; }, english
        ? { description: "A young woman, clear and bright, speaking slightly fast", style: "Calm and warm", text: "Hello there." }
        : { description: "年轻女性，声音清亮，语速稍快", style: "语速适中，情绪平稳，语气自然", text: "你好。" });
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  const toggleTheme = async (dark) => {
    await page.getByTestId("theme-toggle").click();
    await eventually(`the ${dark ? "dark" : "light"} theme`, async () => (await isDark()) === dark);
  };
  await dress(false);
  await shootPanel(page, "dark_zh-CN");
  await toggleTheme(false);
  await shootPanel(page, "light_zh-CN");

  await invoke("config_set", { patch: { locale: "en-US" } });
  await page.reload({ waitUntil: "load" });
  await page.getByTestId("side-panel").waitFor({ state: "visible" });
  await eventually("the English status", async () =>
    ["Service ready", "Model ready"].includes((await page.getByTestId("status-phase").innerText()).trim()),
  );
  await dress(true);
  await settled(page, "the English side panel");
  const untranslated = await page.evaluate((han) => {
    const re = new RegExp(han, "u");
    const found = [];
    const panel = document.querySelector("[data-testid=side-panel]");
    const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || !el.getClientRects().length) continue;
      if (re.test(node.textContent)) found.push(node.textContent.trim());
    }
    return found;
  }, HAN.source);
  if (untranslated.length) fail(`Chinese text in the English side panel: ${JSON.stringify(untranslated)}`);
  await shootPanel(page, "light_en-US");
  await toggleTheme(true);
  await shootPanel(page, "dark_en-US");
  await invoke("config_set", { patch: { locale: "zh-CN" } });
  await page.reload({ waitUntil: "load" });
  await page.getByTestId("side-panel").waitFor({ state: "visible" });
  await eventually("the service after reload", async () =>
    ["服务就绪", "模型就绪"].includes((await page.getByTestId("status-phase").innerText()).trim()),
  );
  console.log("ok: side panel screenshots in both themes and both languages");

  // The style library: the built-in entries, and one applied to the style prompt.
  await page.getByTestId("open-style-library").click();
  const library = page.getByTestId("style-library-dialog");
  await library.waitFor({ state: "visible" });
  if (!(await library.innerText()).includes("共 7 条")) fail("the style library does not list its 7 entries");
  await settled(page, "the style library");
  const libraryShot = resolve(buildDir, "synth_style_library_dark_zh-CN_1360x860.png");
  await page.screenshot({ path: libraryShot });
  shots.push(libraryShot);
  await library.getByRole("button", { name: "使用" }).nth(1).click();
  await library.waitFor({ state: "hidden" });
  const prompt = await page.evaluate(() => window.__store("synth").prosody.stylePrompt);
  if (prompt !== "情绪愉悦，语气轻快，带笑意") fail(`the applied style prompt is ${JSON.stringify(prompt)}`);
  console.log("ok: style library applied to the style prompt");

  // The emotion panel of a model with an emotion vector (selected without loading it).
  await page.evaluate(async () => {
    const engine = window.__store("engine");
    await engine.selectFamily("index_tts2", { autoLoad: false });
    const synth = window.__store("synth");
    synth.prosody = { ...synth.prosody, emotionVector: { values: { happy: 0.6, angry: 0, sad: 0, afraid: 0, disgusted: 0, melancholic: 0, surprised: 0.3, calm: 0.2 } }, emotionStrength: 0.8 };
  });
  await page.getByTestId("emotion-panel").waitFor({ state: "visible" });
  await page.getByTestId("emotion-panel").scrollIntoViewIfNeeded();
  await settled(page, "the emotion panel");
  const emotionShot = resolve(buildDir, "synth_emotion_dark_zh-CN_1360x860.png");
  await page.getByTestId("side-panel").screenshot({ path: emotionShot });
  shots.push(emotionShot);
  console.log("ok: emotion panel of a vector model");

  // A model whose package is missing: listed as not downloaded; Generate starts its download.
  await page.getByTestId("model-select").click();
  await page.keyboard.type("customvoice q8");
  const option = page.locator(".n-base-select-option").filter({ hasText: "CustomVoice Q8_0" }).first();
  await option.waitFor({ state: "visible" });
  const optionText = await option.innerText();
  if (!optionText.includes("未下载")) fail(`the missing model's option reads ${JSON.stringify(optionText)}`);
  const menuShot = resolve(buildDir, "synth_model_menu_dark_zh-CN_1360x860.png");
  await page.screenshot({ path: menuShot });
  shots.push(menuShot);
  let held = null;
  await page.route("**/_ipc", async (route) => {
    const body = route.request().postDataJSON?.() ?? null;
    if (body?.cmd === "model_download") held = { route, body };
    else await route.continue();
  });
  await option.click();
  await eventually("the missing model selected", async () =>
    (await page.evaluate((arg) => { const store = window.__store; return store("engine").currentModelId; }, null)) === "qwen3-tts-1_7b-customvoice-q8",
  );
  await page.evaluate((arg) => { const store = window.__store; store("synth").text = arg; }, text);
  await eventually("Generate free to press", async () => (await blocking()) === "" && !(await generate.isDisabled()));
  await generate.click();
  await eventually("the download command", async () => held !== null);
  const request = held.body.args.request;
  if (request.packageId !== MISSING_PACKAGE || !request.files?.length)
    fail(`the download asked for ${JSON.stringify(request).slice(0, 200)}`);
  await hostFetch("/_test/emit", {
    method: "POST",
    body: JSON.stringify({
      event: "model://download",
      payload: { packageId: MISSING_PACKAGE, received: 3 << 20, total: 12 << 20, speed: 1 << 20, status: "downloading" },
    }),
  });
  const message = await eventually("the download progress", async () => {
    const row = page.getByTestId("download-message");
    return (await row.count()) && (await row.innerText()).includes("3.0 MB / 12.0 MB") && (await row.innerText());
  });
  if (!(await generate.innerText()).includes("取消")) fail("a download does not offer Cancel");
  const downloadShot = resolve(buildDir, "synth_downloading_dark_zh-CN_1360x860.png");
  await page.screenshot({ path: downloadShot });
  shots.push(downloadShot);
  await held.route.fulfill({
    status: 200,
    contentType: "application/json",
    body: JSON.stringify({ t: "reply", id: held.body.id, ok: false, error: { code: "download_failed", message: "连接被重置", detail: null } }),
  });
  await eventually("the download failure", async () => (await state()) === "error");
  const error = await page.evaluate((arg) => { const store = window.__store; return store("synth").lastError; }, null);
  if (error?.code !== "model_download_failed" || !error.message.includes("下载失败"))
    fail(`the download failure reads ${JSON.stringify(error)}`);
  await page.locator(".n-notification").first().waitFor({ state: "visible" });
  await page.unroute("**/_ipc");
  console.log(`ok: the missing package shows "未下载", Generate downloads it (${JSON.stringify(message.trim())}) and its failure is reported`);
  console.log(`ok: screenshots\n  ${shots.join("\n  ")}`);

  await checkCsp(page);
  const real = errors.filter((e) => !e.includes("/_ipc"));
  if (real.length) fail(`the page reported errors:\n  ${real.join("\n  ")}`);
  await context.close();
}

await runCheck("browser synthesis", 420_000, run);
