// Browser check of the history drawer and the voice library: Debian's Chromium, driven by
// model packages. A generated entry is played, renamed, found by search and deleted in the
// drawer; a long history written into the index is drawn a few cards at a time, scrolled to its
// end, searched, trimmed and cleared; a voice is recorded from Chromium's fake microphone, saved, previewed and used, and a
// text generated with it on a cloning model reaches the engine with the recording as reference.
// A generation whose history entry is deleted stays in the run's list and, selected, the player
// says its file is gone (the host answers 404), shows no length or timeline of the clip before
// and offers no Save.
// Screenshots of the drawer and the dialog in both themes, at the default and the minimum window
// size, and in English stay in the build folder as library_<view>_<theme>_<locale>_<size>.png.
// Usage: node library.mjs <vantrel-tts-bridge> <build folder> <vantrel-engine-folder>
//                         <stand-in server> <stand-in cli>
import { execFile } from "node:child_process";
import { mkdir, mkdtemp, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import {
  SIZES,
  HAN,
  buildDir,
  engineFolderExe,
  serverExe,
  cliExe,
  launchBrowser,
  Failure,
  fail,
  session,
  startBridge,
  eventually,
  runCheck,
  settled,
  watchPage,
  errors,
  requests,
  generateWhenFree,
  baseVoiceRequest,
} from "./harness.mjs";

const PACKAGES = ["supertonic_3_q8_0", "qwen3_tts_0_6b_base_q8_0"];
const CLONE_MODEL = { family: "qwen3_tts", modelId: "qwen3-tts-0_6b-base-q8", quant: "q8" };
const CLONE_PACKAGE = "qwen3_tts_0_6b_base_q8_0";
const TEXT =
  "The history drawer plays this sentence back, so it has to last for a few seconds at least.";


// An engine folder from the stand-in programs, and placeholder files for the packages.
function buildRoot(root) {
  return new Promise((resolveRun, reject) => {
    execFile(
      engineFolderExe,
      [
        "--out",
        join(root, "engine"),
        "--server",
        serverExe,
        "--cli",
        cliExe,
        "--models-dir",
        join(root, "models"),
        "--packages",
        PACKAGES.join(","),
      ],
      { timeout: session.stepMs },
      (error, _stdout, stderr) =>
        error ? reject(new Failure(`engine folder: ${error.message} ${stderr}`)) : resolveRun(),
    );
  });
}

// Calls a command over the bridge's own route; answers the reply value or fails.
function commandClient({ url, token }) {
  const origin = new URL(url).origin;
  let id = 0;
  return async (cmd, args = {}) => {
    const res = await fetch(`${origin}/_ipc`, {
      method: "POST",
      headers: { "X-Bridge-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ t: "invoke", id: ++id, cmd, args }),
    });
    if (!res.ok) fail(`${cmd} answered HTTP ${res.status}`);
    const reply = await res.json();
    if (reply.ok !== true) fail(`${cmd} failed: ${JSON.stringify(reply.error)}`);
    return reply.value;
  };
}

// A store of the running page, through the Vue application on #app.
const store = (page, id, action, ...args) =>
  page.evaluate(
    ([storeId, name, values]) =>
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s
        .get(storeId)
        [name](...values),
    [id, action, args],
  );

const shots = [];
async function shoot(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await settled(page, `the ${name} view at ${size.width}x${size.height}`);
    const path = resolve(buildDir, `library_${name}_${size.width}x${size.height}.png`);
    await page.screenshot({ path });
    shots.push(path);
  }
  await page.setViewportSize(SIZES[0]);
  await settled(page, `the ${name} view at its first size again`);
}

const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains("dark"));
async function setTheme(page, dark) {
  if ((await isDark(page)) === dark) return;
  // The title bar's switch lies under the open drawer's or dialog's mask.
  await store(page, "ui", "setTheme", dark ? "dark" : "light");
  await eventually(`the ${dark ? "dark" : "light"} theme`, async () => (await isDark(page)) === dark);
}

