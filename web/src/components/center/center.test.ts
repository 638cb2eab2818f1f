import { describe, expect, it } from "vitest";
import { exportOptions, exportSource, charCountState } from "./center-rules";
import {
  clockOf,
  dateTimeOf,
  detailRows,
  emotionLabel,
  engineLabel,
  modelTag,
  modelTooltip,
  outputLabel,
  voiceLabel,
} from "./display";
import type { Generation } from "./model";
import {
  abPress,
  labelIndent,
  labelsToHide,
  loopJump,
  tickLabel,
  tickLayout,
  waveHeight,
  wheelAction,
  zoomByTarget,
} from "./waveform-math";

const t = (key: string) => `<${key}>`;

describe("zoom", () => {
  it.each<[string, number, number, number, number, number]>([
    // name, zoomPx, factor, width, duration, result (0 = fit)
    ["in from fit", 0, 1.6, 1000, 10, 160],
    ["out to below fit returns to fit", 110, 1 / 1.6, 1000, 10, 0],
    ["out that stays above fit", 400, 1 / 1.6, 1000, 10, 250],
    ["in is capped at 600", 500, 1.6, 1000, 10, 600],
    ["out never below 20 px/s", 30, 1 / 1.6, 100, 100, 20],
    ["long clip: fit under 20 keeps 20 as the floor", 0, 1.6, 1000, 1000, 20],
    ["no length: from 20", 0, 1.6, 1000, 0, 32],
    ["no width: from the current", 100, 2, 0, 10, 200],
  ])("%s", (_name, zoomPx, factor, width, duration, want) => {
    expect(zoomByTarget(zoomPx, factor, width, duration)).toBeCloseTo(want, 6);
  });

  it.each<[number, boolean, number]>([
    [10, false, 56],
    [96, false, 96],
    [96, true, 84],
    [60, true, 56],
  ])("a %d px container draws %s → %d px", (height, zoomed, want) => {
    expect(waveHeight(height, zoomed)).toBe(want);
  });

  it.each<[number, number, boolean, object]>([
    [0, 100, false, { zoom: Math.exp(-0.2) }],
    [0, -100, false, { zoom: Math.exp(0.2) }],
    [0, 40, true, { scroll: 40 }],
    [30, 10, false, { scroll: 30 }],
  ])("wheel dx %d dy %d shift %s", (dx, dy, shift, want) => {
    expect(wheelAction(dx, dy, shift)).toEqual(want);
  });
});

describe("timeline", () => {
  it.each<[number, number, number]>([
    // px per second, step, primary every
    [1000, 0.05, 2],
    [100, 0.5, 2],
    [46, 1, 2],
    [45.9, 2, 1],
    [10, 5, 2],
    [0.01, 60, 2],
    [0.05, 60, 2],
    [0, 60, 2],
  ])("%d px/s ticks every %d s, primary every %d", (p, step, every) => {
    expect(tickLayout(p)).toEqual({ step, primaryEvery: every });
  });

  it.each<[number, number, string]>([
    [65.25, 0.05, "1:05.25"],
    [65.25, 5, "1:05"],
    [5.5, 0.5, "0:05.5"],
    [5, 0.2, "0:05.0"],
    [0, 1, "0:00"],
    [600, 300, "10:00"],
    [59.95, 0.05, "0:59.95"],
  ])("%d s at step %d reads %s", (seconds, step, label) => {
    expect(tickLabel(seconds, step)).toBe(label);
  });
});

it.each<[number, number, number, number]>([
  // tick at, text width, strip width, indent
  [0, 30, 500, 3],
  [460, 30, 500, 3],
  [470, 30, 500, -33],
  [499, 30, 500, -33],
])("a label at %d px, %d px wide, in %d px has the indent %d", (left, text, width, indent) => {
  expect(labelIndent(left, text, width)).toBe(indent);
});

