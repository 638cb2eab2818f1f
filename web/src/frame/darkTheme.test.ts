/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { darkTheme as libraryTheme } from "naive-ui";
import { expect, it } from "vitest";
import { darkTheme } from "./darkTheme";

// The theme key of a component that is styled under another's name; null: not themed.
const THEMED_AS: Record<string, string | null> = {
  NCollapseItem: "Collapse",
  NConfigProvider: null,
  NDialogProvider: "Dialog",
  NDrawerContent: "Drawer",
  NFormItem: "Form",
  NMessageProvider: "Message",
  NNotificationProvider: "Notification",
  NTabPane: "Tabs",
  NVirtualList: "Scrollbar",
  useMessage: "Message",
  useNotification: "Notification",
};

/** The theme keys of the library's components that the page's sources import. */
function importedThemeKeys(dir: string): Set<string> {
  const keys = new Set<string>();
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!/\.(vue|ts)$/.test(entry.name) || entry.name.endsWith(".test.ts")) continue;
    const text = readFileSync(join(entry.parentPath, entry.name), "utf8");
    for (const block of text.matchAll(/import \{([^}]*)\} from "naive-ui"/g))
      for (const name of block[1].split(",").map((n) => n.trim())) {
        if (!/^(N[A-Z]|use[A-Z])/.test(name)) continue;
        const key = name in THEMED_AS ? THEMED_AS[name] : name.slice(1);
        if (key) keys.add(key);
      }
  }
  return keys;
}

it("is the library's dark theme for exactly the components the page imports", () => {
  const { name, common, ...components } = darkTheme;
  expect(name).toBe("dark");
  expect(common).toBe(libraryTheme.common);
  expect(new Set(Object.keys(components))).toEqual(importedThemeKeys(`${import.meta.dirname}/..`));
  for (const [key, theme] of Object.entries(components))
    expect(theme, key).toEqual(libraryTheme[key as keyof typeof libraryTheme]);
});