// Visible Chinese text inside the element: what an English page has left untranslated.
async function untranslated(page, selector) {
  return page.evaluate(
    ([sel, han]) => {
      const re = new RegExp(han, "u");
      const found = [];
      for (const root of document.querySelectorAll(sel)) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const el = node.parentElement;
          if (el && el.getClientRects().length && re.test(node.textContent))
            found.push(node.textContent.trim());
        }
      }
      return found;
    },
    [selector, HAN.source],
  );
}

async function historyScenario(page, invoke) {
  const reply = await invoke("tts_synthesize", {
    request: baseVoiceRequest({ family: "supertonic", modelId: "supertonic-q8" }, TEXT, 7),
  });
  if (!(reply.audioSec > 2)) fail(`the generated audio lasts ${reply.audioSec} s`);
  const id = reply.taskId;

  await page.getByTestId("open-history").click();
  const drawer = page.getByTestId("history-drawer");
  await drawer.waitFor({ state: "visible" });
  const item = page.locator(`[data-testid=history-item][data-entry-id="${id}"]`);
  await item.waitFor({ state: "visible" });
  const title = (await page.getByTestId("history-title").innerText()).trim();
  if (title !== "历史 (1)") fail(`the drawer title reads ${JSON.stringify(title)}`);
  const metrics = await item.getByTestId("history-metrics").innerText();
  if (!metrics.includes(`${reply.audioSec.toFixed(1)}s · RTF`))
    fail(`the entry's figures read ${JSON.stringify(metrics)}`);
  const rate = (await item.getByTestId("history-rate").innerText()).trim();
  if (rate !== "24kHz") fail(`the entry's sample rate reads ${rate}`);

  // Play: the button turns to pause while the audio runs from a Blob URL, and back at the end.
  const play = item.getByTestId("history-play");
  await play.click();
  await eventually("the pause button", async () => (await play.innerText()).includes("暂停"));
  const media = requests.filter((r) => r.resourceType() === "media" && !r.url().startsWith("blob:"));
  if (media.length) fail(`media loaded from outside a Blob URL: ${media.map((r) => r.url()).join(", ")}`);
  const fetched = requests.filter(
    (r) => r.resourceType() === "fetch" && new URL(r.url()).pathname.startsWith("/_asset/"),
  );
  if (fetched.length !== 1) fail(`the audio was fetched ${fetched.length} times through /_asset/`);
  await setTheme(page, true);
  await shoot(page, "history_dark_zh-CN");
  await eventually(
    "the play button after the end of the audio",
    async () => (await play.innerText()).includes("播放"),
    session.stepMs + reply.audioSec * 1000,
  );
  console.log(`ok: history entry ${id} played (${reply.audioSec.toFixed(2)} s) and ended`);

  // Pause in the middle, then play again.
  await play.click();
  await eventually("the pause button again", async () => (await play.innerText()).includes("暂停"));
  await play.click();
  await eventually("the play button after pause", async () => (await play.innerText()).includes("播放"));
  console.log("ok: pause stops the playing mark");

  // Rename through the store, then find the entry by its new digest.
  await store(page, "history", "rename", id, "重命名后的摘要 Renamed");
  await eventually("the new digest", async () =>
    (await item.getByTestId("history-digest").innerText()).includes("重命名后的摘要"),
  );
  const search = page.getByTestId("history-search").locator("input");
  await search.fill("  RENAMED ");
  await item.waitFor({ state: "visible" });
  await search.fill("no such words");
  await page.getByTestId("history-empty").waitFor({ state: "visible" });
  await search.fill("");
  await item.waitFor({ state: "visible" });
  console.log("ok: renamed entry found by a search in another letter case");

  await setTheme(page, false);
  await shoot(page, "history_light_zh-CN");
  await store(page, "ui", "setLocale", "en-US");
  await eventually("the English drawer title", async () =>
    (await page.getByTestId("history-title").innerText()).trim() === "History (1)",
  );
  await store(page, "history", "rename", id, "Renamed entry");
  await eventually("the English digest", async () =>
    (await item.getByTestId("history-digest").innerText()).includes("Renamed entry"),
  );
  const left = await untranslated(page, "[data-testid=history-drawer]");
  if (left.length) fail(`Chinese text in the English drawer: ${JSON.stringify(left)}`);
  await shoot(page, "history_light_en-US");
  await store(page, "ui", "setLocale", "zh-CN");
  await setTheme(page, true);

  // Delete: the entry goes from the drawer and from the core.
  await item.getByTestId("history-delete").click();
  await page.getByTestId("history-empty").waitFor({ state: "visible" });
  if ((await page.getByTestId("history-title").innerText()).trim() !== "历史 (0)")
    fail("the drawer still counts the entry");
  if (!(await page.getByTestId("history-clear").isDisabled())) fail("clear is enabled while empty");
  const left2 = await invoke("history_list", { query: null });
  if (left2.length !== 0) fail(`history_list still answers ${left2.length} entries`);
  console.log("ok: entry deleted from the drawer and the core");

  await page.keyboard.press("Escape");
  await drawer.waitFor({ state: "hidden" });
}

