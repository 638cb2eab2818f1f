import { describe, expect, it } from "vitest";
import type { EngineCompleteness, KernelInfo } from "@/api/types";
import { bootstrapSourceKey, installPercent, kernelOptions, missingItems } from "./engine";

const complete = (over: Partial<EngineCompleteness> = {}): EngineCompleteness => ({
  complete: true,
  hasExe: true,
  hasGgml: true,
  hasRuntime: true,
  hasModelSpecs: true,
  hasTools: true,
  ...over,
});

const kernel = (kind: KernelInfo["kind"], over: Partial<KernelInfo> = {}): KernelInfo => ({
  kind,
  displayName: kind.toUpperCase(),
  vendor: "",
  description: `${kind} build`,
  installed: false,
  installable: true,
  applicable: true,
  files: [],
  ...over,
});

describe("engine download card", () => {
  it.each<[EngineCompleteness | null, string[]]>([
    [null, []],
    [complete({ hasRuntime: false }), []],
    [
      complete({ complete: false, hasExe: false, hasGgml: false, hasRuntime: false, hasModelSpecs: false, hasTools: false }),
      ["missingExe", "missingGgml", "missingRuntime", "missingModelSpecs", "missingTools"],
    ],
    [complete({ complete: false, hasTools: false, hasGgml: false }), ["missingGgml", "missingTools"]],
    [complete({ complete: false }), []],
  ])("missing items of %j", (completeness, keys) => {
    expect(missingItems(completeness)).toEqual(keys.map((k) => `engine.bootstrap.${k}`));
  });

  it.each<[string | null | undefined, string]>([
    ["windows", "sourceWindows"],
    ["macos", "sourceMacos"],
    ["linux", "sourceLinux"],
    ["ubuntu", "sourceLinux"],
    ["freebsd", "sourceUnknown"],
    [undefined, "sourceUnknown"],
  ])("platform %s downloads %s", (tag, key) => {
    expect(bootstrapSourceKey(tag)).toBe(`engine.bootstrap.${key}`);
  });

  it.each<[number | undefined, number]>([
    [undefined, 0],
    [42.5, 43],
    [150, 100],
    [Number.NaN, 0],
  ])("percent %s shows %d", (percent, shown) => {
    const progress = percent === undefined ? null : { phase: "downloading" as const, received: 0, total: 0, percent, speed: 0, message: "" };
    expect(installPercent(progress)).toBe(shown);
  });
});

describe("kernel options", () => {
  const t = (key: string) => key;

  it("lists automatic first, then applicable kernels with badge, device and install action", () => {
    const options = kernelOptions(
      [
        kernel("cuda", { installed: true, availableOnDevice: true, files: [{ label: "runtime", pattern: "cudart*", present: false }] }),
        kernel("metal", { applicable: false, installable: false, reason: "macOS only" }),
        kernel("vulkan", { availableOnDevice: false }),
        kernel("hip", { installable: false, reason: "no build for this platform" }),
        kernel("cpu", { installed: true, installable: false, displayName: "" }),
      ],
      "cuda",
      t,
    );
    expect(
      options.map((o) => [o.value, o.title, o.badge?.key ?? null, o.device, o.action, o.applied]),
    ).toEqual([
      ["auto", "kernel.autoTitle", null, undefined, null, false],
      ["cuda", "CUDA", "kernel.installed", true, "reinstall", true],
      ["vulkan", "VULKAN", "kernel.notInstalled", false, "install", false],
      ["hip", "HIP", "kernel.noBuild", undefined, null, false],
      ["cpu", "cpu", "kernel.installed", undefined, null, false],
    ]);
    expect(options[1].missingFiles.map((f) => f.pattern)).toEqual(["cudart*"]);
    expect(options[3].description).toBe("no build for this platform");
    expect(options[2].description).toBe("vulkan build");
  });

  it("marks the automatic option as applied", () => {
    expect(kernelOptions([], "auto", t).map((o) => [o.value, o.applied])).toEqual([["auto", true]]);
  });
});
