// Browser check of the centre pane: Debian's Chromium, driven by playwright-core, against the
// test bridge over a root with the stand-in engine and an installed Kokoro package. A WAV made by
// tts_synthesize over the bridge is loaded into the player: the waveform draws, the media element
// plays, zoom widens the drawing and the timeline follows, "A-B" and a drag across the waveform
// make a loop section that playback keeps to, and the export dialog shows the core's refusal.
// Screenshots of the centre pane with the result in both themes and both languages, at the
// default and the minimum window size, stay in the build folder as player_<theme>_<locale>_<w>x<h>.png.
import { mkdtemp } from "node:fs/promises";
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
  baseVoiceRequest,
} from "./harness.mjs";

const shots = [];

const KOKORO = { family: "kokoro_tts", modelId: "kokoro_tts-q8", packageId: "kokoro_82m_v1_0_q8_0" };
const TEXT =
  "The quick brown fox jumps over the lazy dog, then rests a while in the warm afternoon sun.";

// Calls one command over the bridge from outside the page; answers the reply's value.
async function invoke(hostFetch, cmd, args) {
  const reply = await hostFetch("/_ipc", {
    method: "POST",
    body: JSON.stringify({ t: "invoke", id: 1, cmd, args }),
  });
  if (reply?.ok !== true) fail(`${cmd} answered ${JSON.stringify(reply)}`);
  return reply.value;
}

// Runs `body` (source of a function of the store) against one of the page's stores.
function withStore(page, id, body, arg = null) {
  return page.evaluate(
    ({ id, body, arg }) => {
      const pinia = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
      const store = pinia._s.get(id);
      if (!store) throw new Error(`no store ${id}`);
      return new Function("store", "arg", body)(store, arg);
    },
    { id, body, arg },
  );
}

const playerState = (page) =>
  withStore(
    page,
    "player",
    "return { url: store.currentAudioUrl, playing: store.isPlaying, time: store.currentTime," +
      " duration: store.duration, ab: store.abRange, error: store.loadError };",
  );

// Facts about the waveform view inside its shadow root.
const waveFacts = (page) =>
  page.evaluate(() => {
    const host = document.querySelector("[data-testid=waveform] > div");
    const root = host?.shadowRoot;
    if (!root) return null;
    const scroll = root.querySelector(".scroll") ?? root.querySelector("[part=scroll]");
    let inked = 0;
    for (const canvas of root.querySelectorAll("canvas")) {
      if (!canvas.width || !canvas.height) continue;
      const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) inked += 1;
    }
    const media = root.querySelector("audio") ?? document.querySelector("audio");
    return {
      inked,
      former: root.querySelectorAll("canvas[data-former]").length,
      scrollWidth: scroll?.scrollWidth ?? 0,
      clientWidth: scroll?.clientWidth ?? 0,
      regions: root.querySelectorAll("[part~=region]").length,
      mediaTime: media ? media.currentTime : null,
      labels: [...document.querySelectorAll("[data-testid=timeline] [part~=timeline-notch]")]
        .map((n) => n.textContent)
        .filter(Boolean),
    };
  });

async function shootCentre(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.mouse.move(5, size.height - 5);
    await settled(page, `the ${name} view at ${size.width}x${size.height}`);
    const clipped = await page.evaluate(() => {
      const pane = document.querySelector("[data-testid=center-pane]").getBoundingClientRect();
      const controls = [...document.querySelectorAll("[data-testid=player-controls] button")];
      return controls
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.right > pane.right + 0.5 || r.bottom > pane.bottom + 0.5 || r.width === 0;
        })
        .map((b) => b.dataset.testid ?? b.textContent);
    });
    if (clipped.length) fail(`controls cut off at ${size.width}x${size.height}: ${clipped.join(", ")}`);
    const path = resolve(buildDir, `player_${name}_${size.width}x${size.height}.png`);
    await page.screenshot({ path });
    shots.push(path);
  }
  await page.setViewportSize(SIZES[0]);
}

// ---- The player at the minimum width, its timeline's labels, and a new clip after one played
// to its end.