// A long history, written straight into the index: the drawer draws only the cards in view, the
// wheel reaches the oldest entry, and search, deletion and clear work on the whole list.
async function longHistoryScenario(page, root) {
  const COUNT = 300;
  const entries = Array.from({ length: COUNT }, (_, i) => ({
    id: `long-${i}`,
    createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
    family: "supertonic",
    modelId: "supertonic-q8",
    quant: "q8",
    backend: "cpu",
    text: `Entry #${i} of a long history.`,
    textDigest: `Entry #${i} of a long history.`,
    audioFile: `long-${i}.wav`,
    audioSec: 1,
    sampleRate: 24000,
    durationMs: 100,
    rtf: 0.1,
    params: {},
  }));
  await mkdir(join(root, "history"), { recursive: true });
  await writeFile(join(root, "history", "index.json"), JSON.stringify(entries));

  await page.getByTestId("open-history").click();
  const drawer = page.getByTestId("history-drawer");
  await drawer.waitFor({ state: "visible" });
  const title = page.getByTestId("history-title");
  const counted = (n) => async () => (await title.innerText()).trim() === `历史 (${n})`;
  await eventually("the long history's count", counted(COUNT));
  const cards = page.locator("[data-testid=history-item]");
  await cards.first().waitFor({ state: "visible" });
  const drawn = async () => {
    const n = await cards.count();
    if (n >= 30) fail(`the drawer drew ${n} cards of ${COUNT}`);
  };
  await drawn();
  if ((await cards.first().getAttribute("data-entry-id")) !== `long-${COUNT - 1}`)
    fail("the newest entry is not the first card");

  const oldest = page.locator('[data-testid=history-item][data-entry-id="long-0"]');
  await page.getByTestId("history-list").hover();
  await eventually("the oldest entry at the end of the list", async () => {
    await page.mouse.wheel(0, 5000);
    return oldest.isVisible();
  });
  await drawn();

  const search = page.getByTestId("history-search").locator("input");
  await search.fill(" #0 ");
  await eventually("the one entry found", async () =>
    (await cards.count()) === 1 && (await oldest.isVisible()));
  await oldest.getByTestId("history-delete").click();
  await page.getByTestId("history-empty").waitFor({ state: "visible" });
  await search.fill("");
  await eventually("the rest of the long history", counted(COUNT - 1));
  await drawn();
  await page.getByTestId("history-clear").click();
  await page.getByTestId("history-empty").waitFor({ state: "visible" });
  await eventually("the cleared history's count", counted(0));
  console.log(`ok: ${COUNT} entries drawn a few at a time, scrolled, searched, deleted and cleared`);

  await page.keyboard.press("Escape");
  await drawer.waitFor({ state: "hidden" });
}

