import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { placeholderNames } from "./compiler";
import enUS from "./en-US";
import { createAppI18n, i18n, messages, setLocale, t, useI18n } from "./index";
import zhCN from "./zh-CN";

// The library's build flags, set by the bundler configuration.
declare const __VUE_I18N_FULL_INSTALL__: boolean;
declare const __VUE_I18N_LEGACY_API__: boolean;
declare const __INTLIFY_PROD_DEVTOOLS__: boolean;
declare const __INTLIFY_DROP_MESSAGE_COMPILER__: boolean;

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix + k;
    if (typeof v === "string") out.set(key, v);
    else for (const [kk, vv] of flatten(v, key + ".")) out.set(kk, vv);
  }
  return out;
}

const zh = flatten(zhCN as Tree);
const en = flatten(enUS as Tree);

/** The keys every table holds, by namespace (relative to the namespace, blank-separated). */
const SPECIFIED: Record<string, string> = {
  app: "title version booting",
  layout: "titleBar toolBar sidePanel statusBar collapseSidePanel expandSidePanel",
  theme: "switchToLight switchToDark",
  window: "minimize maximize close",
  panel: "engine model voice voiceSource params advanced output action",
  init: "title failed retry enterAnyway skip step.prepare step.downloadDone step.downloadFailed step.background step.envCheck step.engine",
  engine: "status.idle status.unloaded status.loading status.ready status.error phase.serviceDown phase.serviceReady phase.modelLoading phase.modelReady phase.error current settings resident residentCount vram load unload unloadAll loaded backend device threads serviceReadyNotModelReady startFailed stopFailed restartFailed loadFailed kernelInstallFailed statusFailed bootstrap.title bootstrap.ready bootstrap.incomplete bootstrap.checking bootstrap.autoDetectShort bootstrap.autoDetectDetail bootstrap.sourceWindows bootstrap.sourceMacos bootstrap.sourceLinux bootstrap.sourceUnknown bootstrap.download bootstrap.repair bootstrap.missingTitle bootstrap.missingExe bootstrap.missingGgml bootstrap.missingRuntime bootstrap.missingModelSpecs bootstrap.missingTools bootstrap.completeShort bootstrap.completeDetail bootstrap.incompleteShort bootstrap.incompleteDetail bootstrap.startupAuto bootstrap.bootstrapFailed",
  env: "issue.kernelMissing issue.kernelNone issue.noModels issue.upstreamMissing",
  kernel: "loading installed notInstalled noBuild deviceAvailable deviceUnavailable install reinstall filesOk filesMissing notApplicable autoTitle autoDesc autoResolved inUse selected apply applied installHint serviceRunning serviceDown startService stopService restartService logPath",
  notice: "openLogDir",
  engineLog: "title command refresh copy copied empty",
  model: "variant quant quantNote vramReference sampleRate languages params size none format sampleRateNative mp3Bitrate formatWavOnly dirDefault recommendLow recommendHigh",
  modelSelector: "placeholder downloaded notDownloaded recommended manage empty help",
  voice: "mode.base mode.preset mode.reference mode.design mode.multispeaker multispeakerHint multispeakerSlot multispeakerCount multispeakerMismatch presetVoice presetNone designDesc stylePlaceholder library manage selectFromLibrary notInLibrary refText refTextRequired refTextHint designPlaceholder cloneUnsupported name namePlaceholder language duration audio import record stopRecord recordDone recordFailed use preview stopPreview newVoice editVoice deleteConfirm libraryCount libraryEmpty",
  params: "language speed stylePrompt pronunciation emotionVector emotionPending seed cfg timesteps temperature topP",
  emotion: "title source modeOff modeVector modeFromText modeExplicitText modeRandom strength clear presetCalm presetJoy presetAngry presetSad presetSurprised dimHappy dimAngry dimSad dimAfraid dimDisgusted dimMelancholic dimSurprised dimCalm textPlaceholder",
  styleLib: "manage selectPlaceholder title count new edit name namePlaceholder content contentPlaceholder use deleteConfirm nameExists empty",
  action: "generate generating cancel streaming save export clear importTxt candidates candidatesTip candidatesPartial reuseConfig",
  genList: "title detail detailTitle field.time field.duration field.model field.engine field.language field.voice field.speed field.seed field.stylePrompt field.output field.text field.path field.advanced field.none",
  player: "tooltip.play tooltip.pause tooltip.stop tooltip.zoomIn tooltip.zoomOut tooltip.zoomReset tooltip.loop tooltip.abLoop tooltip.clearSelection tooltip.mute tooltip.unmute dragToSelectHint wheelZoomHint abPending abActive",
  output: "dirDefault",
  status: "history charCount metrics segmentLimit segmentRhythm",
  settings: "title kernel general defaults runtime generate model advanced maxLoadedModels idleUnloadMs minFreeMemoryMb busyTimeoutMs unitMs unitMb reset resetHint revert saved restartAuto maxLoadedModelsHint idleUnloadMsHint minFreeMemoryMbHint busyTimeoutMsHint unloadAfterGenerate downloadSource downloadConcurrency theme language windowTitle modelFamily engineModel serverPort serverPortHint autoStartServer autoStartServerHint serverState githubMirror githubMirrorHint githubMirrorDirect githubMirrorCustom sectionService sectionResource sectionDownload sectionLog themeDark themeLight defaultLanguage defaultSpeed outputDir defaultFormat backend deviceIndex threads threadsAuto threadsAutoHint vramBudgetMb streaming segmentMaxChars segmentSilenceMs candidates timeoutSec modelsDir showAdvanced",
  modelManager: "title columns.name columns.id columns.precision columns.size columns.languages columns.status columns.path columns.variant columns.quant status.notInstalled status.downloading status.ready status.corrupted install pause resume remove verify importLocal openDir refresh download recommended allFamilies filterFamily saveLocation changeDir resetDir dirChanged dirReset importHint importDone importUnmatched filterLanguage allLanguages searchIdPlaceholder details detailTitle verifyOk verifyMissing detail.displayName detail.packageId detail.family detail.precision detail.status detail.size detail.languages detail.tasks detail.tags detail.description detail.sources detail.localPath detail.files detail.fileCount detail.missingFiles",
  history: "title empty reproduce play pause rename delete clear search clearConfirm",
  about: "title",
  error: "notImplemented insufficientMemory serverBusy modelNotInstalled corrupted binaryMissing dllMissing cudaRuntimeMissing noBackend serviceTimeout evictFailed canceled espeakMissing modelNotRegistered",
  capability: "unsupported familyNotLoaded pendingVerification expertOff noAdvanced",
  common: "action delete edit confirm cancel close restore copy copied todo",
};