// The timeline's shown labels that run past the strip's edges ("label@left-right>edge") or over
// the shown label before them ("label@left<right").
const cutLabels = (page) =>
  page.evaluate(() => {
    const strip = document.querySelector("[data-testid=timeline]").getBoundingClientRect();
    const cut = [];
    let previousRight = -Infinity;
    for (const notch of document.querySelectorAll("[data-testid=timeline] [part~=timeline-notch]")) {
      if (!notch.textContent || getComputedStyle(notch).color === "rgba(0, 0, 0, 0)") continue;
      const range = document.createRange();
      range.selectNodeContents(notch);
      const box = range.getBoundingClientRect();
      if (box.right > strip.right + 0.5 || box.left < strip.left - 0.5)
        cut.push(`${notch.textContent}@${box.left.toFixed(1)}-${box.right.toFixed(1)}>${strip.right}`);
      if (box.left < previousRight)
        cut.push(`${notch.textContent}@${box.left.toFixed(1)}<${previousRight.toFixed(1)}`);
      previousRight = box.right;
    }
    return cut;
  });

// The distinct rows the player's controls take.
const controlRows = (page) =>
  page.evaluate(() => {
    const items = document.querySelectorAll(
      "[data-testid=player-controls] button, [data-testid=player-controls] .n-select",
    );
    return new Set([...items].map((el) => Math.round(el.getBoundingClientRect().top / 8))).size;
  });

// Where the waveform's cursor stands, in percent of the clip.
const cursorPercent = (page) =>
  page.evaluate(() => {
    const root = document.querySelector("[data-testid=waveform] > div")?.shadowRoot;
    return parseFloat(root?.querySelector("[part=cursor]")?.style.left ?? "NaN");
  });

async function checkLayoutAndReplay(page, hostFetch, first) {
  for (const [width, height] of [[1024, 680], [1100, 720], [1190, 760], [1360, 860]]) {
    await page.setViewportSize({ width, height });
    await eventually(`one row of player controls at ${width} px`, async () => (await controlRows(page)) === 1);
    await eventually(`the timeline's labels inside the strip and apart at ${width} px`, async () =>
      (await cutLabels(page)).length === 0,
    ).catch(async (e) => fail(`${e.message}: ${JSON.stringify(await cutLabels(page))}`));
  }
  console.log("ok: one row of controls and whole timeline labels from 1024 to 1360 px");

  // Played to its end, then a new clip: drawn from its start.
  await withStore(
    page,
    "player",
    "store.setAbRange(null); store.setLoop(false); store.seekTo(arg); store.play();",
    Math.max(0, first.audioSec - 0.4),
  );
  await eventually("the clip played to its end", async () => {
    const s = await playerState(page);
    return !s.playing && (await cursorPercent(page)) > 95;
  });
  // The first clip's canvases stay until the new one is drawn: mark them, so that only a
  // drawing of the second clip counts.
  await page.evaluate(() => {
    const root = document.querySelector("[data-testid=waveform] > div")?.shadowRoot;
    for (const canvas of root?.querySelectorAll("canvas") ?? []) canvas.dataset.former = "1";
  });
  const second = await invoke(hostFetch, "tts_synthesize", {
    request: baseVoiceRequest(KOKORO, "A second clip, shorter than the first.", 7),
  });
  await withStore(page, "player", "return store.load(arg.path, arg.sec);", {
    path: second.audioPath,
    sec: second.audioSec,
  });
  await eventually("the second clip drawn", async () => {
    const s = await playerState(page);
    const facts = await waveFacts(page);
    return Math.abs(s.duration - second.audioSec) < 0.05 && facts?.former === 0 && facts.inked > 500;
  });
  await settled(page, "the second clip's drawing");
  const cursor = await cursorPercent(page);
  const time = (await page.getByTestId("player-time").innerText()).trim();
  if (!(cursor < 1) || !time.startsWith("00:00.000"))
    fail(`the new clip is drawn at ${cursor}% with the clock "${time}"`);
  console.log(`ok: a new clip after one played to its end starts at ${cursor}%, "${time}"`);
}

