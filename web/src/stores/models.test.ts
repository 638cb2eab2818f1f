import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installMockHost, type MockHost } from "@/api/mock";
import type { ModelCatalogEntry } from "@/api/types";
import { useEngineStore } from "./engine";
import { downloadFiles, remoteSizeOf, useModelsStore } from "./models";
import { useSettingsStore } from "./settings";

let host: MockHost;
beforeEach(() => {
  setActivePinia(createPinia());
  host = installMockHost();
});

const entry = (over: Partial<ModelCatalogEntry> = {}): ModelCatalogEntry => ({
  packageId: "qwen-q8",
  family: "qwen3_tts",
  category: "tts",
  variant: "Qwen",
  quant: "q8",
  name: "qwen",
  displayName: "Qwen",
  description: "",
  status: "not-installed",
  specStatus: "",
  precision: "q8",
  isDefault: false,
  sizeGb: 1.2,
  installedSizeGb: null,
  deps: [],
  languages: ["zh"],
  tasks: [],
  tags: [],
  recommended: false,
  sources: null,
  download: null,
  files: ["q8/model.gguf", "tokenizer.json"],
  targetDirectory: "q8",
  missingFiles: [],
  localPath: null,
  ...over,
});

describe("download file list", () => {
  it.each<[Partial<ModelCatalogEntry>, string, string[]]>([
    [
      {},
      "auto",
      [
        "https://huggingface.co/audio-cpp/audio.cpp-gguf/resolve/main/q8/model.gguf",
        "https://huggingface.co/audio-cpp/audio.cpp-gguf/resolve/main/tokenizer.json",
      ],
    ],
    [
      { download: { repo: "o/r", revision: "v2" }, sources: { hf: "x/y", modelscope: "m/s" } },
      "hf",
      [
        "https://huggingface.co/o/r/resolve/v2/q8/model.gguf",
        "https://huggingface.co/o/r/resolve/v2/tokenizer.json",
      ],
    ],
    [
      { sources: { hf: "x/y", modelscope: null } },
      "community",
      [
        "https://huggingface.co/x/y/resolve/main/q8/model.gguf",
        "https://huggingface.co/x/y/resolve/main/tokenizer.json",
      ],
    ],
    [
      { download: { repo: "o/r", revision: "v2" } },
      "modelscope",
      [
        "https://www.modelscope.cn/models/Quillbeck/audio.cpp-gguf/resolve/master/q8/model.gguf",
        "https://www.modelscope.cn/models/Quillbeck/audio.cpp-gguf/resolve/master/tokenizer.json",
      ],
    ],
  ])("%j from %s", (over, source, urls) => {
    const files = downloadFiles(entry(over), source);
    expect(files.map((f) => f.url)).toEqual(urls);
    expect(files.map((f) => f.relativePath)).toEqual(["model.gguf", "tokenizer.json"]);
  });

  it("percent-encodes each path segment and keeps the separators", () => {
    const files = downloadFiles(
      entry({ files: ["q8/my model#1.gguf"], download: { repo: "o/r", revision: "refs/pr/1" } }),
      "hf",
    );
    expect(files[0]).toEqual({
      url: "https://huggingface.co/o/r/resolve/refs%2Fpr%2F1/q8/my%20model%231.gguf",
      relativePath: "my model#1.gguf",
    });
  });

  it("keeps paths outside the target directory whole", () => {
    expect(
      downloadFiles(entry({ targetDirectory: null }), "hf").map((f) => f.relativePath),
    ).toEqual(["q8/model.gguf", "tokenizer.json"]);
  });
});

it.each<[string[], Record<string, number>, number]>([
  [["model.gguf"], { "gguf/model.gguf": 10 }, 10],
  [["model.gguf", "missing.bin"], { "a/model.gguf": 10, "b/model.gguf": 20 }, 10],
  [["a/model.gguf"], { "model.gguf": 5, "a/model.gguf": 7 }, 7],
  [["odel.gguf"], { "model.gguf": 5 }, 0],
  [["x"], {}, 0],
])("remote size of %j in %j is %d", (files, sizes, total) => {
  expect(remoteSizeOf(files, sizes)).toBe(total);
});

