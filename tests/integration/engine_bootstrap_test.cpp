// The engine bootstrap against the loopback fake release: end to end through the mirror setting,
// the single flight, and failures that the page must see as events.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/system_environment.hpp"
#include "engine/bootstrap.hpp"
#include "engine/completeness.hpp"
#include "platform/fs.hpp"
#include "platform/path_lookup.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_http.hpp"
#include "support/fake_release_server.hpp"
#include "support/temp_dir.hpp"

#ifndef VANTREL_STANDIN_CLI_EXE
// When the build supplies no CLI path, the fake release server is given an empty one.
#define VANTREL_STANDIN_CLI_EXE ""
#endif

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fakes::ServeKnobs;
using fakes::UrlForm;

// Unparsable text becomes a string value quoting the raw text, so a failed comparison shows the
// payload instead of an error.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value("<unparsable: " + std::string(text) + ">");
}

class BootstrapTest : public ::testing::Test {
 protected:
  // One fake release server serves the whole suite. It is stored in the static server_ before any
  // fixture is built, so the member initialisers below can read its origin.
  static void SetUpTestSuite() {
    auto started = fakes::FakeReleaseServer::start({.cli_exe = VANTREL_STANDIN_CLI_EXE});
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // The server is shared, so its knobs and raw listing are reset before each test. bsdtar is
  // registered with the fake lookup only when it is found on the real PATH.
  void SetUp() override {
    server_->reset_knobs();
    server_->set_raw_listing(std::nullopt);
    if (auto tar = platform::find_program("bsdtar")) programs.add("bsdtar", *tar);
  }

  // nvidia-smi answering with `listing` and exit code 0.
  void add_gpu_probe(std::string_view listing) {
    // The script prints listing with printf, so a literal backslash-n in the argument becomes a
    // newline in the output. Owner permissions make the script executable.
    const fs::path script = root.path() / "bin" / "nvidia-smi";
    fs::create_directories(script.parent_path());
    ASSERT_TRUE(platform::write_file(script, fmt::format("#!/bin/sh\nprintf '{}'\n", listing)));
    fs::permissions(script, fs::perms::owner_all);
    programs.add("nvidia-smi", script);
  }

  // Runs the real bootstrap with this fixture's environment, the current recorder and the
  // temporary app paths. A nullopt mirror is the case the tests pair with the Direct URL knobs.
  Result<BootstrapReport> bootstrap(std::optional<std::string> mirror) {
    return bootstrap_engine(env, *events, paths, mirror);
  }
  // Later events go to a fresh recorder.
  void fresh_events() { events = std::make_unique<fakes::RecordingEvents>(); }

  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : events->events()) {
      EXPECT_EQ(e.name, "engine://bootstrap");
      out.push_back(parse(e.payload_json)["phase"].get<std::string>());
    }
    return out;
  }
  json::Value last_payload() { return parse(events->events().back().payload_json); }

  static inline std::unique_ptr<fakes::FakeReleaseServer> server_;
  TempDir root;
  AppPaths paths = app_paths_for_root(root.path());
  // Every outside address points at the server's direct origin. Fixture members are built after
  // SetUpTestSuite, so server_ is already set here.
  SystemEnvironment system{OutsideAddresses::all_at(server_->direct_origin())};
  fakes::FakeProgramLookup programs;
  // Clock, processes, http and addresses come from the system environment, but program lookup is
  // the fake. Only programs added in SetUp or add_gpu_probe can be found.
  Environment env{system.environment().clock, system.environment().processes,
                  system.environment().http, programs, system.environment().addresses};
  std::unique_ptr<fakes::RecordingEvents> events = std::make_unique<fakes::RecordingEvents>();
};