async function run() {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-browser-player-"));
  await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);

  const root = join(session.work, "root");
  await buildEngineFolder(join(root, "engine"), join(root, "models"), [KOKORO.packageId]);
  const bridgeAt = await startBridge(root);
  const hostFetch = hostClient(bridgeAt);
  const { context, page } = await openPage();
  const response = await page.goto(bridgeAt.url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);
  await page.getByTestId("center-pane").waitFor({ state: "visible" });
  await eventually("the service phase", async () => {
    const text = (await page.getByTestId("status-phase").innerText()).trim();
    return text === "服务就绪";
  });

  // The empty player: a placeholder, every play control disabled.
  await page.getByTestId("player-placeholder").waitFor({ state: "visible" });
  if (!(await page.getByTestId("player-play").isDisabled())) fail("play is enabled without audio");
  await page.getByTestId("text-input").locator("textarea").fill(TEXT);
  const count = (await page.getByTestId("char-count").innerText()).trim();
  if (!count.startsWith(`${TEXT.length} /`)) fail(`the editor counts ${JSON.stringify(count)}`);
  console.log(`ok: empty player and the editor's count "${count}"`);

  // A WAV in the history, made by the core over the bridge, then loaded into the player.
  const result = await invoke(hostFetch, "tts_synthesize", {
    request: baseVoiceRequest(KOKORO, TEXT, 42),
  });
  if (!(result.audioSec > 1)) fail(`the synthesis gave ${JSON.stringify(result)}`);
  const history = await invoke(hostFetch, "history_list", { query: null });
  if (!history.some((entry) => entry.id === result.taskId)) fail("the history lacks the result");
  await withStore(page, "player", "return store.load(arg.path, arg.sec);", {
    path: result.audioPath,
    sec: result.audioSec,
  });
  // With a synthesis store on the page, the result also joins its list of generations.
  const listed = await page.evaluate((g) => {
    const pinia = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
    const synth = pinia._s.get("synth");
    if (!synth || !Array.isArray(synth.candidates)) return false;
    synth.candidates.push(g);
    synth.selectedCandidateId = g.id;
    return true;
  }, {
    id: result.taskId,
    audioPath: result.audioPath,
    audioSec: result.audioSec,
    sampleRate: result.sampleRate,
    text: TEXT,
    createdAt: Date.now(),
    snapshot: {
      family: KOKORO.family,
      modelId: KOKORO.modelId,
      quant: "q8",
      backend: "cpu",
      device: 0,
      language: "en",
      voice: { kind: "base" },
      prosody: { speed: 1, stylePrompt: "" },
      decode: { seed: 42 },
      options: {},
      output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 },
    },
  });
  if (listed) await page.getByTestId("generation-row").first().waitFor({ state: "visible" });
  console.log(listed ? "ok: the result is in the generation list" : "ok: no synthesis store; player only");
  const loaded = await eventually("the clip in the player", async () => {
    const s = await playerState(page);
    const facts = await waveFacts(page);
    return s.url?.startsWith("blob:") && facts?.inked > 500 && facts.labels.length > 1 && { s, facts };
  });
  if (Math.abs(loaded.s.duration - result.audioSec) > 0.05)
    fail(`the player reads ${loaded.s.duration} s for a clip of ${result.audioSec} s`);
  const timeText = (await page.getByTestId("player-time").innerText()).trim();
  if (!/^00:00\.000 \/ 00:0\d$/.test(timeText)) fail(`the player shows ${JSON.stringify(timeText)}`);
  console.log(
    `ok: ${result.audioSec.toFixed(2)} s clip drawn (${loaded.facts.inked} inked pixels), ` +
      `timeline ${JSON.stringify(loaded.facts.labels.slice(0, 4))}, "${timeText}"`,
  );

  // Playback: the media element's position advances, and pause stops it.
  await page.getByTestId("player-play").click();
  const advanced = await eventually("the media position to advance", async () => {
    const facts = await waveFacts(page);
    return facts?.mediaTime > 0.3 && facts.mediaTime;
  });
  if (!(await playerState(page)).playing) fail("the store does not say playing");
  await page.getByTestId("player-play").click();
  await eventually("the pause", async () => !(await playerState(page)).playing);
  console.log(`ok: playback advanced to ${advanced.toFixed(2)} s and paused`);

  // Zoom: wider than the view, a finer timeline; fit brings it back.
  const fitLabels = (await waveFacts(page)).labels;
  for (let i = 0; i < 3; i += 1) await page.getByTestId("player-zoom-in").click();
  const zoomed = await eventually("a zoomed waveform", async () => {
    const facts = await waveFacts(page);
    return facts.scrollWidth > facts.clientWidth * 2 && facts;
  });
  if (zoomed.labels.join() === fitLabels.join()) fail("the timeline did not change with the zoom");
  await page.getByTestId("player-zoom-fit").click();
  await eventually("the fit view", async () => {
    const facts = await waveFacts(page);
    return facts.scrollWidth <= facts.clientWidth + 1;
  });
  console.log(
    `ok: zoom to ${zoomed.scrollWidth} px of ${zoomed.clientWidth}, timeline ` +
      `${JSON.stringify(zoomed.labels.slice(0, 3))}, and back to fit`,
  );

  // A-B while playing: a section that playback keeps to.
  await withStore(page, "player", "store.seekTo(0.5); store.play();");
  await eventually("playback past 0.6 s", async () => (await playerState(page)).time > 0.6);
  await page.getByTestId("player-ab").click();
  await page.getByTestId("ab-note").waitFor({ state: "visible" });
  await eventually("playback 0.8 s later", async () => (await playerState(page)).time > 1.5);
  await page.getByTestId("player-ab").click();
  const section = (await playerState(page)).ab;
  if (!section || !(section.end - section.start > 0.5)) fail(`A-B made ${JSON.stringify(section)}`);
  let peak = 0;
  await eventually("a jump back to the section's start", async () => {
    const { time } = await playerState(page);
    peak = Math.max(peak, time);
    return peak > section.end - 0.3 && time < section.start + 0.3;
  });
  if (peak > section.end + 0.3) fail(`playback ran to ${peak} past the section's end ${section.end}`);
  await withStore(page, "player", "store.pause();");
  console.log(`ok: A-B section ${section.start.toFixed(2)}–${section.end.toFixed(2)} s loops`);

  // Drag across the waveform: a new section replaces the old one.
  await page.getByTestId("player-clear-section").click();
  if ((await playerState(page)).ab !== null) fail("clearing left a section");
  const box = await page.getByTestId("waveform").boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, y, { steps: 10 });
  await page.mouse.up();
  const dragged = await eventually("a dragged section", async () => (await playerState(page)).ab);
  const expectStart = result.audioSec * 0.2;
  const expectEnd = result.audioSec * 0.5;
  if (Math.abs(dragged.start - expectStart) > 0.3 || Math.abs(dragged.end - expectEnd) > 0.3)
    fail(`the drag made ${JSON.stringify(dragged)}, not about ${expectStart}–${expectEnd}`);
  if ((await waveFacts(page)).regions !== 1) fail("the drag left more than one section");
  console.log(`ok: dragged section ${dragged.start.toFixed(2)}–${dragged.end.toFixed(2)} s`);

  // Export: the core's refusal shows in the dialog, which stays open.
  await withStore(page, "ui", "store.openSaveFor(arg);", result.audioPath);
  await page.getByTestId("save-dialog").waitFor({ state: "visible" });
  const source = (await page.getByTestId("save-source").innerText()).trim();
  if (source !== result.audioPath) fail(`the export dialog names ${JSON.stringify(source)}`);
  await page.getByTestId("save-export").click();
  const refusal = (await page.getByTestId("save-error").innerText()).trim();
  await settled(page, "the export dialog with its refusal");
  const exportShot = resolve(buildDir, "player_export_1360x860.png");
  await page.screenshot({ path: exportShot });
  shots.push(exportShot);
  await page.getByTestId("save-cancel").click();
  await page.getByTestId("save-dialog").waitFor({ state: "hidden" });
  console.log(`ok: export shows ${JSON.stringify(refusal.replace(/\s+/g, " ").slice(0, 80))}`);

  // Screenshots in both themes and both languages, with a section and a position.
  await withStore(page, "player", "store.seekTo(arg);", result.audioSec * 0.35);
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  await shootCentre(page, "dark_zh-CN");
  await page.getByTestId("theme-toggle").click();
  await eventually("the light theme", async () => !(await isDark()));
  await shootCentre(page, "light_zh-CN");
  await withStore(page, "ui", "return store.setLocale('en-US');");
  await eventually("the English editor", async () =>
    ((await page.getByTestId("char-count").innerText()) ?? "").includes("characters"),
  );
  const untranslated = await page.evaluate((han) => {
    const re = new RegExp(han, "u");
    const pane = document.querySelector("[data-testid=center-pane]");
    const found = [];
    const walker = document.createTreeWalker(pane, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.closest("[data-user-text], [data-fixed-text]") || !el.getClientRects().length) continue;
      if (re.test(node.textContent)) found.push(node.textContent.trim());
    }
    return found;
  }, HAN.source);
  if (untranslated.length) fail(`Chinese text in the English pane: ${JSON.stringify(untranslated)}`);
  await shootCentre(page, "light_en-US");
  await page.getByTestId("theme-toggle").click();
  await eventually("the dark theme", async () => await isDark());
  await shootCentre(page, "dark_en-US");
  await withStore(page, "ui", "return store.setLocale('zh-CN');");
  console.log(`ok: screenshots\n  ${shots.join("\n  ")}`);

  await checkLayoutAndReplay(page, hostFetch, result);

  await checkCsp(page);
  if (errors.length) fail(`the page reported errors:\n  ${errors.join("\n  ")}`);
  console.log("ok: no console error, page error, failed request or CSP violation");
  await context.close();
}

await runCheck("browser player", 400_000, run);