async function voiceScenario(page, invoke) {
  await store(page, "ui", "openDialog", "voiceLibrary");
  const dialog = page.getByTestId("voice-library-dialog");
  await dialog.waitFor({ state: "visible" });
  await page.getByTestId("voice-empty").waitFor({ state: "visible" });
  await shoot(page, "voices_empty_dark_zh-CN");
  await page.getByTestId("voice-new").click();
  const confirm = page.getByTestId("voice-confirm");
  await page.getByTestId("voice-name").locator("input").fill("  录音音色  ");
  if (!(await confirm.isDisabled())) fail("confirm is enabled before any audio");

  const record = page.getByTestId("voice-record");
  await record.click();
  await eventually("the recording seconds", async () => {
    const text = await record.innerText();
    return text.includes("停止") && !text.includes("0.0s") && text;
  });
  if (!(await confirm.isDisabled())) fail("confirm is enabled while recording");
  await eventually("a recording of more than a second", async () => {
    const seconds = /(\d+\.\d)s/.exec(await record.innerText());
    return seconds && Number(seconds[1]) >= 1.2;
  });
  await record.click();
  const description = await eventually("the recording's description", async () => {
    const text = (await page.getByTestId("voice-audio-description").innerText()).trim();
    return text.startsWith("已录音") && text;
  });
  await page.getByTestId("voice-ref-text").locator("textarea").fill("这是一段测试录音。");
  await page.getByTestId("voice-language").locator("input").fill("zh");
  await setTheme(page, true);
  await shoot(page, "voices_editor_dark_zh-CN");
  await confirm.click();
  const row = page.locator('[data-testid=voice-row][data-voice-name="录音音色"]');
  await row.waitFor({ state: "visible" });
  await page.getByTestId("voice-editor").waitFor({ state: "detached" });
  const { voices } = await invoke("voices_list");
  const saved = voices.find((v) => v.name === "录音音色");
  if (!saved) fail(`voices_list lacks the voice: ${JSON.stringify(voices)}`);
  if (!(saved.sampleRate > 0 && saved.durationSec > 1 && saved.audioFile === "ref.wav"))
    fail(`the core probed the recording as ${JSON.stringify(saved)}`);
  console.log(
    `ok: recorded "${description}" and saved as ${saved.audioFile}, ` +
      `${saved.durationSec.toFixed(2)} s at ${saved.sampleRate} Hz`,
  );

  // Preview plays through a Blob URL and stops on a second click.
  const preview = row.getByTestId("voice-preview");
  await preview.click();
  await eventually("the stop-preview button", async () => (await preview.innerText()).includes("停止"));
  await shoot(page, "voices_dark_zh-CN");
  await preview.click();
  await eventually("the preview button again", async () => (await preview.innerText()).includes("试听"));
  console.log("ok: preview");

  await setTheme(page, false);
  await row.getByTestId("voice-edit").click();
  await page.getByTestId("voice-editor-title").waitFor({ state: "visible" });
  const editing = (await page.getByTestId("voice-audio-description").innerText()).trim();
  if (!/^ref\.wav · \d+\.\ds · \d+(\.\d)?kHz$/.test(editing))
    fail(`the edited voice's audio reads ${JSON.stringify(editing)}`);
  await shoot(page, "voices_edit_light_zh-CN");
  await page.getByTestId("voice-cancel").click();

  await store(page, "ui", "setLocale", "en-US");
  await eventually("the English count", async () =>
    (await page.getByTestId("voice-count").innerText()).trim() === "Total: 1",
  );
  await page.getByTestId("voice-new").click();
  const left = await untranslated(page, "[data-testid=voice-library-dialog]");
  if (left.some((text) => !text.includes("录音音色") && !text.includes("这是一段测试录音")))
    fail(`Chinese text in the English dialog: ${JSON.stringify(left)}`);
  await shoot(page, "voices_light_en-US");
  await page.getByTestId("voice-cancel").click();
  await store(page, "ui", "setLocale", "zh-CN");

  await row.getByTestId("voice-use").click();
  await dialog.waitFor({ state: "hidden" });
  console.log("ok: use closes the dialog");
  return saved;
}

