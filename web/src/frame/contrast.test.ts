/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { darkTheme, lightTheme } from "naive-ui";
import { createGenerator } from "unocss";
import { beforeAll, describe, expect, it } from "vitest";
import { SECONDARY_LABEL_OPACITY, TIMELINE_OPACITY } from "@/components/center/waveform-math";
import unoConfig from "../../uno.config";

// Read as text: the test run replaces imported stylesheets by empty ones.
const styles = readFileSync(`${import.meta.dirname}/../style.css`, "utf8");

type Rgba = [number, number, number, number];

function parseColour(text: string): Rgba {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(text.trim());
  if (hex) {
    const n = parseInt(hex[1], 16);
    const alpha = hex[2] ? parseInt(hex[2], 16) / 255 : 1;
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255, alpha];
  }
  if (text.trim() === "#fff") return [255, 255, 255, 1];
  const rgb = /^rgba?\(([^)]+)\)$/.exec(text.trim());
  if (!rgb) throw new Error(`not a colour: ${text}`);
  const [r, g, b, a = 1] = rgb[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  return [r, g, b, a];
}

/** `top` laid over the opaque `bottom` by its alpha times `opacity`. */
function over(top: string, bottom: string, opacity = 1): string {
  const [r, g, b, alpha] = parseColour(top);
  const a = alpha * opacity;
  const bg = parseColour(bottom);
  return `rgb(${[r, g, b].map((c, i) => c * a + bg[i] * (1 - a)).join(",")})`;
}

/**
 * WCAG contrast ratio of `text` on `background`, the text blended over the background by its
 * alpha times `opacity`.
 */
function contrast(text: string, background: string, opacity = 1): number {
  const bg = parseColour(background);
  const blended = parseColour(over(text, background, opacity));
  const luminance = (rgb: number[]) => {
    const [R, G, B] = rgb.map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * R + 0.7152 * G + 0.0722 * B;
  };
  const [hi, lo] = [luminance(blended.slice(0, 3)), luminance(bg.slice(0, 3))].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The custom properties declared in the stylesheet's block for `selector`. */
function tokens(selector: string): Record<string, string> {
  const block = new RegExp(`(?:^|\\n)${selector.replace(".", "\\.")} \\{([^}]*)\\}`).exec(styles);
  if (!block) throw new Error(`no block ${selector}`);
  return Object.fromEntries([...block[1].matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2]]));
}

const THEMES = [
  ["light", tokens("html"), lightTheme.common],
  ["dark", tokens("html.dark"), darkTheme.common],
] as const;

