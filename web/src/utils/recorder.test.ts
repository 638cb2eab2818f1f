import { describe, expect, it } from "vitest";
import { bytesToBase64, createRecorder, encodeWav16, type RecorderDeps } from "./recorder";

const ascii = (bytes: Uint8Array, from: number, to: number) =>
  String.fromCharCode(...bytes.subarray(from, to));

describe("WAV encoder", () => {
  it("writes the 44-byte header of a mono 16-bit file", () => {
    const bytes = encodeWav16([new Float32Array(3), new Float32Array(2)], 48000);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44 + 10);
    expect([ascii(bytes, 0, 4), ascii(bytes, 8, 12), ascii(bytes, 12, 16), ascii(bytes, 36, 40)]).toEqual([
      "RIFF",
      "WAVE",
      "fmt ",
      "data",
    ]);
    expect({
      riff: view.getUint32(4, true),
      fmtSize: view.getUint32(16, true),
      format: view.getUint16(20, true),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      byteRate: view.getUint32(28, true),
      align: view.getUint16(32, true),
      bits: view.getUint16(34, true),
      data: view.getUint32(40, true),
    }).toEqual({
      riff: 46,
      fmtSize: 16,
      format: 1,
      channels: 1,
      rate: 48000,
      byteRate: 96000,
      align: 2,
      bits: 16,
      data: 10,
    });
  });

  it.each([
    [1, 32767],
    [-1, -32768],
    [2, 32767],
    [-3, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0.00002, 0],
    [-0.00002, 0],
    [0, 0],
    [Number.NaN, 0],
  ])("writes the sample %d as %d, little-endian", (sample, value) => {
    const bytes = encodeWav16([Float32Array.of(sample)], 16000);
    expect(new DataView(bytes.buffer).getInt16(44, true)).toBe(value);
    expect(bytes[44]).toBe(value & 0xff);
  });

  it("keeps the order of the blocks", () => {
    const bytes = encodeWav16([Float32Array.of(1), Float32Array.of(-1, 0)], 8000);
    expect([...bytes.subarray(44)]).toEqual([0xff, 0x7f, 0x00, 0x80, 0x00, 0x00]);
  });
});

describe("Base64", () => {
  const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 131 + 7) & 0xff);
  const expected = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(""));

  it.each([32768, 3, 1000, 100000])("gives the standard text with slices of %d bytes", (slice) => {
    expect(bytesToBase64(bytes, slice)).toBe(expected);
  });

  it.each([
    [[], ""],
    [[0xfb], "+w=="],
    [[0xfb, 0xff], "+/8="],
    [[0x4d, 0x61, 0x6e], "TWFu"],
  ])("encodes %j as %s", (input, text) => {
    expect(bytesToBase64(Uint8Array.from(input))).toBe(text);
  });
});

// A browser stand-in: the microphone stream, an audio context and the processing node's blocks.
function fakeBrowser(rate = 48000) {
  const log: string[] = [];
  let process: ((event: AudioProcessingEvent) => void) | null = null;
  const node = (name: string) => ({
    connect: () => log.push(`connect ${name}`),
    disconnect: () => log.push(`disconnect ${name}`),
  });
  const processor = {
    ...node("processor"),
    set onaudioprocess(fn: ((event: AudioProcessingEvent) => void) | null) {
      process = fn;
    },
  };
  const gain = { ...node("gain"), gain: { value: 1 } };
  const context = {
    sampleRate: rate,
    state: "running",
    destination: {},
    createMediaStreamSource: () => node("source"),
    createScriptProcessor: (frames: number, inputs: number, outputs: number) => {
      log.push(`processor ${frames} ${inputs} ${outputs}`);
      return processor;
    },
    createGain: () => gain,
    resume: () => Promise.resolve(),
    close: () => {
      log.push("close");
      context.state = "closed";
      return Promise.resolve();
    },
  };
  const stream = { getTracks: () => [{ stop: () => log.push("track stop") }] };
  let constraints: unknown = null;
  const deps: RecorderDeps = {
    getUserMedia: (c) => {
      constraints = c;
      return Promise.resolve(stream as unknown as MediaStream);
    },
    createContext: () => {
      context.state = "running";
      return context as unknown as AudioContext;
    },
  };
  const block = (...channels: number[][]) =>
    process?.({
      inputBuffer: {
        numberOfChannels: channels.length,
        length: channels[0].length,
        getChannelData: (c: number) => Float32Array.from(channels[c]),
      },
    } as unknown as AudioProcessingEvent);
  return { deps, log, gain, block, constraints: () => constraints };
}

describe("microphone recorder", () => {
  it("averages the channels, counts the frames and releases everything on stop", async () => {
    const browser = fakeBrowser(4);
    const recorder = createRecorder(browser.deps);
    await recorder.start();
    expect(browser.constraints()).toEqual({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
    });
    expect(browser.gain.gain.value).toBe(0);
    expect(browser.log).toContain("processor 4096 1 1");
    browser.block([1, 0.5], [0, -0.5]);
    browser.block([-1, 1], [-1, 1]);
    expect(recorder.duration()).toBe(1);
    const take = await recorder.stop();
    expect(take.sampleRate).toBe(4);
    expect(take.duration).toBe(1);
    const wav = Uint8Array.from(atob(take.base64), (c) => c.charCodeAt(0));
    const view = new DataView(wav.buffer);
    expect([0, 1, 2, 3].map((i) => view.getInt16(44 + i * 2, true))).toEqual([16383, 0, -32768, 32767]);
    expect(browser.log.slice(-5)).toEqual([
      "disconnect source",
      "disconnect processor",
      "disconnect gain",
      "track stop",
      "close",
    ]);
    expect(recorder.running).toBe(false);
  });

  it("fails to finish a recording without audio, and abort discards what was collected", async () => {
    const browser = fakeBrowser();
    const recorder = createRecorder(browser.deps);
    await recorder.start();
    await expect(recorder.stop()).rejects.toThrow("没有录到任何音频");

    await recorder.start();
    browser.block([0.1, 0.2]);
    recorder.abort();
    expect(browser.log.filter((line) => line === "close")).toHaveLength(2);
    await expect(recorder.stop()).rejects.toThrow("没有录到任何音频");
  });

  it("passes a refused microphone on", async () => {
    const recorder = createRecorder({
      getUserMedia: () => Promise.reject(new Error("Permission denied")),
      createContext: () => {
        throw new Error("not reached");
      },
    });
    await expect(recorder.start()).rejects.toThrow("Permission denied");
    expect(recorder.running).toBe(false);
  });
});
