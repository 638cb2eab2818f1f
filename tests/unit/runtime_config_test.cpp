/*
 * Tests render_server_runtime_config, which builds server.runtime.json in the cache folder from an
 * AppConfig, the models folder, a port, an optional server template on disk and the model catalog.
 * On success it records the file's path on the EngineRuntime and leaves no .tmp file behind. The
 * fixture sets non-default values for threads, device, limits and timeouts, so each one shows in
 * the expected text that file_text builds with a given backend, models array and optional
 * ui_management flag. Separate tests cover the thread count fallbacks, physical core counting over
 * a sysfs-like tree, and strip_verbatim_prefix.
 */
#include "engine/runtime_config.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "models/catalog.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/fs.hpp"
#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  // An ASSERT inside a void helper returns only from the helper, so a failed write doesn't stop
  // the calling test.
  ASSERT_TRUE(platform::write_file(p, bytes).has_value()) << p;
}

// A complete template on disk with the given backend and port, `models` left out when asked.
std::string disk_template(std::string_view backend, std::string_view port = "0",
                          bool with_models = true) {
  // Doubled braces are fmt escapes. The models key is added or left out through the last
  // placeholder, which the backend test uses to make a template incomplete.
  return fmt::format(
      R"({{"_comment":["x"],"host":"127.0.0.1","port":{},"backend":"{}","device":0,"threads":0,)"
      R"("lazy_load":true,"max_loaded_models":1,"idle_unload_ms":1,"min_free_memory_mb":1,)"
      R"("busy_timeout_ms":1,"voice_dir":""{}}})",
      port, backend, with_models ? R"(,"models":[])" : "");
}

class RuntimeConfigTest : public ::testing::Test {
 protected:
  // dir is declared before engine, so its path already exists when engine's paths are derived from
  // it.
  RuntimeConfigTest() : engine(app_paths_for_root(dir.path())) {
    config.threads = 6;
    config.deviceIndex = -1;
    config.maxLoadedModels = 2;
    config.idleUnloadMs = 5;
    config.minFreeMemoryMb = 6;
    config.busyTimeoutMs = 7;
  }
  const AppPaths& paths() const { return engine.paths; }
  fs::path target() const { return paths().cache / "server.runtime.json"; }

  // Renders for port 4567 and returns the file's text.
  std::string render() {
    // Port 4567 here matches the port in file_text's expected text.
    auto path = render_server_runtime_config(engine, config, paths().models, 4567);
    EXPECT_TRUE(path.has_value()) << (path ? "" : path.error().debug());
    if (!path) return {};
    EXPECT_EQ(*path, target());
    EXPECT_EQ(engine.runtime_config_path, target());
    // The .tmp sibling must be gone after a successful render.
    EXPECT_FALSE(fs::exists(target().string() + ".tmp"));
    return platform::read_file(target()).value_or("");
  }
  std::vector<ServerModelEntry> rendered_models() {
    // Parses the rendered file back, so tests can compare model entries without matching the exact
    // text.
    auto read = json::from_text<ServerRuntimeConfig>(render());
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read ? read->models : std::vector<ServerModelEntry>{};
  }
  // The expected layout uses two-space indentation and a fixed key order; ui_management is
  // appended after models only when ui is true.
  std::string file_text(std::string_view backend, std::string_view models, bool ui) const {
    return fmt::format(R"({{
  "host": "127.0.0.1",
  "port": 4567,
  "backend": "{}",
  "device": -1,
  "threads": 6,
  "lazy_load": true,
  "max_loaded_models": 2,
  "idle_unload_ms": 5,
  "min_free_memory_mb": 6,
  "busy_timeout_ms": 7,
  "voice_dir": "{}",
  "models": {}{}
}})",
                       backend, paths().voices.string(), models,
                       ui ? ",\n  \"ui_management\": true" : "");
  }
  // model_specs must exist, or building the catalog fails (see the first case of
  // FailuresLeaveNoPath). Each package is a folder under models/imported holding one file.
  void import_packages(const std::vector<std::string>& names) {
    fs::create_directories(paths().engine / "model_specs");
    for (const std::string& name : names) write(paths().models / "imported" / name / "w.bin", "x");
  }

  TempDir dir;
  EngineRuntime engine;
  AppConfig config;
};

