// What the engine panels show: missing parts, the download source and the kernel options.

import type { EngineCompleteness, InstallProgress, KernelFile, KernelInfo } from "@/api/types";

/** Public GitHub download proxies, each stored as its URL prefix. */
export const GITHUB_MIRRORS = [
  "https://ghfast.top",
  "https://gh-proxy.com",
  "https://ghproxy.net",
  "https://github.moeyy.xyz",
];

const MISSING: [keyof EngineCompleteness, string][] = [
  ["hasExe", "engine.bootstrap.missingExe"],
  ["hasGgml", "engine.bootstrap.missingGgml"],
  ["hasRuntime", "engine.bootstrap.missingRuntime"],
  ["hasModelSpecs", "engine.bootstrap.missingModelSpecs"],
  ["hasTools", "engine.bootstrap.missingTools"],
];

/** Text keys of the missing parts of an incomplete engine, in display order. */
export function missingItems(completeness: EngineCompleteness | null): string[] {
  if (!completeness || completeness.complete) return [];
  return MISSING.filter(([flag]) => !completeness[flag]).map(([, key]) => key);
}

/** Text key of what the engine download fetches on this platform. */
export function bootstrapSourceKey(tag: string | null | undefined): string {
  switch (tag) {
    case "windows":
      return "engine.bootstrap.sourceWindows";
    case "macos":
      return "engine.bootstrap.sourceMacos";
    case "ubuntu":
    case "linux":
      return "engine.bootstrap.sourceLinux";
    default:
      return "engine.bootstrap.sourceUnknown";
  }
}

/** Percentage of an installation step, to the nearest whole number. */
export function installPercent(progress: InstallProgress | null): number {
  const value = Math.round(progress?.percent ?? 0);
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}

export type Badge = { type: "success" | "default"; key: string } | null;

export interface KernelOption {
  value: string;
  title: string;
  description: string;
  badge: Badge;
  device: boolean | undefined;
  missingFiles: KernelFile[];
  /** The install button the option offers: first installation, again, or none. */
  action: "install" | "reinstall" | null;
  applied: boolean;
  reason: string | null;
  kernel: KernelInfo | null;
}

/** The automatic option, then every kernel that applies to this platform, in reply order. */
export function kernelOptions(
  kernels: readonly KernelInfo[],
  applied: string,
  translate: (key: string) => string,
): KernelOption[] {
  const auto: KernelOption = {
    value: "auto",
    title: translate("kernel.autoTitle"),
    description: translate("kernel.autoDesc"),
    badge: null,
    device: undefined,
    missingFiles: [],
    action: null,
    applied: applied === "auto",
    reason: null,
    kernel: null,
  };
  const options = kernels
    .filter((kernel) => kernel.applicable)
    .map<KernelOption>((kernel) => ({
      value: kernel.kind,
      title: kernel.displayName || kernel.kind,
      description: kernel.reason || kernel.description,
      badge: kernel.installed
        ? { type: "success", key: "kernel.installed" }
        : { type: "default", key: kernel.installable ? "kernel.notInstalled" : "kernel.noBuild" },
      device: kernel.availableOnDevice,
      missingFiles: (kernel.files ?? []).filter((file) => !file.present),
      action: kernel.installable ? (kernel.installed ? "reinstall" : "install") : null,
      applied: kernel.kind === applied,
      reason: kernel.reason ?? null,
      kernel,
    }));
  return [auto, ...options];
}
