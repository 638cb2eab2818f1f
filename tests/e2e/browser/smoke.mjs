// Browser smoke test: Debian's Chromium, driven by playwright-core, against the test bridge over
// a root with the stand-in engine. The page boots through the splash to the main view, the
// window buttons and resize edges reach the host's window, the theme and the language switch,
// the token travels only in the X-Bridge-Token header (no cookie, not in any URL the page asks
// for, gone from the address bar), and the page reports no error and no CSP violation.
// Screenshots of both themes and both languages at the default and the minimum window size stay
// in the build folder as browser_<theme>_<locale>_<width>x<height>.png.
import { mkdtemp } from "node:fs/promises";
import { createServer } from "node:net";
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
  stopBridge,
  eventually,
  buildEngineFolder,
  hostClient,
  errors,
  requests,
  openPage,
  checkCsp,
  runCheck,
  settled,
} from "./harness.mjs";

const shots = [];
async function shootSizes(page, name) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.mouse.move(size.width / 2, size.height / 2);
    await settled(page, `the page at ${size.width}x${size.height} (${name})`);
    const overflow = await page.evaluate(() =>
      [...document.querySelectorAll("[data-testid=title-bar], [data-testid=status-bar]")].some(
        (bar) => bar.scrollWidth > bar.clientWidth,
      ),
    );
    if (overflow) fail(`a bar overflows at ${size.width}x${size.height} (${name})`);
    const path = resolve(buildDir, `browser_${name}_${size.width}x${size.height}.png`);
    await page.screenshot({ path });
    shots.push(path);
  }
  await page.setViewportSize(SIZES[0]);
}

const bootstrapEvent = (payload) => ({ event: "engine://bootstrap", payload });

// A root without an engine: the splash waits for the installation, shows its progress and its
// failure, and the user enters the main view anyway, which shows the notice.
async function splashScenario(root) {
  // The release listing never answers, so the start-up install is still under way whenever the
  // page comes to wait for it, however busy the machine.
  const held = new Set();
  const listing = createServer((socket) => held.add(socket));
  await new Promise((r) => listing.listen(0, "127.0.0.1", r));
  session.closers.push(() => {
    for (const socket of held) socket.destroy();
    listing.close();
  });
  const bridgeAt = await startBridge(root, [
    "--github-api",
    `http://127.0.0.1:${listing.address().port}`,
  ]);
  const hostFetch = hostClient(bridgeAt);
  const emit = (payload) =>
    hostFetch("/_test/emit", { method: "POST", body: JSON.stringify(bootstrapEvent(payload)) });
  const { context, page } = await openPage();
  const response = await page.goto(bridgeAt.url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);
  await page.getByTestId("init-splash").waitFor({ state: "visible" });
  await page.getByTestId("init-progress").waitFor({ state: "visible" });

  const progress = { received: 3 << 20, total: 12 << 20, speed: 1 << 20, message: "" };
  await emit({ phase: "downloading", percent: 25, ...progress });
  await page.getByTestId("init-skip").waitFor({ state: "visible" });
  const row = await page.getByTestId("init-progress").innerText();
  for (const part of ["25%", "1.0 MB/s", "3.0 MB / 12.0 MB", "检查引擎资源…"])
    if (!row.includes(part)) fail(`the splash progress lacks ${part}: ${JSON.stringify(row)}`);
  await shootSizes(page, "splash_downloading");
  console.log("ok: splash shows the installation progress and the skip button");

  await emit({ phase: "failed", percent: 25, ...progress, message: "下载中断：连接被重置" });
  await page.getByTestId("init-failed").waitFor({ state: "visible" });
  await shootSizes(page, "splash_failed");
  await page.getByTestId("init-enter-anyway").click();
  await page.getByTestId("main-view").waitFor({ state: "visible" });
  await page.getByTestId("notice-bar").waitFor({ state: "visible" });
  await eventually("the status after start-up", async () => {
    const text = (await page.getByTestId("status-phase").innerText()).trim();
    return text !== "" && text;
  });
  await shootSizes(page, "notice");
  console.log(
    `ok: "仍要进入主界面" opens the main view with the notice ${JSON.stringify(
      (await page.getByTestId("notice-message").innerText()).slice(0, 60),
    )}`,
  );
  await checkCsp(page);
  await context.close();
  await stopBridge();
}