TEST_F(BootstrapTest, InstallsTheEngineThroughTheMirrorWithEventsInOrder) {
  // One listed NVIDIA GPU makes the bootstrap fetch the cudart asset after the engine archive.
  add_gpu_probe("  GPU 0: NVIDIA Test (UUID: GPU-1)\\n");
  auto report = bootstrap(server_->mirror_origin());
  ASSERT_TRUE(report) << report.error().message();

  EXPECT_TRUE(check_engine_completeness(paths.engine).complete);
  EXPECT_EQ(report->assets,
            (std::vector<std::string>{server_->asset("cuda").name, server_->asset("cudart").name}));
  EXPECT_EQ(report->bytes, server_->asset("cuda").size + server_->asset("cudart").size);
  EXPECT_EQ(report->generated, (std::vector<std::string>{"version.json", "devices.json"}));
  // Passing the mirror origin sends every request through the server's mirror URL form.
  for (const auto& seen : server_->requests()) EXPECT_EQ(seen.form, UrlForm::Mirror);

  std::vector<std::string> order;
  // Consecutive repeats are collapsed, so a phase reported many times counts once. The two
  // download and extract pairs come from the two assets.
  for (const std::string& phase : phases())
    if (order.empty() || order.back() != phase) order.push_back(phase);
  EXPECT_EQ(order, (std::vector<std::string>{"resolving", "downloading", "extracting",
                                             "downloading", "extracting", "verifying", "done"}));
  // The second event carries the message about the GPU finding.
  EXPECT_EQ(parse(events->events()[1].payload_json)["message"],
            "已检测到 NVIDIA GPU，将一并下载 cudart 运行时");
  EXPECT_EQ(last_payload()["message"], "引擎资源已就绪");
  EXPECT_EQ(last_payload()["kind"], "engine");

  // The archive's one top folder lands directly in the engine folder, companion files beside it.
  EXPECT_TRUE(fs::is_regular_file(paths.engine / "audiocpp_server.exe"));
  EXPECT_FALSE(fs::exists(paths.engine / server_->asset("cuda").top_folder));
  for (const std::string& lib : server_->asset("cudart").files)
    EXPECT_TRUE(fs::is_regular_file(paths.engine / lib)) << lib;

  const json::Value version = parse(platform::read_file(paths.engine / "version.json").value());
  EXPECT_EQ(version["audioCppVersion"], "v0.8.2");
  EXPECT_EQ(version["backend"], json::Value::parse(R"(["cpu","cuda"])"));
  EXPECT_EQ(version["buildDate"], "");
  EXPECT_EQ(version["modelSet"], "custom");
  EXPECT_TRUE(version["gitSha"].is_null());
  EXPECT_TRUE(version["syncedAt"].is_string());
  EXPECT_TRUE(fs::is_regular_file(paths.engine / "devices.json"));

  // Already complete: nothing happens.
  fresh_events();
  // On an already complete engine, the report is complete with zero bytes and no assets, and no
  // events are emitted.
  auto again = bootstrap(server_->mirror_origin());
  ASSERT_TRUE(again);
  EXPECT_EQ(json::to_text(*again), R"({"complete":true,"bytes":0,"assets":[],"generated":[]})");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(BootstrapTest, WithoutAGpuOnlyTheEngineArchiveComes) {
  auto report = bootstrap(std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->assets, std::vector<std::string>{server_->asset("cuda").name});
  EXPECT_EQ(parse(events->events()[1].payload_json)["message"],
            "未检测到 NVIDIA GPU，跳过 cudart 运行时（引擎仍可用 CPU 后端）");
}

TEST_F(BootstrapTest, ASecondRunWhileOneIsActiveIsRefused) {
  // Direct asset downloads arrive in 16 KiB chunks every 2 ms, which keeps the first run active
  // while the second call is made.
  server_->set_asset_knobs(UrlForm::Direct, ServeKnobs{.chunk_delay = std::chrono::milliseconds(2),
                                                       .chunk_bytes = 16 * 1024});
  // Pre-filled with an error, so a runner that never assigns leaves the test failing.
  Result<BootstrapReport> first = std::unexpected(AppError::http("not run"));
  std::thread runner([&] { first = bootstrap(std::nullopt); });
  while (!bootstrap_running()) std::this_thread::yield();
  fakes::RecordingEvents second_events;
  // The refused call gets its own recorder, which proves a refusal emits no events at all.
  auto second = bootstrap_engine(env, second_events, paths, std::nullopt);
  runner.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), AppError(ErrorKind::RuntimeIncomplete, "引擎下载已在进行中，请稍候"));
  EXPECT_TRUE(second_events.events().empty());
  ASSERT_TRUE(first) << first.error().message();
  // The running flag is cleared once the first run finishes.
  EXPECT_FALSE(bootstrap_running());
}

