import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { deferred } from "@/api/mock";
import { useUiStore } from "@/stores/ui";
import { lazyDialog } from "./lazyDialog";

// A dialog that shows whether it is open.
const Settings = defineComponent(() => {
  const ui = useUiStore();
  return () => h("p", { "data-testid": "settings" }, ui.activeDialog === "settings" ? "open" : "closed");
});

let pinia: ReturnType<typeof createPinia>;
beforeEach(() => {
  pinia = createPinia();
  setActivePinia(pinia);
});

function mountLazy() {
  const code = deferred<{ default: typeof Settings }>();
  const load = vi.fn(() => code.promise);
  const view = mount(lazyDialog("settings", load), { global: { plugins: [pinia] } });
  const shown = () => view.find("[data-testid=settings]");
  return { code, load, shown };
}

it("fetches its code on the first opening of its own dialog, and keeps it mounted", async () => {
  const { code, load, shown } = mountLazy();
  const ui = useUiStore();
  ui.openDialog("about");
  await flushPromises();
  expect(load).not.toHaveBeenCalled();

  ui.openDialog("settings");
  await flushPromises();
  expect(load).toHaveBeenCalledOnce();
  code.resolve({ default: Settings });
  await flushPromises();
  expect(shown().text()).toBe("open");

  ui.closeDialog();
  await flushPromises();
  expect(shown().text()).toBe("closed");
  ui.openDialog("settings");
  await flushPromises();
  expect(shown().text()).toBe("open");
  expect(load).toHaveBeenCalledOnce();
});

it.each([
  ["open", () => {}],
  ["closed", () => useUiStore().closeDialog()],
])("shows the dialog %s as it stands when its code arrives", async (state, meanwhile) => {
  const { code, shown } = mountLazy();
  useUiStore().openDialog("settings");
  await flushPromises();
  expect(shown().exists()).toBe(false);
  meanwhile();
  code.resolve({ default: Settings });
  await flushPromises();
  expect(shown().text()).toBe(state);
});