// ---- Nothing covers the window's own controls: dialogs, the drawer and notifications leave the
// title bar reachable, long notification texts wrap, no element carries a native tooltip
// (`title`), and the expert options' switches start where the other editors do.

// The title bar's buttons and drag region that another element covers at their centre.
const coveredTitleBar = (page) =>
  page.evaluate(() => {
    const bar = document.querySelector("[data-testid=title-bar]");
    const targets = [...bar.querySelectorAll("button, [data-drag-region]")];
    return targets
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && !bar.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      })
      .map((el) => el.dataset.testid ?? el.className);
  });

const inStore = (page, id, body, arg = null) =>
  page.evaluate(
    ({ id, body, arg }) => {
      const pinia = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia;
      return new Function("store", "arg", body)(pinia._s.get(id), arg);
    },
    { id, body, arg },
  );

async function checkNothingCoversTheTitleBar(page) {
  const overlays = [
    ["the settings dialog", "open-settings", page.getByTestId("settings-dialog")],
    ["the history drawer", "open-history", page.getByTestId("history-drawer")],
  ];
  for (const [name, button, overlay] of overlays) {
    await page.getByTestId(button).click();
    await overlay.waitFor({ state: "visible" });
    await settled(page, `${name} opening`);
    const covered = await coveredTitleBar(page);
    if (covered.length) fail(`with ${name} open the title bar is covered at ${covered.join(", ")}`);
    await inStore(page, "ui", "store.closeDialog();");
    await overlay.waitFor({ state: "hidden" });
  }

  // A sticky error with a long address: below the title bar, every line inside its box.
  const url = "https://github.com/espeak-ng/espeak-ng/releases/download/1.52.0/espeak-ng.msi";
  await inStore(page, "synth", "store.lastError = arg;", {
    message: `eSpeak-ng is missing: install it from ${url} and try again.`,
    code: "espeak_missing",
    detail: `${url}/${"a-long-path-segment-".repeat(6)}`,
  });
  const note = page.locator(".n-notification").first();
  await note.waitFor({ state: "visible" });
  await settled(page, "the notification sliding in");
  const facts = await note.evaluate((el) => {
    const bar = document.querySelector("[data-testid=title-bar]").getBoundingClientRect();
    const box = el.getBoundingClientRect();
    const overflowing = [...el.querySelectorAll("*")].filter((e) => e.scrollWidth > e.clientWidth + 1);
    return { top: box.top, barBottom: bar.bottom, overflowing: overflowing.map((e) => e.className) };
  });
  if (facts.top < facts.barBottom) fail(`the notification starts at ${facts.top}, above ${facts.barBottom}`);
  if (facts.overflowing.length) fail(`notification text runs past its box in ${facts.overflowing.join(", ")}`);
  const covered = await coveredTitleBar(page);
  if (covered.length) fail(`the notification covers the title bar at ${covered.join(", ")}`);
  await inStore(page, "synth", "store.clearError();");
  await note.waitFor({ state: "detached" });

  // An open select (the library sets a `title` on its box) and the page's own titles.
  await page.getByTestId("side-panel").locator(".n-base-selection").first().click();
  await page.locator(".n-base-select-menu").first().waitFor({ state: "visible" });
  const titled = await page.evaluate(() =>
    [...document.querySelectorAll("[title]")].map((el) => `${el.tagName}:${el.getAttribute("title")}`),
  );
  await page.keyboard.press("Escape");
  if (titled.length) fail(`elements with a native tooltip: ${titled.join(", ")}`);

  // The expert options: each switch starts at the left edge of its row, like every editor.
  await inStore(page, "settings", "store.patch({ showAdvanced: true });");
  const params = page.getByTestId("advanced-params");
  await params.waitFor({ state: "attached" });
  const offsets = await eventually("expert switches", () =>
    params.evaluate((el) => {
      const rows = [...el.querySelectorAll("[data-key]")].filter((row) => row.querySelector(".n-switch"));
      return rows.length > 0 && rows.map((row) =>
        Math.round(row.querySelector(".n-switch__rail").getBoundingClientRect().left - row.getBoundingClientRect().left));
    }),
  );
  if (offsets.some((x) => x > 1)) fail(`expert switches sit ${JSON.stringify(offsets)} px from their rows' start`);
  await inStore(page, "settings", "store.patch({ showAdvanced: false });");
  console.log(`ok: dialogs, the drawer and notifications leave the title bar free; no native tooltip; ${offsets.length} expert switches at the start`);
}

