// The microphone recorder of the voice library: mono float blocks from the microphone, turned
// into a 16-bit PCM WAV file in Base64.

const BLOCK_FRAMES = 4096;
const BASE64_SLICE = 32768;

/** A mono 16-bit PCM WAV file of these samples. */
export function encodeWav16(blocks: readonly Float32Array[], sampleRate: number): Uint8Array {
  const frames = blocks.reduce((sum, block) => sum + block.length, 0);
  const dataLength = frames * 2;
  const bytes = new Uint8Array(44 + dataLength);
  const view = new DataView(bytes.buffer);
  const tag = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i += 1) bytes[offset + i] = text.charCodeAt(i);
  };
  tag(0, "RIFF");
  view.setUint32(4, 36 + dataLength, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  tag(36, "data");
  view.setUint32(40, dataLength, true);
  let offset = 44;
  for (const block of blocks) {
    for (const sample of block) {
      const s = Math.max(-1, Math.min(1, Number.isNaN(sample) ? 0 : sample));
      view.setInt16(offset, Math.trunc(s < 0 ? s * 32768 : s * 32767), true);
      offset += 2;
    }
  }
  return bytes;
}

/** Standard Base64 of the bytes, turned into text a slice at a time. */
export function bytesToBase64(bytes: Uint8Array, slice: number = BASE64_SLICE): string {
  let binary = "";
  for (let start = 0; start < bytes.length; start += slice) {
    binary += String.fromCharCode(...bytes.subarray(start, start + slice));
  }
  return btoa(binary);
}

export interface Recording {
  base64: string;
  sampleRate: number;
  duration: number;
}

/** What the recorder needs from the browser; tests pass their own. */
export interface RecorderDeps {
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createContext(): AudioContext;
}

const browserDeps: RecorderDeps = {
  getUserMedia: (constraints) => {
    if (!navigator.mediaDevices?.getUserMedia) {
      return Promise.reject(new Error("navigator.mediaDevices.getUserMedia is not available"));
    }
    return navigator.mediaDevices.getUserMedia(constraints);
  },
  createContext: () => new AudioContext(),
};

export interface MicRecorder {
  readonly running: boolean;
  start(): Promise<void>;
  /** Seconds recorded so far. */
  duration(): number;
  /** Finishes the recording; fails when nothing was recorded. Releases everything. */
  stop(): Promise<Recording>;
  /** Releases everything and discards the recording. */
  abort(): void;
}

export function createRecorder(deps: RecorderDeps = browserDeps): MicRecorder {
  let running = false;
  let blocks: Float32Array[] = [];
  let frames = 0;
  let sampleRate = 0;
  let stream: MediaStream | null = null;
  let context: AudioContext | null = null;
  let nodes: AudioNode[] = [];
  let session = 0;

  function release(): void {
    session += 1;
    for (const node of nodes) {
      try {
        node.disconnect();
      } catch {
        // Already disconnected.
      }
    }
    if (nodes[1]) (nodes[1] as ScriptProcessorNode).onaudioprocess = null;
    nodes = [];
    stream?.getTracks().forEach((track) => track.stop());
    stream = null;
    if (context && context.state !== "closed") context.close().catch(() => {});
    context = null;
    running = false;
  }

  function collect(event: AudioProcessingEvent): void {
    const input = event.inputBuffer;
    const channels = input.numberOfChannels;
    const mono = new Float32Array(input.length);
    for (let c = 0; c < channels; c += 1) {
      const data = input.getChannelData(c);
      for (let i = 0; i < mono.length; i += 1) mono[i] += data[i];
    }
    if (channels > 1) for (let i = 0; i < mono.length; i += 1) mono[i] /= channels;
    blocks.push(mono);
    frames += mono.length;
  }

  return {
    get running() {
      return running;
    },
    async start() {
      if (running) return;
      running = true;
      blocks = [];
      frames = 0;
      sampleRate = 0;
      const mine = ++session;
      try {
        const granted = await deps.getUserMedia({
          audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
        });
        if (mine !== session) {
          // Aborted while the browser asked for the microphone.
          granted.getTracks().forEach((track) => track.stop());
          return;
        }
        stream = granted;
        context = deps.createContext();
        sampleRate = context.sampleRate;
        const source = context.createMediaStreamSource(stream);
        const processor = context.createScriptProcessor(BLOCK_FRAMES, 1, 1);
        const mute = context.createGain();
        mute.gain.value = 0;
        processor.onaudioprocess = collect;
        source.connect(processor);
        processor.connect(mute);
        mute.connect(context.destination);
        nodes = [source, processor, mute];
        if (context.state === "suspended") await context.resume();
      } catch (error) {
        if (mine === session) release();
        throw error;
      }
    },
    duration() {
      return sampleRate > 0 ? frames / sampleRate : 0;
    },
    async stop() {
      const collected = blocks;
      const rate = sampleRate;
      const seconds = rate > 0 ? frames / rate : 0;
      release();
      blocks = [];
      if (collected.length === 0 || rate <= 0) throw new Error("没有录到任何音频");
      return { base64: bytesToBase64(encodeWav16(collected, rate)), sampleRate: rate, duration: seconds };
    },
    abort() {
      release();
      blocks = [];
      frames = 0;
    },
  };
}