// The used voice on a model whose family clones from a reference: the engine's speech request
// names the recording.
async function cloneScenario(page, invoke, root, saved) {
  const pinia = (fn, arg) => page.evaluate(fn, arg);
  await page.evaluate(() => {
    window.pinia = (name) =>
      document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get(name);
  });
  const voice = await pinia(() => ({ ...pinia("synth").voice, name: pinia("synth").voiceLibName }));
  if (voice.kind !== "reference" || voice.name !== saved.name || !voice.audioPath)
    fail(`the form's voice after use is ${JSON.stringify(voice)}`);

  // Through the side panel's selector: the other installed model first, then the cloning one.
  const choose = async (packageId) => {
    const model = await pinia((arg) => {
      const found = pinia("engine").allModels.find((m) => m.packageId === arg);
      return found ? { id: found.id, name: found.name } : null;
    }, packageId);
    if (!model) fail(`no model of the page names the package ${packageId}`);
    await page.getByTestId("model-select").click();
    await page.keyboard.type(packageId);
    await page.locator(".n-base-select-option").filter({ hasText: model.name }).first().click();
    await eventually(`${model.id} selected`, async () =>
      (await pinia(() => pinia("engine").currentModelId)) === model.id);
    return model;
  };
  await choose(PACKAGES[0]);
  await page.keyboard.press("Escape");
  await eventually("the model menu closed", async () =>
    (await page.locator(".n-base-select-menu:visible").count()) === 0);
  await settled(page, "the side panel after the model menu");
  const model = await choose(CLONE_PACKAGE);
  await eventually("the cloning model selected with reference voices", async () =>
    (await pinia(() => pinia("engine").currentModelId)) === model.id &&
    (await pinia(() => pinia("engine").capabilities?.voiceModes ?? [])).includes("reference"));
  // Supertonic has no reference mode and the form's voice falls back on the way; the recording
  // stays in the form, and the voice source's reference tab takes it up again.
  const kindAfterSwitch = await pinia(() => pinia("synth").voice.kind);
  if (kindAfterSwitch !== "reference") await page.getByTestId("voice-tab-reference").click();
  const after = await pinia(() => ({ ...pinia("synth").voice, name: pinia("synth").voiceLibName }));
  if (after.kind !== "reference" || after.audioPath !== voice.audioPath || after.name !== saved.name)
    fail(`the form's voice on ${model.id} is ${JSON.stringify(after)}`);
  console.log(`ok: switched to ${model.id} through the selector (voice kind there: ${kindAfterSwitch})`);

  const spoken = "用录下的声音读这一句话。";
  await pinia((arg) => { pinia("synth").text = arg; }, spoken);
  const generate = await generateWhenFree(page);
  const journal = join(root, "engine", "standin-journal.jsonl");
  const speechRequests = async () =>
    (await readFile(journal, "utf8").catch(() => ""))
      .split("\n")
      .filter((line) => line.trim())
      .map((line) => JSON.parse(line))
      .filter((entry) => entry.method === "POST" && entry.path === "/v1/audio/speech");
  const spokenBefore = (await speechRequests()).length;
  const historyBefore = (await invoke("history_list", { query: null })).length;
  await generate.click();
  const ended = await eventually("the run's end", async () => {
    const value = await generate.getAttribute("data-state");
    return ["success", "error"].includes(value) && value;
  });
  if (ended !== "success")
    fail(`the cloning run ended ${ended}: ${JSON.stringify(await pinia(() => pinia("synth").lastError))}`);
  const history = await invoke("history_list", { query: null });
  if (history.length !== historyBefore + 1 || history[0]?.text !== spoken)
    fail(`history after the cloning run: ${JSON.stringify(history.map((h) => h.text))}`);

  const sent = (await speechRequests()).slice(spokenBefore);
  if (sent.length !== 1) fail(`the engine got ${sent.length} speech requests for one run`);
  const body = JSON.parse(sent[0].body);
  const ref = body.voice_ref;
  if (typeof ref !== "string" || !ref) fail(`the speech request has no voice_ref: ${sent[0].body}`);
  // The recording lies under a Chinese folder name: the core hands the engine a copy under its
  // cache (removed after the run), which the stand-in read as a WAV file to answer at all.
  const refPath = resolve(body.voice_dir ?? "/", ref);
  const proxies = resolve(root, "cache", "ref-proxy");
  if (refPath !== resolve(saved.audioPath ?? "") && !refPath.startsWith(`${proxies}/`))
    fail(`the speech request's voice_ref ${JSON.stringify(ref)} is not the recording ${saved.audioPath}`);
  if (body.reference_text !== saved.refText)
    fail(`the speech request's reference text is ${JSON.stringify(body.reference_text)}`);
  console.log(
    `ok: the recorded voice generated on ${model.id}, history ${historyBefore} -> ` +
      `${history.length}, voice_ref ${ref}`,
  );
}

