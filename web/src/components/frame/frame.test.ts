import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { installMockHost, type MockHost } from "@/api/mock";
import { createAppI18n } from "@/i18n";
import { useEngineStore } from "@/stores/engine";
import { useUiStore } from "@/stores/ui";
import documentHtml from "../../../index.html?raw";
import InitSplash from "./InitSplash.vue";
import NoticeBar from "./NoticeBar.vue";
import StatusBar from "./StatusBar.vue";

let host: MockHost;
let pinia: ReturnType<typeof createPinia>;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
  host = installMockHost();
});

const mountIn = (component: object, locale: "zh-CN" | "en-US" = "zh-CN") => {
  const i18n = createAppI18n();
  i18n.global.locale.value = locale;
  return mount(component, { global: { plugins: [pinia, i18n] } });
};

describe("splash", () => {
  it("is in the document before the code runs, as the application first shows it", () => {
    const early = new DOMParser()
      .parseFromString(documentHtml, "text/html")
      .querySelector("#app > .init-splash");
    const splash = mountIn(InitSplash);
    // The texts of the elements that hold text, in order.
    const texts = (el: Element | null) =>
      [...(el?.querySelectorAll("*") ?? [])]
        .filter((e) => e.children.length === 0 && e.textContent?.trim())
        .map((e) => e.textContent?.trim());
    expect(texts(early)).toEqual(texts(splash.element));
    expect(texts(early)).toHaveLength(2);
    expect(early?.querySelector("img")?.getAttribute("src")).toBe(splash.get("img").attributes("src"));
  });
});

describe("status bar", () => {
  it.each<[string, boolean, string, number, string, string | null]>([
    ["serviceDown", false, "auto", 0, "服务未启动", null],
    ["serviceReady", true, "cpu", 0, "服务就绪", "CPU"],
    ["modelReady", true, "auto", 1, "模型就绪", "AUTO:1"],
    ["error", false, "cuda", 0, "异常", null],
  ])("state %s shows its phase and back-end", (state, ready, backend, device, phase, label) => {
    const engine = useEngineStore();
    engine.engineState = state as never;
    engine.serviceReady = ready;
    engine.backend.current = backend;
    engine.backend.deviceIndex = device;
    const bar = mountIn(StatusBar);
    expect(bar.get("[data-testid=status-phase]").text()).toBe(phase);
    const shown = bar.find("[data-testid=status-backend]");
    expect(shown.exists() ? shown.text() : null).toBe(label);
  });

  it("shows the last result's figures in the page's language", () => {
    const metrics = { sampleRate: 24000, audioSec: 2, durationMs: 1200, rtf: 0.35 };
    expect(mountIn(StatusBar).text()).not.toContain("RTF");
    const withFigures = mount(StatusBar, {
      props: { metrics },
      global: { plugins: [pinia, createAppI18n()] },
    });
    expect(withFigures.text()).toContain("耗时 1.2s · RTF 0.35");
  });
});

describe("notice bar", () => {
  it("translates the environment notice and keeps core texts as plain text", async () => {
    const ui = useUiStore();
    const engine = useEngineStore();
    engine.lastError = { message: "<b>boom</b>", detail: "trace" };
    const bar = mountIn(NoticeBar, "en-US");
    expect(bar.get("[data-testid=notice-message]").text()).toBe("<b>boom</b>");
    expect(bar.find("b").exists()).toBe(false);
    expect(bar.get("[data-testid=notice-detail]").text()).toBe("trace");

    ui.setNotice({ level: "warning", messageKey: "env.issue.noModels", detail: null });
    await flushPromises();
    expect(bar.get("[data-testid=notice-message]").text()).toContain("No GGUF weights");
    expect(bar.find("[data-testid=notice-detail]").exists()).toBe(false);
  });

  it("offers the log folder only for a path with a separator", async () => {
    host.on("open_in_explorer", () => null);
    const engine = useEngineStore();
    engine.lastError = { message: "failed" };
    engine.runtimeInfo = { logPath: "/root/logs/server.log" } as never;
    const bar = mountIn(NoticeBar);
    await bar.get("[data-testid=notice-open-log]").trigger("click");
    await flushPromises();
    expect(host.calls).toEqual([{ cmd: "open_in_explorer", args: { path: "/root/logs" } }]);

    engine.runtimeInfo = { logPath: "server.log" } as never;
    await flushPromises();
    expect(bar.find("[data-testid=notice-open-log]").exists()).toBe(false);
  });

  it("closing clears both the notice and the engine error", async () => {
    const ui = useUiStore();
    const engine = useEngineStore();
    ui.setNotice({ level: "error", messageKey: "env.issue.kernelNone", detail: null });
    engine.lastError = { message: "failed" };
    const bar = mountIn(NoticeBar);
    await bar.get(".n-alert__close").trigger("click");
    expect(ui.notice).toBeNull();
    expect(engine.lastError).toBeNull();
    await flushPromises();
    expect(bar.find("[data-testid=notice-bar]").exists()).toBe(false);
  });
});
