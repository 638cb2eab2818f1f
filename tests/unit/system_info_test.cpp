// The environment check's issues, the paths object and the file-manager call.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "engine/install_service.hpp"
#include "engine/system_info.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Each file is created in a fresh engine folder with content {}; codes lists the expected issue
// codes in order, and first_detail, when set, is the expected detail of the first issue.
struct IssueCase {
  std::string name;
  std::vector<std::string> files;
  Backend backend;
  bool bootstrap;
  std::vector<std::string> codes;
  std::optional<std::string> first_detail;
};

TEST(EnvIssues, Table) {
  const std::vector<std::string> cpu{"audiocpp_server.exe", "ggml.dll", "ggml-base.dll",
                                     "ggml-cpu-x64.dll", "version.json"};
  // A running bootstrap hides every issue in an empty folder. A server executable alone, with
  // Auto, reports kernel_none before upstream_missing. CUDA wanted over CPU files gives
  // kernel_missing naming the CUDA choice. Without a server executable, no kernel issue appears at
  // all.
  const IssueCase cases[] = {
      {"fresh, bootstrap running", {}, Backend::Auto, true, {}, std::nullopt},
      {"no version file", {}, Backend::Auto, false, {"upstream_missing"}, std::nullopt},
      {"server, no kernel, auto",
       {"audiocpp_server.exe"},
       Backend::Auto,
       false,
       {"kernel_none", "upstream_missing"},
       std::nullopt},
      {"cuda wanted, cpu installed",
       cpu,
       Backend::Cuda,
       false,
       {"kernel_missing"},
       "NVIDIA GPU（CUDA）"},
      {"cpu wanted and installed", cpu, Backend::Cpu, false, {}, std::nullopt},
      {"no server, cuda wanted",
       {"ggml.dll", "version.json"},
       Backend::Cuda,
       false,
       {},
       std::nullopt},
  };
  for (const IssueCase& c : cases) {
    TempDir dir;
    // A version.json holding just {} is enough to keep upstream_missing away, as the last two
    // cases show.
    for (const std::string& f : c.files) ASSERT_TRUE(platform::write_file(dir.path() / f, "{}"));
    const auto issues = env_issues(dir.path(), c.backend, c.bootstrap);
    std::vector<std::string> codes;
    for (const EnvIssue& i : issues) codes.push_back(i.code);
    EXPECT_EQ(codes, c.codes) << c.name;
    if (c.first_detail) {
      EXPECT_EQ(issues.at(0).detail, c.first_detail) << c.name;
    }
    // upstream_missing is the only warning and its detail ends with the version file's path; every
    // other code is an error.
    for (const EnvIssue& i : issues)
      if (i.code == "upstream_missing") {
        EXPECT_EQ(i.level, "warning");
        EXPECT_TRUE(i.detail && i.detail->ends_with("version.json")) << c.name;
      } else {
        EXPECT_EQ(i.level, "error");
      }
  }
}

// The paths object serialises to a ten-member JSON object with models under the root, and a single
// path holding a byte that is not valid UTF-8 makes the whole call fail.
TEST(SystemInfo, AppPathsRefuseInvalidUtf8) {
  AppPaths paths = app_paths_for_root("/data/语音");
  auto text = app_paths_json(paths);
  ASSERT_TRUE(text);
  const auto value = json::parse_value(*text);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["models"], "/data/语音/models");
  EXPECT_EQ(value->size(), 10u);

  paths.logs = fs::path("/data/\xff/logs");
  auto bad = app_paths_json(paths);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), AppError::json("path contains invalid UTF-8 characters"));
}