TEST_F(BootstrapTest, EveryFailureAfterTheStartIsAnEvent) {
  // Aiming the release API at the closed loopback port makes resolving fail. The failed event then
  // carries the same message as the returned error, and the running flag is cleared on failure
  // too.
  env.addresses.github_api = std::string(kClosedLoopback);
  auto unreachable = bootstrap(std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(phases(), (std::vector<std::string>{"resolving", "failed"}));
  EXPECT_EQ(last_payload()["message"], unreachable.error().message());
  EXPECT_FALSE(bootstrap_running());

  fresh_events();
  env.addresses.github_api = server_->direct_origin();
  // A 404 on direct asset downloads makes the run fail after resolving has succeeded.
  server_->set_asset_knobs(UrlForm::Direct, ServeKnobs{.status = 404});
  auto missing = bootstrap(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(phases().back(), "failed");
  EXPECT_EQ(last_payload()["message"], missing.error().message());
}

// A release whose engine archive has no tools/ folder, served by its own listener.
TEST_F(BootstrapTest, AnArchiveWithoutToolsLeavesTheEngineIncomplete) {
  // Builds an engine folder with the server, the CLI, the ggml libraries and a model spec, but
  // with no tools/ folder and no vcruntime DLLs. bsdtar then zips it.
  const fs::path stage = root.path() / "stage" / "engine";
  for (const char* file : {"audiocpp_server.exe", "audiocpp_cli.exe", "ggml.dll", "ggml-base.dll",
                           "ggml-cpu-x64.dll", "model_specs/a.json"}) {
    fs::create_directories((stage / file).parent_path());
    ASSERT_TRUE(platform::write_file(stage / file, "x"));
  }
  const fs::path archive = root.path() / "engine.zip";
  ASSERT_EQ(fakes::run_program({"bsdtar", "-c", "-f", archive.string(), "--format", "zip", "-C",
                                stage.string(), "."})
                .exit_code,
            0);
  // Shared so the handler can serve the same bytes on every request.
  auto bytes = std::make_shared<const std::string>(platform::read_file(archive).value());

  fakes::LoopbackListener listener;
  std::string listing;
  // Paths ending in .zip get the archive, and all others get the listing. The handler captures
  // listing by reference, so it can be filled in after start, once the listener's origin is known.
  ASSERT_TRUE(listener.start([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with(".zip"))
      return fakes::serve_body(res, bytes, "application/zip", {}, "", listener.stopping());
    res.set_content(listing, "application/json");
  }));
  const std::string name = "e-bin-windows-x64-cuda12.4.zip";
  // The listing holds this single asset, sized to the zip, so it is the only archive the bootstrap
  // can pick.
  listing =
      fmt::format(R"({{"assets":[{{"name":"{}","browser_download_url":"{}/{}","size":{}}}]}})",
                  name, listener.origin(), name, bytes->size());
  env.addresses.github_api = listener.origin();

  auto report = bootstrap(std::nullopt);
  ASSERT_FALSE(report);
  // The completeness check names both missing parts in one payload.
  EXPECT_EQ(report.error().payload(),
            "引擎资源仍不完整：MSVC 运行时（vcruntime140*.dll）、tools/ 工具目录");
  const std::vector<std::string> seen = phases();
  EXPECT_EQ(seen.back(), "failed");
  // Exactly one failed event is emitted, even though extraction itself succeeded.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 1);
  EXPECT_EQ(last_payload()["message"], report.error().payload());
  EXPECT_TRUE(fs::is_regular_file(paths.engine / "audiocpp_server.exe")) << "copied files stay";
  listener.stop();
}

}  // namespace
}  // namespace vantrel
