import { beforeEach, describe, expect, it } from "vitest";
import type { MockHost } from "@/api/mock";
import { useEngineStore } from "../engine";
import { config, freshStores, healthyEngine, qwen, status } from "../test-fixtures";

const texts: Record<string, string> = {
  "engine.loadFailed": "模型加载失败",
};

let host: MockHost;
beforeEach(() => (host = freshStores(texts)));

describe("selection and loading", () => {
  it("reports a blocked load and keeps it through the status refresh", async () => {
    healthyEngine(host).on("tts_model_load", () => ({
      blocked: true,
      ok: false,
      reason: "显存不足",
      suggestion: ["换小模型", "关闭其他程序"],
    }));
    const engine = useEngineStore();
    engine.currentModelId = "qwen-a";
    await engine.loadModel("qwen-a");
    expect(engine.lastError).toEqual({
      message: "显存不足",
      code: "vram_blocked",
      detail: "换小模型；关闭其他程序",
    });
    expect(engine.engineState).toBe("serviceReady");
    expect(engine.resident).toBeNull();
  });

  it("selects a resident, ready model without loading it again", async () => {
    healthyEngine(host, config());
    const engine = useEngineStore();
    await engine.loadFamilies();
    await engine.selectFamily("qwen3_tts");
    expect(host.names().filter((n) => n === "tts_model_load")).toHaveLength(1);
    host.on("runtime_status", () =>
      status({ loadedModels: [{ modelId: "qwen-a", family: "qwen3_tts", quant: "16", vramMb: 1 }] }),
    );
    await engine.refreshStatus();
    expect(engine.engineState).toBe("modelReady");
    await engine.selectModel("qwen-a");
    expect(host.names().filter((n) => n === "tts_model_load")).toHaveLength(1);
    expect(engine.voices).toEqual([{ id: "v1", name: "V1", kind: "preset" }]);
  });

  it("lays the model's capabilities over the family's and corrects the voice source", async () => {
    healthyEngine(host);
    const engine = useEngineStore();
    let kind = "preset";
    engine.bindVoiceKind({ get: () => kind, set: (next) => (kind = next) });
    await engine.loadFamilies();
    await engine.selectFamily("qwen3_tts", { autoLoad: false });
    expect(engine.capabilities?.voiceModes).toEqual(["preset", "reference"]);
    await engine.selectModel("qwen-b", { autoLoad: false });
    engine.correctVoiceMode();
    expect(engine.capabilities).toMatchObject({ voiceModes: ["design"], streaming: true, maxChars: 300 });
    expect(kind).toBe("design");
    expect(engine.currentQuant).toBe("q8");
    expect(engine.voices).toEqual([]);
    expect(engine.currentAdvanced).toEqual(qwen.advanced);
  });

  it("leaves nothing selected for an unknown family", async () => {
    healthyEngine(host);
    const engine = useEngineStore();
    await engine.loadFamilies();
    await engine.selectFamily("nope");
    expect(engine.currentFamily).toBe("");
    expect(engine.capabilities).toBeNull();
  });
});
