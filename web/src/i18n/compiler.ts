import type { MessageCompiler, MessageContext, MessageFunction } from "vue-i18n";

/** A named placeholder: a name in curly braces, such as `{count}`. */
const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;

/**
 * Replaces each `{name}` whose name has a value; every other character,
 * placeholders without a value included, stays as written.
 */
export function fillPlaceholders(text: string, value: (name: string) => unknown): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const v = value(name);
    return v === undefined ? whole : String(v);
  });
}

/** The placeholder names of a text, in order of appearance. */
export function placeholderNames(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]);
}

const compiled = new Map<string, MessageFunction<string>>();

/**
 * Message compiler that takes every text literally: no linked messages,
 * no plural or list syntax, no escapes; only named placeholders are filled.
 * Builds plain closures, so no code is generated or evaluated at run time.
 */
export const literalCompiler: MessageCompiler<string, unknown> = (message, context) => {
  if (typeof message !== "string") {
    return () => context.key;
  }
  let fn = compiled.get(message);
  if (!fn) {
    const text = message;
    fn = (ctx: MessageContext<string>) =>
      fillPlaceholders(text, (name) => ctx.named(name));
    compiled.set(message, fn);
  }
  return fn;
};