it.each<[string, [number, number][], number[]]>([
  ["apart", [[3, 33], [103, 133], [203, 233]], []],
  ["the last moved onto the one before", [[3, 33], [103, 133], [120, 150]], [1]],
  ["touching within the gap", [[3, 33], [35, 60]], [0]],
  ["a wide last label covers two", [[3, 33], [43, 73], [20, 90]], [1, 0]],
])("labels %s: hidden %j", (_name, spans, hidden) => {
  expect(labelsToHide(spans.map(([start, end]) => ({ start, end })))).toEqual(hidden);
});

describe("A-B section", () => {
  it.each<[string, number[], object | null]>([
    ["two presses make the ordered section", [2.0, 1.0], { start: 1.0, end: 2.0 }],
    ["within 0.1 s makes none", [1.0, 1.05], null],
    ["0.15 s makes one", [1.15, 1.0], { start: 1.0, end: 1.15 }],
    ["forward", [0.5, 3.25], { start: 0.5, end: 3.25 }],
  ])("%s", (_name, [a, b], want) => {
    const first = abPress(null, a);
    expect(first).toEqual({ pendingA: a, range: null });
    expect(abPress(first.pendingA, b)).toEqual({ pendingA: null, range: want });
  });

  it.each<[number, boolean, number | null]>([
    [1.95, true, 1.0],
    [1.94, true, null],
    [2.5, true, 1.0],
    [1.97, false, null],
  ])("at %d s (playing %s) jumps to %s", (time, playing, want) => {
    expect(loopJump(time, { start: 1, end: 2 }, playing)).toBe(want);
  });

  it("has no jump without a section", () => {
    expect(loopJump(5, null, true)).toBeNull();
  });
});

describe("editor count and export", () => {
  it.each<[number, number | undefined, object]>([
    [300, 300, { n: 300, max: 300, over: false }],
    [301, 300, { n: 301, max: 300, over: true }],
    [5000, undefined, { n: 5000, max: "—", over: false }],
    [5000, 0, { n: 5000, max: "—", over: false }],
  ])("%d characters against %s", (n, max, want) => {
    expect(charCountState(n, max)).toEqual(want);
  });

  it.each<[string | null, string | null, string | null]>([
    ["/h/drawer.wav", "/h/current.wav", "/h/drawer.wav"],
    [null, "/h/current.wav", "/h/current.wav"],
    ["", null, null],
  ])("exports %s over %s", (target, current, want) => {
    expect(exportSource(target, current)).toBe(want);
  });

  it("sends 192 kbps without a bit rate and no folder when the field is blank", () => {
    expect(exportOptions({ format: "wav", sampleRate: 0 }, " ")).toEqual({
      format: "wav",
      sampleRate: 0,
      mp3Bitrate: 192,
      targetDir: null,
      onConflict: "rename",
    });
    expect(exportOptions({ format: "mp3", sampleRate: 48000, mp3Bitrate: 320 }, "/o")).toMatchObject({
      mp3Bitrate: 320,
      targetDir: "/o",
    });
  });
});

const at = new Date(2026, 0, 2, 9, 5, 3).getTime();
const generation: Generation = {
  id: "g1",
  audioPath: "/h/audio/g1.wav",
  audioSec: 65.9,
  sampleRate: 22050,
  text: "你好",
  createdAt: at,
  snapshot: {
    family: "kokoro_tts",
    modelId: "kokoro_tts-q8",
    quant: "q8",
    backend: "cuda",
    device: 1,
    language: "",
    voice: { kind: "preset", presetId: "af_heart" },
    prosody: { speed: 1, stylePrompt: "" },
    decode: { seed: null },
    options: {},
    output: { format: "wav", sampleRate: 0, mp3Bitrate: 192 },
  },
};