describe("theme colours", () => {
  it.each(THEMES)("give every %s text 4.5:1 on the page, card and dialog backgrounds", (_, own, common) => {
    const backgrounds = [own["--page-bg"], common.cardColor, common.modalColor];
    // Secondary texts dim the body text to 60 % at the least.
    const texts: [string, number][] = [
      ["--text-body", 1],
      ["--text-body", 0.6],
      ["--tone-warning", 1],
      ["--tone-error", 1],
      ["--tone-success", 1],
    ];
    for (const [text, opacity] of texts) {
      for (const background of backgrounds) {
        const ratio = contrast(own[text], background, opacity);
        const what = `${text} ${own[text]} at ${opacity} on ${background}: ${ratio.toFixed(2)}`;
        expect(ratio, what).toBeGreaterThanOrEqual(4.5);
      }
    }
  });

  it("measures the former light warning at 2.0:1", () => {
    expect(contrast("#f59e0b", "#f5f7fa")).toBeCloseTo(2.0, 1);
  });

  it("leave the views no fixed text colour of their own", () => {
    const src = `${import.meta.dirname}/..`;
    const views = readdirSync(src, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".vue"));
    const fixed = /\btext-(?:(?:amber|red|green|yellow|orange|emerald|lime)-\d+|\[#[0-9a-f]+\])/gi;
    const found = views.flatMap((f) => (readFileSync(`${src}/${f}`, "utf8").match(fixed) ?? []).map((m) => `${f}: ${m}`));
    expect(found).toEqual([]);
  });
});

// ---- Texts the views dim or tint themselves, with the values the utility classes give.

const uno = await createGenerator(unoConfig);

/** The value of `property` that the utility class `name` sets. */
async function utility(name: string, property: string): Promise<string> {
  const { css } = await uno.generate(name, { preflights: false });
  const value = new RegExp(`${property}:([^;]+);`).exec(css)?.[1];
  if (!value) throw new Error(`${name} sets no ${property}`);
  return value.replace(/var\(--un-[\w-]+\)/, "1");
}

/** The class lists of a view's elements, static and bound, each as its words. */
function classLists(file: string): string[][] {
  const text = readFileSync(`${import.meta.dirname}/../components/${file}`, "utf8");
  return [...text.matchAll(/\s:?class="([^"]*)"/g)].map((m) => m[1].match(/[\w:[\]#/.-]+/g) ?? []);
}

interface Dimmed {
  file: string;
  opacity: number;
  /** The tints of the view over the dialog or page background, by theme. */
  tints: Record<"light" | "dark", string[]>;
}

/** Each dimmed text (an opacity class on an element that is not an icon) of the views. */
async function dimmedTexts(files: string[]): Promise<Dimmed[]> {
  const found: Dimmed[] = [];
  for (const file of files) {
    const lists = classLists(file);
    const tints: Dimmed["tints"] = { light: [], dark: [] };
    for (const words of lists) {
      const light = words.filter((w) => /^bg-/.test(w));
      const dark = words.filter((w) => /^dark:bg-/.test(w));
      for (const w of light) tints.light.push(await utility(w, "background-color"));
      for (const w of dark.length ? dark : light)
        tints.dark.push(await utility(w.replace(/^dark:/, ""), "background-color"));
    }
    for (const words of lists) {
      if (words.some((w) => w.startsWith("i-"))) continue;
      for (const w of words.filter((w) => /^opacity-\d+$/.test(w) && w !== "opacity-0"))
        found.push({ file, opacity: Number(await utility(w, "opacity")), tints });
    }
  }
  return found;
}

// Views shown in the dialogs and the drawer, whose text is the library's card text; and views
// of the main window, whose text is the body text.
const DIALOG_VIEWS = [
  "center/GenerationDetailDialog.vue",
  "center/SaveDialog.vue",
  "history/HistoryDrawer.vue",
  "history/HistoryItem.vue",
  "models/ModelDetailDialog.vue",
  "models/ModelManagerDialog.vue",
  "settings/EngineDownloadCard.vue",
  "settings/EngineLogPanel.vue",
  "settings/InstallProgressBar.vue",
  "settings/KernelPanel.vue",
  "settings/ModelPanel.vue",
  "settings/ResourcePanel.vue",
  "settings/ServicePanel.vue",
  "settings/SettingsDialog.vue",
  "settings/SettingsField.vue",
  "voice/VoiceLibraryDialog.vue",
];
const MAIN_VIEWS = [
  "center/GenerationList.vue",
  "center/TextEditor.vue",
  "center/WavePlayer.vue",
  "frame/NoticeBar.vue",
  "frame/StatusBar.vue",
];

describe("texts the views dim themselves", () => {
  let dialogs: Dimmed[] = [];
  let main: Dimmed[] = [];
  beforeAll(async () => {
    dialogs = await dimmedTexts(DIALOG_VIEWS);
    main = await dimmedTexts(MAIN_VIEWS);
  });

  it.each(THEMES)("read at 4.5:1 in the %s dialogs, also on the views' own tints", (theme, _, common) => {
    expect(dialogs.length).toBeGreaterThan(20);
    const low = dialogs.flatMap(({ file, opacity, tints }) =>
      [common.modalColor, ...tints[theme].map((t) => over(t, common.modalColor))]
        .map((bg) => [file, opacity, bg, contrast(common.textColor2, bg, opacity)] as const)
        .filter(([, , , ratio]) => ratio < 4.5)
        .map(([f, o, bg, ratio]) => `${f}: ${o} on ${bg} ${ratio.toFixed(2)}`),
    );
    expect(low).toEqual([]);
  });

  it.each(THEMES)("read at 4.5:1 in the %s main window", (_, own) => {
    expect(main.length).toBeGreaterThan(5);
    const low = main
      .map(({ file, opacity }) => [file, opacity, contrast(own["--text-body"], own["--page-bg"], opacity)] as const)
      .filter(([, , ratio]) => ratio < 4.5);
    expect(low).toEqual([]);
  });

  it.each(THEMES)("timeline labels read at 4.5:1 on the %s player", async (theme, own) => {
    const box = classLists("center/WavePlayer.vue").find((words) => words.includes("rounded-md")) ?? [];
    const tint = box.find((w) => (theme === "dark" ? /^dark:bg-/ : /^bg-/).test(w)) ?? "";
    const background = over(await utility(tint.replace(/^dark:/, ""), "background-color"), own["--page-bg"]);
    for (const opacity of [TIMELINE_OPACITY, TIMELINE_OPACITY * SECONDARY_LABEL_OPACITY])
      expect(contrast(own["--text-body"], background, opacity), `${opacity}`).toBeGreaterThanOrEqual(4.5);
  });

  it.each(THEMES)("placeholders read at 4.5:1 in %s text boxes, on the page and in dialogs", (_, own, common) => {
    for (const under of [own["--page-bg"], common.modalColor])
      expect(contrast(own["--text-placeholder"], over(common.inputColor, under))).toBeGreaterThanOrEqual(4.5);
  });

  it("measures the former figures: timeline 2.16 and 2.67, dark placeholder 3.42, dialog lines 3.63, dark selected kernel 4.34", async () => {
    const lightBox = over("rgb(249 250 251 / 0.6)", "#f5f7fa");
    const darkBox = over("rgb(255 255 255 / 0.03)", "#101014");
    expect(contrast("#121416", lightBox, 0.75 * 0.45)).toBeCloseTo(2.16, 2);
    expect(contrast("#ffffffe0", darkBox, 0.75 * 0.45)).toBeCloseTo(2.67, 1);
    const darkInput = over(darkTheme.common.inputColor, "#101014");
    expect(contrast(darkTheme.common.placeholderColor, darkInput)).toBeCloseTo(3.42, 2);
    expect(contrast(lightTheme.common.textColor2, lightTheme.common.modalColor, 0.6)).toBeCloseTo(3.63, 2);
    const selected = over("rgb(24 160 88 / 0.08)", darkTheme.common.modalColor);
    expect(contrast(darkTheme.common.textColor2, selected, 0.6)).toBeCloseTo(4.34, 2);
  });
});