describe("models store", () => {
  it("downloads a package: progress record, catalogue refresh, stale model table", async () => {
    const done = deferred<{ ok: true; received: number }>();
    host.on("model_download", () => done.promise).on("models_catalog", () => [entry({ status: "ready" })]);
    useSettingsStore().patch({ downloadSource: "modelscope" });
    const models = useModelsStore();
    const run = models.download(entry());
    expect(models.downloads["qwen-q8"]).toMatchObject({ status: "downloading", received: 0, total: 0 });
    done.resolve({ ok: true, received: 3 });
    expect(await run).toBe(true);
    const request = host.calls[0].args.request as { files: { url: string }[] };
    expect(request.files[0].url).toContain("modelscope");
    expect(models.catalog[0].status).toBe("ready");
    expect(useEngineStore().modelTableStale).toBe(true);
  });

  it("drops the progress record of a failed download and refuses a package without files", async () => {
    host.fail("model_download", { code: "http_error", message: "下载失败 HTTP 404: u", detail: null });
    const models = useModelsStore();
    expect(await models.download(entry())).toBe(false);
    expect(models.lastError).toBe("下载失败 HTTP 404: u");
    expect(models.downloads).toEqual({});
    expect(await models.download(entry({ files: [] }))).toBe(false);
    expect(models.lastError).toBe("package_no_files");
    expect(host.names()).toEqual(["model_download"]);
  });

  it("applies progress events, even for packages outside the catalogue", async () => {
    host.on("models_catalog", () => [entry()]);
    const models = useModelsStore();
    await models.fetchCatalog();
    models.applyDownloadEvent({ packageId: "other", received: 1, total: 0, speed: 1, status: "downloading" });
    expect(models.downloads.other).toMatchObject({ status: "downloading", received: 1 });
    host.on("models_catalog", () => new Promise(() => {}));
    models.applyDownloadEvent({ packageId: "qwen-q8", received: 2, total: 2, speed: 1, status: "completed" });
    expect(models.catalog[0].status).toBe("ready");
    expect(useEngineStore().modelTableStale).toBe(true);
    models.applyDownloadEvent({ packageId: "qwen-q8", received: 0, total: 2, speed: 0, status: "failed", message: "x" });
    expect(models.catalog[0].status).toBe("not-installed");
    expect(models.loading).toBe(true);
  });

  it("keeps the catalogue on failure and adds remote sizes", async () => {
    host.on("models_catalog", () => [entry()]).on("models_remote_sizes", () => ({
      source: "hf",
      files: { "q8/model.gguf": 100, "x/tokenizer.json": 5 },
    }));
    const models = useModelsStore();
    await models.fetchCatalog();
    expect(models.catalog[0].sizeBytes).toBeUndefined();
    await models.fetchRemoteSizes();
    expect(host.calls.at(-1)?.args).toEqual({ source: "auto" });
    expect(models.catalog[0].sizeBytes).toBe(105);
    host.fail("models_catalog", "broken");
    await models.fetchCatalog();
    expect([models.catalog.length, models.lastError]).toEqual([1, "broken"]);
  });

  it("verifies, removes, imports and moves the folder", async () => {
    host
      .on("models_catalog", () => [entry({ status: "ready" })])
      .on("model_verify", () => ({ ok: false, missingFiles: ["a"] }))
      .on("model_remove", () => ({ success: true as const }))
      .on("model_import", () => ({ packageId: "x", matched: false, targetDir: "/m/imported/x" }))
      .on("models_set_dir", ({ path }) => ({ dir: path ?? "/root/models", defaultDir: "/root/models", isDefault: path === null }));
    const models = useModelsStore();
    await models.fetchCatalog();
    expect(await models.verify("qwen-q8")).toEqual({ ok: false, missingFiles: ["a"] });
    expect(models.catalog[0].status).toBe("corrupted");
    await models.remove("qwen-q8");
    expect(await models.importLocal("/a.gguf")).toMatchObject({ matched: false });
    expect(host.calls.find((c) => c.cmd === "model_import")?.args).toEqual({ path: "/a.gguf" });
    useEngineStore().modelTableStale = false;
    await models.setDir("D:/m");
    expect([models.effectiveDir, useSettingsStore().config.modelsDir]).toEqual(["D:/m", "D:/m"]);
    expect(useEngineStore().modelTableStale).toBe(true);
    await models.setDir(null);
    expect(useSettingsStore().config.modelsDir).toBeNull();
    expect(host.names()).not.toContain("config_set");
  });
});
