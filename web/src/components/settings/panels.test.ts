import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import type { KernelInfo } from "@/api/types";
import { createAppI18n } from "@/i18n";
import { useEngineStore } from "@/stores/engine";
import { useSettingsStore } from "@/stores/settings";
import EngineDownloadCard from "./EngineDownloadCard.vue";
import EngineLogPanel from "./EngineLogPanel.vue";
import KernelPanel from "./KernelPanel.vue";

let host: MockHost;
let pinia: ReturnType<typeof createPinia>;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  host = installMockHost();
});

const mountIn = (component: object) =>
  mount(component, { global: { plugins: [pinia, createAppI18n()] } });

const cuda: KernelInfo = {
  kind: "cuda",
  displayName: "CUDA",
  vendor: "",
  description: "",
  installed: false,
  installable: true,
  applicable: true,
  files: [],
};

describe("kernel panel", () => {
  it("follows the stored back-end and offers apply only for another choice", async () => {
    useEngineStore().kernels = [cuda];
    const panel = mountIn(KernelPanel);
    const apply = () => panel.get("[data-testid=kernel-apply]");
    expect(apply().text()).toBe("已生效");
    expect(apply().attributes("disabled")).toBeDefined();
    await panel.get("[data-testid=kernel-option-cuda]").trigger("click");
    expect(apply().text()).toBe("应用并重启服务");
    expect(panel.get("[data-testid=kernel-install]").text()).toBe("下载安装");
    useSettingsStore().patch({ backend: "cpu" });
    await flushPromises();
    useSettingsStore().patch({ backend: "cuda" });
    await flushPromises();
    expect(apply().text()).toBe("已生效");
    expect(panel.text()).toContain("当前选择：CUDA");
  });
});

describe("install progress", () => {
  it.each([
    ["kernel", KernelPanel],
    ["engine", EngineDownloadCard],
  ])("the %s installation shows its bar and the core's message while it runs", async (which, component) => {
    const engine = useEngineStore();
    engine.kernels = [cuda];
    const view = mountIn(component);
    expect(view.find(".n-progress").exists()).toBe(false);
    const progress = { phase: "failed", percent: 40, received: 0, total: 0, speed: 0, message: "<i>断开</i>" } as never;
    if (which === "kernel") {
      await view.get("[data-testid=kernel-option-cuda]").trigger("click");
      engine.kernelBusy = "cuda";
      engine.kernelProgress = progress;
    } else {
      engine.bootstrapBusy = true;
      engine.bootstrapProgress = progress;
    }
    await flushPromises();
    expect(view.get(".n-progress").attributes("aria-valuenow")).toBe("40");
    expect(view.find(".n-progress--error").exists()).toBe(true);
    expect(view.get(".n-progress + [data-core-text]").text()).toBe("<i>断开</i>");
  });
});

describe("engine download card", () => {
  it("shows an unimplemented download as the engine error and leaves the busy state", async () => {
    host
      .fail("engine_bootstrap", "功能尚未实现（骨架阶段）：engine_bootstrap")
      .fail("engine_is_complete", "功能尚未实现（骨架阶段）：engine_is_complete")
      .fail("engine_kernels", "x")
      .fail("engine_backends", "x")
      .fail("system_env_check", "x");
    const engine = useEngineStore();
    engine.engineCompleteness = { complete: false, hasExe: false, hasGgml: true, hasRuntime: true, hasModelSpecs: true, hasTools: false };
    const card = mountIn(EngineDownloadCard);
    expect(card.get("[data-testid=engine-missing]").text()).toContain("缺失 2 项");
    await card.get("[data-testid=engine-download]").trigger("click");
    await flushPromises();
    expect(engine.lastError?.message).toContain("功能尚未实现");
    expect(engine.bootstrapBusy).toBe(false);
    expect(card.text()).toContain("正在检查…");
  });
});

describe("engine log panel", () => {
  it("shows the command and log, keeps them on a failed refresh, and shows the empty state", async () => {
    host.on("engine_server_log", () => ({ command: "server --port 1", logPath: "/r/logs/s.log", log: "line 1" }));
    const panel = mountIn(EngineLogPanel);
    await flushPromises();
    expect(panel.get("[data-testid=log-command]").text()).toBe("server --port 1");
    expect(panel.get("[data-testid=log-text]").text()).toBe("line 1");
    host.fail("engine_server_log", "功能尚未实现（骨架阶段）：engine_server_log");
    await panel.get("[data-testid=log-refresh]").trigger("click");
    await flushPromises();
    expect(panel.get("[data-testid=log-text]").text()).toBe("line 1");
    host.on("engine_server_log", () => ({ command: null, logPath: null, log: "" }));
    await panel.get("[data-testid=log-refresh]").trigger("click");
    await flushPromises();
    expect(panel.find("[data-testid=log-command]").exists()).toBe(false);
    expect(panel.get("[data-testid=log-empty]").text()).toBe("服务尚未启动，暂无输出");
  });
});