TEST_F(RuntimeConfigTest, NoReadyPackageWritesUiManagementLast) {
  fs::create_directories(paths().engine / "model_specs");
  testing::internal::CaptureStderr();
  const std::string text = render();
  const std::string log = testing::internal::GetCapturedStderr();
  // With no ready package, models is [] and ui_management is added; the default config with no
  // template on disk renders cuda.
  EXPECT_EQ(text, file_text("cuda", "[]", true));
  EXPECT_NE(log.find("已渲染服务配置：" + target().string()), std::string::npos) << log;
}

TEST_F(RuntimeConfigTest, ImportedPackagesSortedByIdWithoutUiManagement) {
  import_packages({"x"});
  // An imported package renders with family "imported", task "tts", mode "offline", and its folder
  // as the path.
  EXPECT_EQ(render(), file_text("cuda",
                                fmt::format(R"([
    {{
      "id": "x",
      "family": "imported",
      "path": "{}",
      "task": "tts",
      "mode": "offline"
    }}
  ])",
                                            (paths().models / "imported" / "x").string()),
                                false));

  // x is removed so that only the three new packages are rendered next.
  fs::remove_all(paths().models / "imported" / "x");
  import_packages({"b", "a10", "a2"});
  std::vector<std::string> ids;
  for (const ServerModelEntry& e : rendered_models()) ids.push_back(e.id);
  // Ids are sorted as plain strings, so "a10" comes before "a2".
  EXPECT_EQ(ids, (std::vector<std::string>{"a10", "a2", "b"}));
}

// Shipped manifests set each entry's id, task ("tts" or "vdes"), mode, and request options (only
// voxcpm2 has them here). The expected list is in id order.
TEST_F(RuntimeConfigTest, ShippedFamiliesGiveTaskModeAndRequestOptions) {
  auto manifests = fakes::shipped_manifests();
  ASSERT_TRUE(manifests.has_value());
  fakes::EngineFolderOptions options;
  options.out = paths().engine;
  ASSERT_TRUE(fakes::build_engine_folder(options, *manifests));
  ASSERT_TRUE(fakes::install_placeholder_packages(
      paths().models,
      {"voxcpm2_2b_bf16", "qwen3_tts_1_7b_voicedesign_q8_0", "qwen3_tts_1_7b_customvoice_q8_0"},
      *manifests));
  const auto folder = [&](std::string_view family, std::string_view id) {
    return (paths().models / family / id).string();
  };
  const std::vector<ServerModelEntry> expected = {
      {"qwen3-tts-1_7b-customvoice-q8", "qwen3_tts",
       folder("qwen3_tts", "qwen3_tts_1_7b_customvoice_q8_0"), "tts", "offline", std::nullopt,
       std::nullopt, std::nullopt},
      {"qwen3-tts-1_7b-voicedesign-q8", "qwen3_tts",
       folder("qwen3_tts", "qwen3_tts_1_7b_voicedesign_q8_0"), "vdes", "offline", std::nullopt,
       std::nullopt, std::nullopt},
      {"voxcpm2-16", "voxcpm2", folder("voxcpm2", "voxcpm2_2b_bf16"), "tts", "streaming",
       json::Value::parse(R"({"retry_badcase":false})"), std::nullopt, std::nullopt},
  };
  EXPECT_EQ(rendered_models(), expected);
}

// Auto uses the template's backend when the template is complete and valid. A template without
// models, with port 70000 or with trailing text falls back to cuda, as does no template at all. A
// template backend of "auto" or "" gives cpu, and the array form is accepted. An explicit backend
// such as Hip or Cpu overrides the template.
TEST_F(RuntimeConfigTest, BackendRule) {
  struct Case {
    Backend backend;
    std::string disk;  // empty: no disk template
    std::string expected;
  };
  const Case cases[] = {
      {Backend::Auto, "", "cuda"},
      {Backend::Auto, disk_template("vulkan"), "vulkan"},
      {Backend::Auto, disk_template("vulkan", "0", false), "cuda"},
      {Backend::Auto, disk_template("vulkan", "70000"), "cuda"},
      {Backend::Auto, disk_template("auto"), "cpu"},
      {Backend::Auto, disk_template(""), "cpu"},
      {Backend::Auto, disk_template("vulkan") + " x", "cuda"},
      {Backend::Auto, R"(["127.0.0.1",0,"metal",0,0,true,1,1,1,1,"",[]])", "metal"},
      {Backend::Hip, disk_template("vulkan"), "hip"},
      {Backend::Cpu, "", "cpu"},
  };
  fs::create_directories(paths().engine / "model_specs");
  for (const Case& c : cases) {
    // Cleared first so that a template from the previous case can't leak into this one.
    fs::remove(paths().engines / "server.template.json");
    if (!c.disk.empty()) write(paths().engines / "server.template.json", c.disk);
    config.backend = c.backend;
    EXPECT_EQ(render(), file_text(c.expected, "[]", true)) << c.disk;
  }
}

