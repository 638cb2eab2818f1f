// The records the core writes for the page (core-records.json, which a core test keeps equal to
// the core's own writers) against the page's types of the replies and event payloads: every key
// the core writes is declared, every key the page requires is written, and every value is of a
// kind the declared type allows. Each record comes twice: every value present, every value absent.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const at = (path: string) => fileURLToPath(new URL(path, import.meta.url));

const records = JSON.parse(readFileSync(at("./core-records.json"), "utf8")) as Record<string, unknown[]>;

function pageProgram(): ts.Program {
  const configPath = at("../../tsconfig.json");
  const config = ts.readConfigFile(configPath, ts.sys.readFile).config as unknown;
  const { options } = ts.parseJsonConfigFileContent(config, ts.sys, at("../.."));
  return ts.createProgram([at("./commands.ts"), at("./events.ts")], { ...options, types: [] });
}

const program = pageProgram();
const checker = program.getTypeChecker();

/** The properties of an interface exported by one of the two binding modules, by name. */
function mapOf(file: string, name: string): Map<string, ts.Type> {
  const module = checker.getSymbolAtLocation(program.getSourceFile(at(file))!)!;
  const map = checker.getExportsOfModule(module).find((symbol) => symbol.name === name)!;
  const props = checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(map));
  return new Map(props.map((prop) => [prop.name, checker.getTypeOfSymbol(prop)]));
}

const replies = new Map(
  [...mapOf("./commands.ts", "CommandMap")].map(([cmd, pair]) => [
    cmd,
    checker.getTypeArguments(pair as ts.TypeReference)[1],
  ]),
);
const payloads = mapOf("./events.ts", "EventMap");

const KINDS: [string, ts.TypeFlags][] = [
  ["string", ts.TypeFlags.StringLike],
  ["number", ts.TypeFlags.NumberLike],
  ["boolean", ts.TypeFlags.BooleanLike],
];

/** Where `value` does not fit `type`, one line each; none when it fits. */
function misfits(value: unknown, type: ts.Type, path: string): string[] {
  if (type.flags & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) return [];
  if (type.isUnion()) {
    const tries = type.types.map((member) => misfits(value, member, path));
    return tries.find((found) => found.length === 0) ?? tries.reduce((a, b) => (b.length < a.length ? b : a));
  }
  const shown = checker.typeToString(type);
  if (value === null) return type.flags & ts.TypeFlags.Null ? [] : [`${path}: null is not ${shown}`];
  const kind = KINDS.find(([name]) => typeof value === name);
  if (kind) return type.flags & kind[1] ? [] : [`${path}: a ${kind[0]} is not ${shown}`];
  if (Array.isArray(value)) {
    if (!checker.isArrayType(type)) return [`${path}: an array is not ${shown}`];
    const element = checker.getTypeArguments(type as ts.TypeReference)[0];
    return value.flatMap((item, i) => misfits(item, element, `${path}[${i}]`));
  }
  if (!(type.flags & (ts.TypeFlags.Object | ts.TypeFlags.Intersection)) || checker.isArrayType(type)) {
    return [`${path}: an object is not ${shown}`];
  }
  const record = value as Record<string, unknown>;
  const index = checker.getIndexInfosOfType(type)[0]?.type;
  const found: string[] = [];
  for (const key of Object.keys(record)) {
    const prop = type.getProperty(key);
    const declared = prop ? checker.getTypeOfSymbol(prop) : index;
    if (!declared) found.push(`${path}.${key}: not declared`);
    else found.push(...misfits(record[key], declared, `${path}.${key}`));
  }
  for (const prop of checker.getPropertiesOfType(type)) {
    if (!(prop.flags & ts.SymbolFlags.Optional) && !(prop.name in record)) {
      found.push(`${path}.${prop.name}: required but not written`);
    }
  }
  return found;
}

describe("the page's types of the core's records", () => {
  it.each(Object.keys(records))("%s", (name) => {
    const type = name.includes("://") ? payloads.get(name) : replies.get(name);
    expect(type, "the page binds it").toBeDefined();
    const [present, absent] = records[name];
    expect([...misfits(present, type!, "present"), ...misfits(absent, type!, "absent")]).toEqual([]);
  });

  it("holds the reply of every command whose reply the page types", () => {
    const typed = [...replies].filter(([, type]) => !(type.flags & ts.TypeFlags.Unknown));
    expect(typed.map(([cmd]) => cmd).filter((cmd) => !(cmd in records))).toEqual([]);
  });
});
