import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { expect, it } from "vitest";
import { deferred, installMockHost } from "@/api/mock";
import type { AppConfig } from "@/api/types";
import App from "./App.vue";
import { i18n } from "./i18n";
import { DEFAULT_CONFIG, useSettingsStore } from "./stores/settings";
import { useUiStore } from "./stores/ui";

it("boots to the main view and follows the configured theme and language at once", async () => {
  const host = installMockHost();
  host.on("config_get", () => ({ ...useSettingsStore().config, theme: "light", locale: "en-US" }));
  const pinia = createPinia();
  setActivePinia(pinia);
  const app = mount(App, { global: { plugins: [pinia, i18n] }, attachTo: document.body });
  await flushPromises();
  await flushPromises();

  expect(useUiStore().booting).toBe(false);
  const root = document.documentElement.classList;
  expect([root.contains("dark"), root.contains("light")]).toEqual([false, true]);
  expect(app.get("[data-testid=app-title]").text()).toBe("VANTREL TTS Studio");

  const settings = useSettingsStore();
  settings.config.theme = "dark";
  settings.config.locale = "zh-CN";
  await flushPromises();
  expect([root.contains("dark"), root.contains("light")]).toEqual([true, false]);
  expect(app.get("[data-testid=app-title]").text()).toBe("VANTREL-TTS 通用语音合成工具");
  expect(document.documentElement.lang).toBe("zh-CN");
  expect(app.get("[data-testid=status-phase]").text()).toBe("服务未启动");
  app.unmount();
});

it("keeps the theme the window handed over until the configuration arrives", async () => {
  const host = installMockHost();
  const config = deferred<AppConfig>();
  host.on("config_get", () => config.promise);
  // The window marks a saved light theme on the document before the page runs.
  const root = document.documentElement.classList;
  root.remove("dark");
  root.add("light");
  const pinia = createPinia();
  setActivePinia(pinia);
  const app = mount(App, { global: { plugins: [pinia, i18n] }, attachTo: document.body });
  await flushPromises();
  expect(useUiStore().booting).toBe(true);
  expect([root.contains("dark"), root.contains("light")]).toEqual([false, true]);

  config.resolve({ ...DEFAULT_CONFIG, theme: "light" });
  await flushPromises();
  await flushPromises();
  expect([root.contains("dark"), root.contains("light")]).toEqual([false, true]);
  app.unmount();
});
