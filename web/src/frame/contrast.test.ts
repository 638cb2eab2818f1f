/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { darkTheme, lightTheme } from "naive-ui";
import { describe, expect, it } from "vitest";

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
  const [r, g, b, a = 1] = rgb[1].split(",").map(Number);
  return [r, g, b, a];
}

/**
 * WCAG contrast ratio of `text` on `background`, the text blended over the background by its
 * alpha times `opacity`.
 */
function contrast(text: string, background: string, opacity = 1): number {
  const [r, g, b, alpha] = parseColour(text);
  const a = alpha * opacity;
  const bg = parseColour(background);
  const blended = [r, g, b].map((c, i) => c * a + bg[i] * (1 - a));
  const luminance = (rgb: number[]) => {
    const [R, G, B] = rgb.map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * R + 0.7152 * G + 0.0722 * B;
  };
  const [hi, lo] = [luminance(blended), luminance(bg.slice(0, 3))].sort((x, y) => y - x);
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