/** The placeholders of the specified keys that have any. */
const SPECIFIED_PLACEHOLDERS: Record<string, string> = {
  "engine.residentCount": "count max",
  "engine.vram": "used budget",
  "engine.bootstrap.autoDetectShort": "source",
  "engine.bootstrap.missingTitle": "n",
  "kernel.filesMissing": "n",
  "kernel.autoResolved": "name",
  "kernel.selected": "name",
  "kernel.serviceRunning": "port",
  "voice.multispeakerSlot": "n",
  "voice.multispeakerCount": "n max",
  "voice.multispeakerMismatch": "max count",
  "voice.refTextRequired": "family",
  "voice.editVoice": "name",
  "voice.deleteConfirm": "name",
  "voice.libraryCount": "n",
  "styleLib.count": "n",
  "styleLib.edit": "name",
  "styleLib.deleteConfirm": "name",
  "player.abPending": "time",
  "player.abActive": "start end",
  "status.charCount": "n max",
  "status.metrics": "duration rtf",
  "settings.resetHint": "value",
  "settings.threadsAutoHint": "n",
  "modelManager.dirChanged": "dir",
  "modelManager.importDone": "name",
  "modelManager.importUnmatched": "name",
  "modelManager.verifyMissing": "count",
  "modelManager.detail.fileCount": "count",
};

const specified = Object.entries(SPECIFIED).flatMap(([ns, keys]) =>
  keys.split(" ").map((key) => `${ns}.${key}`),
);

const PLACEHOLDERS = new Set([
  "n", "name", "max", "count", "budget", "used", "source", "port", "family",
  "got", "want", "time", "start", "end", "rtf", "duration", "value", "dir",
]);

afterEach(() => setLocale("zh-CN"));

