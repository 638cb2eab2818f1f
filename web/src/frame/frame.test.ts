import { describe, expect, it } from "vitest";
import type { InstallProgress, PageError } from "@/api/types";
import {
  backendLabel,
  createErrorNotifier,
  metricsParts,
  modelLabel,
  progressRow,
  RESIZE_EDGES,
  splashBody,
  type SplashBody,
} from "./frame";

const progress = (over: Partial<InstallProgress>): InstallProgress => ({
  phase: "downloading",
  received: 0,
  total: 0,
  percent: 0,
  speed: 0,
  message: "",
  ...over,
});

describe("status bar labels", () => {
  it.each<[string, number, string]>([
    ["cpu", 0, "CPU"],
    ["cuda", 1, "CUDA:1"],
    ["auto", 0, "AUTO:0"],
    ["", 2, "AUTO:2"],
    ["vulkan", 0, "VULKAN:0"],
  ])("back-end %j on device %d reads %s", (current, device, label) => {
    expect(backendLabel(current, device)).toBe(label);
  });

  it("names the model by name, else id, else a dash", () => {
    expect(modelLabel("Qwen A", "qwen-a", "16", "cpu")).toBe("Qwen A / 16 · cpu");
    expect(modelLabel(undefined, "qwen-a", "q8", "auto")).toBe("qwen-a / q8 · auto");
    expect(modelLabel(undefined, "", "16", "auto")).toBe("— / 16 · auto");
  });

  it("formats the last result's figures", () => {
    expect(metricsParts({ sampleRate: 24000, audioSec: 3.25, durationMs: 1200, rtf: 0.35 })).toEqual(
      { sampleRate: "24kHz", audio: "3.3s", duration: "1.2s", rtf: "0.35" },
    );
    expect(metricsParts({ sampleRate: 22050, audioSec: null, durationMs: 800, rtf: null })).toEqual(
      { sampleRate: "22.1kHz", audio: "--", duration: "800ms", rtf: "--" },
    );
  });
});

describe("start-up splash", () => {
  it.each<[InstallProgress | null, boolean, boolean, SplashBody]>([
    [progress({ phase: "failed" }), false, false, "failed"],
    [progress({ phase: "failed" }), true, true, "failed"],
    [progress({ phase: "downloading" }), true, true, "downloading"],
    [progress({ phase: "resolving" }), true, false, "downloading"],
    [progress({ phase: "downloading" }), false, true, "working"],
    [progress({ phase: "extracting" }), true, true, "working"],
    [null, true, false, "working"],
    [null, false, true, "working"],
    [progress({ phase: "done" }), false, false, "checking"],
    [null, false, false, "checking"],
  ])("payload %j, waiting %s, installing %s: %s", (payload, waiting, installing, body) => {
    expect(splashBody(payload, waiting, installing)).toBe(body);
  });

  it("shows whole percent, speed only when asked and known, sizes only with a total", () => {
    const p = progress({ percent: 42.6, speed: 2 * 1024 * 1024, received: 1024, total: 4096 });
    expect(progressRow(p, true)).toEqual(["43%", "2.0 MB/s", "1.0 KB / 4.0 KB"]);
    expect(progressRow(p, false)).toEqual(["43%", "1.0 KB / 4.0 KB"]);
    expect(progressRow(progress({ percent: 7, speed: 0, total: 0 }), true)).toEqual(["7%"]);
    expect(progressRow(null, true)).toEqual(["0%"]);
    expect(progressRow(progress({ percent: 140 }), false)).toEqual(["100%"]);
  });
});

describe("resize edges", () => {
  it("covers every edge and corner once", () => {
    const directions = RESIZE_EDGES.map((edge) => edge.direction).sort();
    expect(directions).toEqual(
      ["East", "North", "NorthEast", "NorthWest", "South", "SouthEast", "SouthWest", "West"],
    );
  });
});

describe("synthesis error notification", () => {
  function harness() {
    const shown: { title: string; content?: string; close: () => void; destroyed: boolean }[] = [];
    let held: PageError | null = null;
    const notify = createErrorNotifier({
      show(title, content, onClose) {
        const entry = { title, content, close: onClose, destroyed: false };
        shown.push(entry);
        return { destroy: () => (entry.destroyed = true) };
      },
      current: () => held,
      clear: () => (held = null),
    });
    const set = (next: PageError | null) => {
      held = next;
      notify(next);
    };
    return { shown, set, held: () => held };
  }

  it("shows only the latest error, with its detail when it differs from the message", () => {
    const h = harness();
    h.set({ message: "first", detail: "first" });
    h.set({ message: "second", detail: "stderr tail" });
    expect(h.shown.map((s) => [s.title, s.content, s.destroyed])).toEqual([
      ["first", undefined, true],
      ["second", "stderr tail", false],
    ]);
    h.set(null);
    expect(h.shown[1].destroyed).toBe(true);
  });

  it("closing an old notification leaves a newer error alone; closing the current one clears it", () => {
    const h = harness();
    h.set({ message: "old" });
    const newer = { message: "new" };
    h.set(newer);
    h.shown[0].close();
    expect(h.held()).toBe(newer);
    h.shown[1].close();
    expect(h.held()).toBeNull();
  });
});