async function run() {
  session.work = await mkdtemp(join(tmpdir(), "vantrel-browser-smoke-"));
  await launchBrowser();

  await splashScenario(join(session.work, "bare-root"));

  const root = join(session.work, "root");
  await buildEngineFolder(join(root, "engine"));
  const bridgeAt = await startBridge(root);
  const { url, token } = bridgeAt;
  const hostFetch = hostClient(bridgeAt);
  requests.length = 0;
  const { context, page } = await openPage();

  const response = await page.goto(url, { waitUntil: "load" });
  if (!response?.ok()) fail(`page load answered ${response?.status()}`);

  // Start-up: the splash (if it is still there) gives way to the main view.
  const mainView = page.getByTestId("main-view");
  await mainView.waitFor({ state: "visible" });
  for (const id of ["title-bar", "status-bar", "center-pane", "side-panel"])
    await page.getByTestId(id).waitFor({ state: "visible" });
  const title = await page.getByTestId("app-title").innerText();
  if (title.trim() !== "VANTREL-TTS 通用语音合成工具") fail(`title bar reads ${JSON.stringify(title)}`);
  if (!(await page.evaluate(() => document.documentElement.classList.contains("dark"))))
    fail("the default theme is not dark");
  const phase = await eventually("the service phase", async () => {
    const text = (await page.getByTestId("status-phase").innerText()).trim();
    return text === "服务就绪" && text;
  });
  console.log(`ok: main view with "${title.trim()}", status "${phase}"`);

  // Window buttons and resize edges reach the host's window.
  const windowOps = () => hostFetch("/_test/window-ops");
  const before = await windowOps();
  if (before.includes("toggleMaximize")) fail(`toggleMaximize logged before the click`);
  await page.getByTestId("window-maximize").click();
  const edge = page.locator("[data-resize-edge=SouthEast]");
  const box = await edge.boundingBox();
  if (!box) fail("no south-east resize handle");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  const ops = await eventually("toggleMaximize and the resize in /_test/window-ops", async () => {
    const list = await windowOps();
    return list.includes("toggleMaximize") && list.includes("startResizeDragging:SouthEast") && list;
  });
  console.log(`ok: window operations ${JSON.stringify(ops)}`);

  // The split: the side panel keeps 280..560 px, and collapsing it keeps its width.
  const sideWidth = async () => (await page.getByTestId("side-panel").boundingBox())?.width ?? 0;
  const dragDivider = async (toX) => {
    const trigger = await page.locator(".n-split__resize-trigger-wrapper").boundingBox();
    if (!trigger) fail("no split divider");
    const y = trigger.y + trigger.height / 2;
    await page.mouse.move(trigger.x + trigger.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(toX, y, { steps: 8 });
    await page.mouse.up();
  };
  const near = (width, want) => Math.abs(width - want) <= 4;
  if (!near(await sideWidth(), 420)) fail(`the side panel starts ${await sideWidth()} px wide`);
  await dragDivider(SIZES[0].width - 40);
  await eventually("a side panel of 280 px", async () => near(await sideWidth(), 280));
  await dragDivider(40);
  await eventually("a side panel of 560 px", async () => near(await sideWidth(), 560));
  await page.getByTestId("toggle-side-panel").click();
  await page.getByTestId("side-panel").waitFor({ state: "detached" });
  await page.getByTestId("center-pane").waitFor({ state: "visible" });
  await page.getByTestId("toggle-side-panel").click();
  await page.getByTestId("side-panel").waitFor({ state: "visible" });
  if (!near(await sideWidth(), 560)) fail(`expanded again at ${await sideWidth()} px`);
  await dragDivider(SIZES[0].width - 420);
  await eventually("a side panel of 420 px again", async () => near(await sideWidth(), 420));
  console.log("ok: the split keeps the side panel between 280 and 560 px and through a collapse");

  // About dialog opens and closes.
  await page.getByTestId("open-about").click();
  const about = page.getByTestId("about-dialog");
  await about.waitFor({ state: "visible" });
  if (!(await about.innerText()).includes("1.0.260930")) fail("the About dialog lacks the version");
  await settled(page, "the About dialog");
  const aboutShot = resolve(buildDir, "browser_about_1360x860.png");
  await page.screenshot({ path: aboutShot });
  shots.push(aboutShot);
  await page.getByTestId("about-close").click();
  await about.waitFor({ state: "hidden" });
  console.log("ok: About dialog");
  await checkNothingCoversTheTitleBar(page);

  const shoot = (theme, locale) => shootSizes(page, `${theme}_${locale}`);
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  const toggleTheme = async (dark) => {
    await page.getByTestId("theme-toggle").click();
    await eventually(`the ${dark ? "dark" : "light"} theme`, async () => (await isDark()) === dark);
  };

  await shoot("dark", "zh-CN");
  await toggleTheme(false);
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  if (background !== "rgb(245, 247, 250)") fail(`the light body background is ${background}`);
  await shoot("light", "zh-CN");
  console.log("ok: theme switch to light");

  // The language: English in the configuration, then the page loaded again keeps the theme.
  const saved = await hostFetch("/_ipc", {
    method: "POST",
    body: JSON.stringify({
      t: "invoke",
      id: 1,
      cmd: "config_set",
      args: { patch: { locale: "en-US" } },
    }),
  });
  if (saved.ok !== true) fail(`config_set answered ${JSON.stringify(saved)}`);
  await page.reload({ waitUntil: "load" });
  await mainView.waitFor({ state: "visible" });
  const english = await eventually("the English title", async () => {
    const text = (await page.getByTestId("app-title").innerText()).trim();
    return text === "VANTREL TTS Studio" && text;
  });
  if (await isDark()) fail("the saved light theme did not survive a reload");
  await eventually("an English status", async () => {
    const text = (await page.getByTestId("status-phase").innerText()).trim();
    return text === "Service ready";
  });
  const untranslated = await page.evaluate((han) => {
    const re = new RegExp(han, "u");
    const skip = "[data-testid=status-model], [data-testid=notice-detail], [data-fixed-text]";
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.closest(skip) || !el.getClientRects().length) continue;
      if (re.test(node.textContent)) found.push(node.textContent.trim());
    }
    return found;
  }, HAN.source);
  if (untranslated.length) fail(`Chinese text in the English page: ${JSON.stringify(untranslated)}`);
  console.log(`ok: language switch to English ("${english}")`);
  await shoot("light", "en-US");
  await toggleTheme(true);
  await shoot("dark", "en-US");
  console.log(`ok: screenshots\n  ${shots.join("\n  ")}`);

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

  await checkCsp(page);
  if (errors.length) fail(`the page reported errors:\n  ${errors.join("\n  ")}`);
  console.log("ok: no console error, page error, failed request or CSP violation");
}

await runCheck("browser smoke", 300_000, run);