describe("message tables", () => {
  it("hold the same keys, among them the 442 specified ones with their placeholders", () => {
    expect([...en.keys()]).toEqual([...zh.keys()]);
    expect([specified.length, new Set(specified).size, Object.keys(SPECIFIED).length]).toEqual([442, 442, 29]);
    for (const key of specified) {
      const want = SPECIFIED_PLACEHOLDERS[key]?.split(" ").sort() ?? [];
      for (const table of [zh, en]) {
        expect(table.has(key), key).toBe(true);
        expect([...placeholderNames(table.get(key) ?? "")].sort(), key).toEqual(want);
      }
    }
  });

  it("give both texts of a key the same known placeholders and no stray braces", () => {
    for (const [key, zhText] of zh) {
      const enText = en.get(key) ?? "";
      const names = placeholderNames(zhText);
      expect([...placeholderNames(enText)].sort(), key).toEqual([...names].sort());
      for (const name of names) expect(PLACEHOLDERS.has(name), `${key}: ${name}`).toBe(true);
      for (const text of [zhText, enText]) {
        const braces = (text.match(/[{}]/g) ?? []).length;
        expect(braces, key).toBe(names.length * 2);
      }
    }
  });

  it("have no empty or padded text", () => {
    for (const table of [zh, en]) {
      for (const [key, text] of table) expect(text.trim() === text && text !== "", key).toBe(true);
    }
  });

  it("render every text as written when no values are given", () => {
    for (const locale of ["zh-CN", "en-US"] as const) {
      setLocale(locale);
      for (const [key, text] of flatten(messages[locale] as Tree)) expect(t(key)).toBe(text);
    }
  });
});

describe("message compiler", () => {
  it("is the only one: the library is built without its own compiler and legacy API", () => {
    expect({
      full: __VUE_I18N_FULL_INSTALL__,
      legacy: __VUE_I18N_LEGACY_API__,
      devtools: __INTLIFY_PROD_DEVTOOLS__,
      dropCompiler: __INTLIFY_DROP_MESSAGE_COMPILER__,
    }).toEqual({ full: false, legacy: false, devtools: false, dropCompiler: true });
  });

  const literal: Record<string, string> = {
    at: "mail me@example.com or @:other.key @.upper:x",
    pipe: "one | two | three",
    braces: "{} { name } {'@'} {1} }{ {unknown}",
    percent: "100% done, %s and %d",
    html: "<b>bold</b> & <root>/output <script>x()</script>",
  };
  const own = createAppI18n({
    "zh-CN": { literal, fill: "{name} 的 {n} / {max} @ 50%", only: "仅中文" },
    "en-US": { literal, fill: "{name}: {n} of {max} @ 50%" },
  });

  it("renders @, |, braces without a placeholder, % and markup literally", () => {
    for (const [key, text] of Object.entries(literal)) {
      expect(own.global.t(`literal.${key}`)).toBe(text);
      expect(own.global.t(`literal.${key}`, { name: "X", n: 1 })).toBe(text);
    }
  });

  it("fills named placeholders and leaves unfilled ones as written", () => {
    expect(own.global.t("fill", { name: "音色", n: 2, max: 4 })).toBe("音色 的 2 / 4 @ 50%");
    expect(own.global.t("fill", { n: 0 })).toBe("{name} 的 0 / {max} @ 50%");
    own.global.locale.value = "en-US";
    expect(own.global.t("fill", { name: "Voice", n: 2, max: 4 })).toBe("Voice: 2 of 4 @ 50%");
  });

  it("falls back to Chinese, then to the key", () => {
    own.global.locale.value = "en-US";
    expect(own.global.t("only")).toBe("仅中文");
    expect(own.global.t("no.such.key")).toBe("no.such.key");
    expect(own.global.t("literal")).toBe("literal");
  });

  it("shows markup-like text as text in a component", () => {
    const View = defineComponent({
      setup() {
        const { t: tr } = useI18n();
        return () => h("p", tr("literal.html"));
      },
    });
    const p = mount(View, { global: { plugins: [own] } }).find("p");
    expect(p.element.children.length).toBe(0);
    expect(p.text()).toBe(literal.html);
  });
});

describe("page-wide helper", () => {
  it("follows the configured language", () => {
    const values = { duration: "1.2s", rtf: "0.35" };
    expect(t("status.metrics", values)).toBe("耗时 1.2s · RTF 0.35");
    setLocale("en-US");
    expect(i18n.global.locale.value).toBe("en-US");
    expect(t("status.metrics", values)).toBe("1.2s · RTF 0.35");
    expect(t("engine.phase.serviceReady")).toBe("Service ready");
    setLocale("fr-FR");
    expect(t("engine.phase.serviceReady")).toBe("服务就绪");
    expect(t("engine.phase.nothing")).toBe("engine.phase.nothing");
  });
});
