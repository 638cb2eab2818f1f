import { createI18n, useI18n } from "vue-i18n";
import { literalCompiler } from "./compiler";
import enUS from "./en-US";
import zhCN, { type MessageTable } from "./zh-CN";

export type AppLocale = "zh-CN" | "en-US";
export type PlaceholderValues = Record<string, string | number>;

export const DEFAULT_LOCALE: AppLocale = "zh-CN";

export const messages: Record<AppLocale, MessageTable> = {
  "zh-CN": zhCN,
  "en-US": enUS,
};

/** The page's translation instance; a missing key falls back to Chinese, then to the key itself. */
export function createAppI18n(tables: Record<string, unknown> = messages) {
  return createI18n({
    legacy: false,
    locale: DEFAULT_LOCALE,
    fallbackLocale: DEFAULT_LOCALE,
    messages: tables as Record<AppLocale, MessageTable>,
    messageCompiler: literalCompiler,
    missingWarn: false,
    fallbackWarn: false,
    warnHtmlMessage: false,
  });
}

export const i18n = createAppI18n();

/** "en-US" selects English; any other value Chinese. */
export function resolveLocale(locale: string | null | undefined): AppLocale {
  return locale === "en-US" ? "en-US" : "zh-CN";
}

export function setLocale(locale: string | null | undefined): void {
  i18n.global.locale.value = resolveLocale(locale);
}

/** Looks a key up in the current language, for code outside components (stores, shared functions). */
export function t(key: string, values?: PlaceholderValues): string {
  return values ? i18n.global.t(key, values) : i18n.global.t(key);
}

export { useI18n };
