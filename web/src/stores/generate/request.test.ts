import { describe, expect, it } from "vitest";
import { appendGenerations, nextSeed, requestOptions, runsStreamed } from "./request";
import { type Generation, MAX_GENERATIONS } from "./types";

describe("seeds", () => {
  it.each<[number | null, number, number]>([
    [42, 0, 42],
    [42, 1, 7961],
    [42, 2, 15880],
    [9007199254740990, 1, 7918],
    [null, 1, 0.5e9 + 7919],
    [null, 2, 0.5e9 + 15838],
  ])("seed %s, candidate %i gives %i", (seed, index, want) => {
    expect(nextSeed(seed, index, () => 0.5)).toBe(want);
  });
});

describe("request options", () => {
  it.each<[Record<string, unknown>, unknown, Record<string, unknown>]>([
    [{ "options.top_k": 5, "session.mem_saver": true }, undefined, { top_k: 5, "session.mem_saver": true }],
    [{ "options.top_k": 5 }, { top_k: 9, mode: "x" }, { top_k: 9, mode: "x" }],
    [{}, ["not", "an", "object"], {}],
    [{ "options.a": { deep: [1] } }, null, { a: { deep: [1] } }],
  ])("%j with %j", (stored, manifest, want) => {
    expect(requestOptions(stored, manifest)).toEqual(want);
  });
});

describe("runs", () => {
  it.each<[boolean, boolean, number, boolean]>([
    [true, true, 1, true],
    [true, true, 2, false],
    [true, false, 1, false],
    [false, true, 1, false],
    [true, true, 0, true],
  ])("streaming model %s, switch %s, %i candidates: streamed %s", (can, on, count, streamed) => {
    expect(runsStreamed({ streaming: can }, on, count)).toBe(streamed);
  });
});

describe("generation list", () => {
  const gen = (id: string) => ({ id }) as Generation;
  it("keeps the newest 30", () => {
    const list = Array.from({ length: 30 }, (_, i) => gen(`g${i}`));
    expect(appendGenerations(list, [])).toBe(list);
    const next = appendGenerations(list, [gen("g30")]);
    expect(next).toHaveLength(MAX_GENERATIONS);
    expect(next[0].id).toBe("g1");
    expect(next.at(-1)!.id).toBe("g30");
  });
});
