import { flushPromises, mount } from "@vue/test-utils";
import { afterEach, expect, it } from "vitest";
import { h } from "vue";
import { createAppI18n } from "@/i18n";
import AppDialog from "./AppDialog.vue";

let wrapper: ReturnType<typeof mount> | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = "";
});

async function open(props: Record<string, unknown>, slots: Record<string, () => unknown> = {}) {
  wrapper = mount(AppDialog, {
    props: { show: true, title: "T", width: 480, "data-testid": "frame", ...props },
    slots: { default: () => h("p", { "data-testid": "body" }, "body"), ...slots },
    global: { plugins: [createAppI18n()] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

const byId = (id: string) => document.querySelector(`[data-testid=${id}]`) as HTMLElement | null;

it("puts the test id on the card, its width capped by the window, and emits close from its button", async () => {
  const view = await open({ closeTestid: "frame-close" });
  const card = byId("frame")!;
  expect(card.classList).toContain("n-card");
  expect([card.style.width, card.style.maxWidth]).toEqual(["480px", "calc(100vw - 32px)"]);
  expect(byId("body")).not.toBeNull();
  byId("frame-close")!.click();
  expect(view.emitted("close")).toHaveLength(1);
});

it("shows the dialog's own footer instead of the close button, and no footer without either", async () => {
  await open({ closeTestid: "frame-close" }, { footer: () => h("span", { "data-testid": "own" }) });
  expect([byId("own") !== null, byId("frame-close")]).toEqual([true, null]);
  wrapper!.unmount();
  wrapper = null;
  await open({});
  expect(document.querySelector(".n-card__footer")).toBeNull();
});
