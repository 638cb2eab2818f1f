// Fixed texts for code outside views: looked up by key through the page's translation layer,
// which installs its look-up here. Until then a key stands for itself.

export type Translate = (key: string) => string;

let current: Translate = (key) => key;

export function setTranslator(translate: Translate): void {
  current = translate;
}

export function translate(key: string): string {
  return current(key);
}

/** The text of a key, or null when the current language has none. */
export function translateOrNull(key: string): string | null {
  const text = current(key);
  return text === "" || text === key ? null : text;
}
