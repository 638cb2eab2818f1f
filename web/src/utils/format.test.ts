import { describe, expect, it } from "vitest";
import * as f from "./format";

const cases: [keyof typeof f, number, string][] = [
  ["formatBytes", 0, "0 B"],
  ["formatBytes", 1023, "1023 B"],
  ["formatBytes", 1024, "1.0 KB"],
  ["formatBytes", 1572864, "1.5 MB"],
  ["formatBytes", 5 * 1024 ** 3, "5.0 GB"],
  ["formatBytes", 2048 * 1024 ** 4, "2048.0 TB"],
  ["formatBytes", -1, "--"],
  ["formatBytes", NaN, "--"],
  ["formatSpeed", 1536, "1.5 KB/s"],
  ["formatSpeed", 0, "--"],
  ["formatSpeed", Infinity, "--"],
  ["formatClock", 0, "00:00"],
  ["formatClock", 65.9, "01:05"],
  ["formatClock", 3599, "59:59"],
  ["formatClock", 3725, "1:02:05"],
  ["formatClock", 36000, "10:00:00"],
  ["formatClock", -0.5, "--:--"],
  ["formatClock", NaN, "--:--"],
  ["formatClockMs", 0, "00:00.000"],
  ["formatClockMs", 65.25, "01:05.250"],
  ["formatClockMs", 59.9996, "01:00.000"],
  ["formatClockMs", 3.5, "00:03.500"],
  ["formatClockMs", -1, "--:--.---"],
  ["formatRtf", 0.3456, "0.35"],
  ["formatRtf", 0, "--"],
  ["formatRtf", NaN, "--"],
  ["formatKHz", 24000, "24kHz"],
  ["formatKHz", 48000, "48kHz"],
  ["formatKHz", 22050, "22.1kHz"],
  ["formatKHz", 0, "--"],
  ["formatSeconds", 1.25, "1.3s"],
  ["formatSeconds", 0, "0.0s"],
  ["formatSeconds", -1, "--"],
  ["formatDuration", 850, "850ms"],
  ["formatDuration", 1234, "1.2s"],
  ["formatDuration", 0, "0ms"],
  ["formatDuration", -5, "--"],
  ["formatSizeGb", 0.5, "512 MB"],
  ["formatSizeGb", 1.25, "1.3 GB"],
  ["formatSizeGb", 1, "1.0 GB"],
  ["formatSizeGb", 0, "--"],
  ["formatSizeGb", NaN, "--"],
];

describe("display texts", () => {
  it.each(cases)("%s(%d) is %s", (name, value, text) => {
    expect(f[name](value)).toBe(text);
  });
});