// A generation of this run whose history entry the drawer deleted: it stays in the list, and
// selected, the player says its file is gone rather than that reading it was refused, and keeps
// nothing of the clip before it.
async function deletedEntryScenario(page, invoke) {
  const spoken = "这一句生成以后，它的历史记录会被删掉。";
  await page.getByTestId("text-input").locator("textarea").fill(spoken);
  const rows = page.getByTestId("generation-row");
  const rowsBefore = await rows.count();
  if (rowsBefore < 1) fail("no earlier generation in the list to select first");
  await page.getByTestId("generate").click();
  await eventually("the new generation in the list", async () =>
    (await rows.count()) === rowsBefore + 1 &&
    (await page.getByTestId("generate").getAttribute("data-state")) === "success");
  const row = rows.filter({ hasText: spoken });
  // A generation is named after its run, as is the run's history entry.
  const entry = await page.evaluate(() => {
    const { $pinia } = document.querySelector("#app").__vue_app__.config.globalProperties;
    const synth = $pinia._s.get("synth");
    return { id: synth.currentCandidate?.id, audioPath: synth.currentCandidate?.audioPath };
  });
  const history = await invoke("history_list", { query: null });
  if (!history.some((h) => h.id === entry.id && h.text === spoken))
    fail(`history lacks the new generation ${entry.id}: ${JSON.stringify(history.map((h) => h.text))}`);

  await page.getByTestId("open-history").click();
  const drawer = page.getByTestId("history-drawer");
  await drawer.waitFor({ state: "visible" });
  const item = page.locator(`[data-testid=history-item][data-entry-id="${entry.id}"]`);
  await item.getByTestId("history-delete").click();
  await item.waitFor({ state: "detached" });
  if ((await invoke("history_list", { query: null })).some((h) => h.id === entry.id))
    fail("history_list still answers the deleted entry");
  await page.keyboard.press("Escape");
  await drawer.waitFor({ state: "hidden" });
  await settled(page, "the page after the drawer closed");
  if ((await row.count()) !== 1) fail("the generation left the list with its history entry");

  // Another generation first, then the one whose entry is gone.
  const loaded = () =>
    page.evaluate(() => {
      const { $pinia } = document.querySelector("#app").__vue_app__.config.globalProperties;
      const player = $pinia._s.get("player");
      return {
        path: player.currentPath,
        url: player.currentAudioUrl,
        error: player.loadError,
        gone: player.fileMissing,
      };
    });
  await rows.filter({ hasNotText: spoken }).first().click();
  await eventually("the other generation in the player", async () => {
    const s = await loaded();
    return s.path !== entry.audioPath && s.url?.startsWith("blob:");
  });
  // The page's read of the file, once it has ended.
  let read = null;
  const onRead = (req) => {
    if (decodeURIComponent(new URL(req.url()).pathname) === `/_asset/${entry.audioPath}`) read = req;
  };
  page.on("requestfinished", onRead);
  page.on("requestfailed", onRead);
  await row.click();
  const placeholder = page.getByTestId("player-placeholder");
  const shown = await eventually("the player's word on the deleted file", async () => {
    const s = await loaded();
    return s.path === entry.audioPath && s.error && (await placeholder.innerText()).trim();
  });
  const state = await loaded();
  if (shown !== "音频文件已不存在" || !state.gone || /403/.test(state.error))
    fail(`the player shows ${JSON.stringify(shown)} (${JSON.stringify(state)})`);
  // Nothing of the former clip stays: no length, no timeline; nothing to export, reuse stays.
  await settled(page, "the player after the deleted file");
  const player = await page.evaluate(() => ({
    time: document.querySelector("[data-testid=player-time]").textContent.trim(),
    labels: [...document.querySelectorAll("[data-testid=timeline] [part~=timeline-notch]")]
      .map((n) => n.textContent)
      .filter(Boolean),
    save: document.querySelector("[data-testid=player-save]").disabled,
    reuse: document.querySelector("[data-testid=player-reuse]").disabled,
  }));
  const want = { time: "00:00.000 / 00:00", labels: [], save: true, reuse: false };
  if (JSON.stringify(player) !== JSON.stringify(want))
    fail(`the player with the deleted file shows ${JSON.stringify(player)}`);
  await eventually("the end of the read of the deleted file", () => read);
  page.off("requestfinished", onRead);
  page.off("requestfailed", onRead);
  const status = (await read.response())?.status();
  if (status !== 404) fail(`the read of the deleted file answered ${status}`);
  await store(page, "ui", "setLocale", "en-US");
  await eventually("the English word on the deleted file", async () =>
    (await placeholder.innerText()).trim() === "The audio file no longer exists");
  await store(page, "ui", "setLocale", "zh-CN");
  // Chromium logs the 404 answer, and the page leaves its body unread.
  const expected = [
    "console: Failed to load resource: the server responded with a status of 404 (Not Found)",
    `request: ${read.url()} net::ERR_ABORTED`,
  ];
  const others = errors.filter((e) => !expected.includes(e));
  errors.splice(0, errors.length, ...others);
  console.log(`ok: the generation whose entry was deleted stays listed and, selected, reads "${shown}"`);
}

