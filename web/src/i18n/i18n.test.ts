import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { defineComponent, h } from "vue";
import { placeholderNames } from "./compiler";
import enUS from "./en-US";
import { createAppI18n, i18n, messages, setLocale, t, useI18n } from "./index";
import zhCN from "./zh-CN";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix + k;
    if (typeof v === "string") out.set(key, v);
    else for (const [kk, vv] of flatten(v, key + ".")) out.set(kk, vv);
  }
  return out;
}

const zh = flatten(zhCN as Tree);
const en = flatten(enUS as Tree);

const NAMESPACE_SIZES: Record<string, number> = {
  app: 3, layout: 6, theme: 2, window: 3, panel: 8, init: 11, engine: 53, env: 4, kernel: 25,
  notice: 1, engineLog: 6, model: 16, modelSelector: 7, voice: 40, params: 11, emotion: 23,
  styleLib: 14, action: 12, genList: 19, player: 20, editor: 1, saveDialog: 6, output: 1, status: 5, settings: 63,
  modelManager: 56, history: 10, about: 1, error: 14, capability: 5, common: 10,
};

const PLACEHOLDERS = new Set([
  "n", "name", "max", "count", "budget", "used", "source", "port", "family",
  "got", "want", "time", "start", "end", "rtf", "duration", "value", "dir",
]);

afterEach(() => setLocale("zh-CN"));

describe("message tables", () => {
  it("hold the same 456 keys in the same 31 namespaces", () => {
    expect([...en.keys()]).toEqual([...zh.keys()]);
    expect(zh.size).toBe(456);
    const sizes: Record<string, number> = {};
    for (const key of zh.keys()) {
      const ns = key.split(".")[0];
      sizes[ns] = (sizes[ns] ?? 0) + 1;
    }
    expect(sizes).toEqual(NAMESPACE_SIZES);
  });

  it("give both texts of a key the same known placeholders and no stray braces", () => {
    for (const [key, zhText] of zh) {
      const enText = en.get(key) ?? "";
      const names = placeholderNames(zhText);
      expect([...placeholderNames(enText)].sort(), key).toEqual([...names].sort());
      for (const name of names) expect(PLACEHOLDERS.has(name), `${key}: ${name}`).toBe(true);
      for (const text of [zhText, enText]) {
        const braces = (text.match(/[{}]/g) ?? []).length;
        expect(braces, key).toBe(names.length * 2);
      }
    }
  });

  it("have no empty or padded text", () => {
    for (const table of [zh, en]) {
      for (const [key, text] of table) expect(text.trim() === text && text !== "", key).toBe(true);
    }
  });

  it("render every text as written when no values are given", () => {
    for (const locale of ["zh-CN", "en-US"] as const) {
      setLocale(locale);
      for (const [key, text] of flatten(messages[locale] as Tree)) expect(t(key)).toBe(text);
    }
  });
});

describe("message compiler", () => {
  const literal: Record<string, string> = {
    at: "mail me@example.com or @:other.key @.upper:x",
    pipe: "one | two | three",
    braces: "{} { name } {'@'} {1} }{ {unknown}",
    percent: "100% done, %s and %d",
    html: "<b>bold</b> & <root>/output <script>x()</script>",
  };
  const own = createAppI18n({
    "zh-CN": { literal, fill: "{name} 的 {n} / {max} @ 50%", only: "仅中文" },
    "en-US": { literal, fill: "{name}: {n} of {max} @ 50%" },
  });

  it("renders @, |, braces without a placeholder, % and markup literally", () => {
    for (const [key, text] of Object.entries(literal)) {
      expect(own.global.t(`literal.${key}`)).toBe(text);
      expect(own.global.t(`literal.${key}`, { name: "X", n: 1 })).toBe(text);
    }
  });

  it("fills named placeholders and leaves unfilled ones as written", () => {
    expect(own.global.t("fill", { name: "音色", n: 2, max: 4 })).toBe("音色 的 2 / 4 @ 50%");
    expect(own.global.t("fill", { n: 0 })).toBe("{name} 的 0 / {max} @ 50%");
    own.global.locale.value = "en-US";
    expect(own.global.t("fill", { name: "Voice", n: 2, max: 4 })).toBe("Voice: 2 of 4 @ 50%");
  });

  it("falls back to Chinese, then to the key", () => {
    own.global.locale.value = "en-US";
    expect(own.global.t("only")).toBe("仅中文");
    expect(own.global.t("no.such.key")).toBe("no.such.key");
    expect(own.global.t("literal")).toBe("literal");
  });

  it("shows markup-like text as text in a component", () => {
    const View = defineComponent({
      setup() {
        const { t: tr } = useI18n();
        return () => h("p", tr("literal.html"));
      },
    });
    const p = mount(View, { global: { plugins: [own] } }).find("p");
    expect(p.element.children.length).toBe(0);
    expect(p.text()).toBe(literal.html);
  });
});

describe("page-wide helper", () => {
  it("follows the configured language", () => {
    const values = { duration: "1.2s", rtf: "0.35" };
    expect(t("status.metrics", values)).toBe("耗时 1.2s · RTF 0.35");
    setLocale("en-US");
    expect(i18n.global.locale.value).toBe("en-US");
    expect(t("status.metrics", values)).toBe("1.2s · RTF 0.35");
    expect(t("engine.phase.serviceReady")).toBe("Service ready");
    setLocale("fr-FR");
    expect(t("engine.phase.serviceReady")).toBe("服务就绪");
    expect(t("engine.phase.nothing")).toBe("engine.phase.nothing");
  });
});
