import { mount } from "@vue/test-utils";
import { NSelect } from "naive-ui";
import { afterEach, expect, it } from "vitest";
import { h, nextTick } from "vue";
import { suppressNativeTooltips } from "./nativeTooltips";

const settle = async () => {
  await nextTick();
  await new Promise((done) => setTimeout(done, 0));
};
afterEach(() => document.body.replaceChildren());

it("removes titles present, added later, set later and set by a select box", async () => {
  document.body.innerHTML = `<p title="a"><span title="b">x</span></p>`;
  const observer = suppressNativeTooltips(document.body);
  const late = document.createElement("div");
  late.innerHTML = `<i title="c"></i>`;
  document.body.append(late);
  await settle();
  document.querySelector("p")!.setAttribute("title", "d");
  const host = document.createElement("div");
  document.body.append(host);
  mount(() => h(NSelect, { value: "x", options: [{ label: "Long option text", value: "x" }] }), {
    attachTo: host,
  });
  await settle();
  expect(document.body.innerHTML).toContain("Long option text");
  expect(document.querySelectorAll("[title]").length).toBe(0);
  observer.disconnect();
});