describe("generation texts", () => {
  it("gives local clock and date times", () => {
    expect(clockOf(at)).toBe("09:05:03");
    expect(dateTimeOf(at)).toBe("2026-01-02 09:05:03");
  });

  it.each<[object, string]>([
    [{ modelId: "m", quant: "q8" }, "m（q8）"],
    [{ modelId: "m" }, "m"],
    [{}, "—"],
  ])("model tag of %j", (snapshot, want) => {
    expect(modelTag(snapshot)).toBe(want);
  });

  it("names family, model and back-end in the tooltip", () => {
    expect(modelTooltip(generation.snapshot)).toBe("kokoro_tts / kokoro_tts-q8（q8）· cuda");
  });

  it.each<[string, number, string]>([
    ["cpu", 0, "CPU"],
    ["cuda", 1, "CUDA:1"],
    ["vulkan", 0, "VULKAN:0"],
  ])("engine %s %d", (backend, device, want) => {
    expect(engineLabel(backend, device)).toBe(want);
  });

  it.each<[object, string]>([
    [{ kind: "preset", presetId: "af" }, "<voice.mode.preset> · af"],
    [{ kind: "design", description: "warm" }, "<voice.mode.design> · warm"],
    [{ kind: "reference", audioPath: "/r.wav" }, "<voice.mode.reference> · /r.wav"],
    [{ kind: "base" }, "<voice.mode.base> · —"],
  ])("voice %j", (voice, want) => {
    expect(voiceLabel(voice as never, t)).toBe(want);
  });

  it.each<[object, string | null]>([
    [{ speed: 1 }, null],
    [
      { emotionVector: { values: { happy: 0.5, calm: 1, sad: 0 } }, emotionStrength: 0.8 },
      "<emotion.modeVector>（<emotion.dimHappy> 0.5 / <emotion.dimCalm> 1） · <emotion.strength> 0.80",
    ],
    [{ emotionVector: { values: {} } }, "<emotion.modeVector>"],
    [{ emotionText: "  tense ", emotionFromText: true }, "<emotion.modeExplicitText>「tense」 · <emotion.modeFromText>"],
    [{ emotionRandom: true }, "<emotion.modeRandom>"],
  ])("emotion of %j", (prosody, want) => {
    expect(emotionLabel(prosody, t)).toBe(want);
  });

  it.each<[object, string]>([
    [{ format: "wav", sampleRate: 0 }, "wav · <model.sampleRateNative>"],
    [{ format: "wav", sampleRate: 22050 }, "wav · 22.1kHz"],
    [{ format: "mp3", sampleRate: 48000 }, "mp3 · 48kHz · 192kbps"],
  ])("output %j", (output, want) => {
    expect(outputLabel(output as never, t)).toBe(want);
  });

  it("lists the details in order, without an emotion row when there is none", () => {
    const rows = detailRows(generation, t);
    expect(rows.map((r) => [r.label, r.value])).toEqual([
      ["<genList.field.time>", "2026-01-02 09:05:03"],
      ["<genList.field.duration>", "01:05 · 22.1kHz"],
      ["<genList.field.model>", "kokoro_tts-q8（q8）"],
      ["<genList.field.engine>", "CUDA:1"],
      ["<genList.field.language>", "—"],
      ["<genList.field.voice>", "<voice.mode.preset> · af_heart"],
      ["<genList.field.speed>", "1.00×"],
      ["<genList.field.seed>", "<genList.field.none>"],
      ["<genList.field.stylePrompt>", "<genList.field.none>"],
      ["<genList.field.output>", "wav · <model.sampleRateNative>"],
      ["<genList.field.text>", "你好"],
      ["<genList.field.path>", "/h/audio/g1.wav"],
      ["<genList.field.advanced>", "<genList.field.none>"],
    ]);
  });

  it.each([
    ["zh", "en-US", "Chinese"],
    ["zh", "zh-CN", "中文"],
    ["", "en-US", "—"],
  ])("names the language %j in %s as %j", (language, locale, want) => {
    const rows = detailRows({ ...generation, snapshot: { ...generation.snapshot, language } }, t, locale);
    expect(rows.find((r) => r.label === "<genList.field.language>")?.value).toBe(want);
  });

  it("shows the options as indented JSON and the seed", () => {
    const rows = detailRows(
      { ...generation, snapshot: { ...generation.snapshot, options: { top_k: 5 }, decode: { seed: 7 } } },
      t,
    );
    expect(rows.find((r) => r.label === "<genList.field.advanced>")?.value).toBe('{\n  "top_k": 5\n}');
    expect(rows.find((r) => r.label === "<genList.field.seed>")?.value).toBe("7");
  });
});