TEST_F(RuntimeConfigTest, FailuresLeaveNoPath) {
  // No model_specs folder yet, so the catalog fails; the error is that catalog message wrapped as
  // a config error.
  auto failed = render_server_runtime_config(engine, config, paths().models, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            AppError::config("渲染推理服务配置失败：" +
                             build_model_catalog(dir.path(), paths().models).error().message()));

  fs::create_directories(paths().engine / "model_specs");
  // A malformed registry manifest fails the render as a Config error.
  write(paths().engines / "registry" / "bad.json", "{");
  failed = render_server_runtime_config(engine, config, paths().models, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Config);
  EXPECT_TRUE(failed.error().payload().starts_with(
      "渲染推理服务配置失败：配置文件读写失败：解析族清单失败"))
      << failed.error().payload();

  fs::remove_all(paths().engines);
  // A file sitting where the cache folder should be makes the write fail with an Io error, and the
  // runtime path stays unset.
  write(paths().cache, "a file");
  failed = render_server_runtime_config(engine, config, paths().models, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(engine.runtime_config_path, std::nullopt);
}

TEST(ThreadCountTest, ConfiguredThenPhysicalThenLogicalThenFour) {
  struct Case {
    std::uint32_t configured, physical, logical, expected;
  };
  // A nonzero configured value wins, then the physical count, then the logical count, then 4:
  // {0,0,0} gives 4 and {5,0,0} gives 5.
  const Case cases[] = {{0, 8, 16, 8}, {3, 8, 16, 3}, {0, 0, 16, 16}, {0, 0, 0, 4}, {5, 0, 0, 5}};
  for (const Case& c : cases)
    EXPECT_EQ(default_thread_count(c.configured, c.physical, c.logical), c.expected)
        << c.configured << " " << c.physical << " " << c.logical;
  // The one-argument form reads the real machine, so only a lower bound of 1 can be checked.
  EXPECT_GE(default_thread_count(0), 1u);
  EXPECT_EQ(default_thread_count(7), 7u);
}

// Only cpuN folders with readable, numeric ids count. (0,0) from cpu0 and cpu1, (0,1) and (1,0)
// give 3 distinct pairs. cpufreq, cpu4 with package "x" and the empty cpu5 add nothing, and a
// missing root gives 0.
TEST(ThreadCountTest, PhysicalCoresAreDistinctPackageCorePairs) {
  TempDir dir;
  const auto cpu = [&](std::string_view name, std::string_view package, std::string_view core) {
    write(dir.path() / name / "topology" / "physical_package_id", std::string(package) + "\n");
    write(dir.path() / name / "topology" / "core_id", std::string(core) + "\n");
  };
  cpu("cpu0", "0", "0");
  cpu("cpu1", "0", "0");
  cpu("cpu2", "0", "1");
  cpu("cpu3", "1", "0");
  cpu("cpufreq", "9", "9");
  cpu("cpu4", "x", "2");
  fs::create_directories(dir.path() / "cpu5");
  EXPECT_EQ(platform::physical_core_count(dir.path()), 3u);
  EXPECT_EQ(platform::physical_core_count(dir.path() / "absent"), 0u);
}

TEST(StripVerbatimPrefixTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\C:\data\models)", "C:/data/models"},
      {R"(\\?\D:\models\qwen3)", "D:/models/qwen3"},
      {"/home/u/models", "/home/u/models"},
      {R"(a\b\\?\c)", "a/b//?/c"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(fs::path(in)), out) << in;
}

}  // namespace
}  // namespace vantrel