TEST(SystemInfo, OpenInExplorerShowsTheFolderAsOneArgument) {
  TempDir dir;
  fakes::FakeEnvironment fake;
  const fs::path log = dir.path() / "fm.log";
  const fs::path folder = dir.path() / "with space";
  fs::create_directories(folder);
  ASSERT_TRUE(platform::write_file(folder / "a.wav", "x"));

  // With no xdg-open known to the fake environment, the call fails as an incomplete runtime rather
  // than spawning anything.
  auto missing_program = open_in_explorer(fake.env, folder.string(), log);
  ASSERT_FALSE(missing_program);
  EXPECT_EQ(missing_program.error().kind(), ErrorKind::RuntimeIncomplete);

  fake.programs.add("xdg-open", "/usr/bin/xdg-open");
  // Surrounding blanks and the newline are trimmed, and a path to a file opens the folder that
  // holds it.
  ASSERT_TRUE(open_in_explorer(fake.env, "  " + (folder / "a.wav").string() + "\n", log));
  ASSERT_TRUE(open_in_explorer(fake.env, folder.string(), log));
  const auto spawned = fake.processes.spawned();
  ASSERT_EQ(spawned.size(), 2u);
  for (const auto& s : spawned) {
    EXPECT_EQ(s.spec.program, "/usr/bin/xdg-open");
    // The folder name contains a space yet arrives as a single argument, in both calls.
    EXPECT_EQ(s.spec.args, std::vector<std::string>{folder.string()});
  }

  // A blank path is a bad request; a missing one names the trimmed path in its message, without
  // the leading space of the input.
  EXPECT_EQ(open_in_explorer(fake.env, "   ", log).error(),
            AppError(ErrorKind::BadRequest, "路径为空"));
  const std::string nowhere = (dir.path() / "nowhere").string();
  EXPECT_EQ(open_in_explorer(fake.env, " " + nowhere, log).error(),
            AppError(ErrorKind::BadRequest, "路径不存在：" + nowhere));
}

TEST(SystemInfo, DevicesAndGpusFromTheProbe) {
  TempDir root;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state(app_paths_for_root(root.path()), fake.env, events);

  // No device tool: no availability keys, no devices.
  auto kernels = engine_kernels(state.engine, state.env);
  for (const KernelSpec& k : kernels) EXPECT_FALSE(k.availableOnDevice) << k.kind;

  fs::create_directories(state.paths.engine);
  ASSERT_TRUE(platform::write_file(state.paths.engine / "audiocpp_cli.exe", ""));
  // The fake CLI answers the device probe with one CPU line and two CUDA lines giving VRAM in MiB.
  fake.processes.on_capture([](const ProcessSpec&) -> Result<CaptureResult> {
    CaptureResult r;
    r.exit.code = 0;
    r.output =
        "cpu:0 Test CPU [x64]\n"
        "cuda:0 \"GPU A\" VRAM: 8192 MiB\n"
        "cuda:1 \"GPU B\" VRAM: 4096 MiB\n";
    return r;
  });
  const auto report =
      json::parse_value(system_env_check(fake.env, state.paths, state.config_path.path));
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["devices"].size(), 3u);
  // The CPU line carries no VRAM, so its totalMemoryMb is 0, and the brackets after its name are
  // not part of the name.
  EXPECT_EQ((*report)["devices"][0],
            json::Value::parse(R"({"index":0,"name":"Test CPU","totalMemoryMb":0})"));
  // Only the CUDA devices appear under gpus, each tagged with its backend and with the quotes
  // removed from its name.
  EXPECT_EQ((*report)["gpus"],
            json::Value::parse(R"([{"backend":"cuda","name":"GPU A","totalMemoryMb":8192},)"
                               R"({"backend":"cuda","name":"GPU B","totalMemoryMb":4096}])"));
  // No version.json was written, so the upstream version is empty and its backend list has no
  // entries.
  EXPECT_EQ((*report)["upstream"], json::Value::parse(R"({"audioCppVersion":"","backend":[]})"));
  EXPECT_FALSE((*report)["families"].empty());
  EXPECT_EQ((*report)["issues"].size(), 1u);

  // Once the CLI exists and the probe answers, the first two kernels report true while the third
  // carries no value at all, not false.
  kernels = engine_kernels(state.engine, state.env);
  EXPECT_EQ(kernels[0].availableOnDevice, true);
  EXPECT_EQ(kernels[1].availableOnDevice, true);
  EXPECT_EQ(kernels[2].availableOnDevice, std::nullopt);
}

}  // namespace
}  // namespace vantrel