async function run() {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-browser-library-"));
  await launchBrowser([
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--autoplay-policy=no-user-gesture-required",
  ]);

  const root = join(session.work, "root");
  await buildRoot(root);
  const bridgeAt = await startBridge(root);
  const invoke = commandClient(bridgeAt);
  await invoke("config_set", { patch: { ...CLONE_MODEL, locale: "zh-CN", theme: "dark" } });

  const context = await session.browser.newContext({ viewport: SIZES[0] });
  context.setDefaultTimeout(session.stepMs);
  await context.grantPermissions(["microphone"], { origin: new URL(bridgeAt.url).origin });
  const page = await context.newPage();
  watchPage(page);

  const response = await page.goto(bridgeAt.url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);
  await page.getByTestId("main-view").waitFor({ state: "visible" });
  await eventually("the service", async () => {
    const text = (await page.getByTestId("status-phase").innerText()).trim();
    return (text === "服务就绪" || text === "模型就绪") && text;
  });

  await historyScenario(page, invoke);
  await longHistoryScenario(page, root);
  const saved = await voiceScenario(page, invoke);
  await cloneScenario(page, invoke, root, saved);
  await deletedEntryScenario(page, invoke);

  console.log(`ok: screenshots\n  ${shots.join("\n  ")}`);
  if (errors.length) fail(`the page reported errors:\n  ${errors.join("\n  ")}`);
  console.log("ok: no console error, page error or failed request");
  await context.close();
}

await runCheck("browser library", 380_000, run);
