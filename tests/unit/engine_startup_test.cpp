// The engine's start-up steps: the kernel report on standard error and the background install.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "engine/bootstrap.hpp"
#include "engine/engine_operations.hpp"
#include "engine/engine_startup.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

// The next search starts one byte after each hit, so overlapping occurrences are counted too.
std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// With an empty root, startup reports that version information is missing once, reports each of
// the five kernel sets with its missing pieces, and starts the background install.
TEST(EngineStartup, NoEngineFolderReportsEverythingAndInstallsInTheBackground) {
  TempDir root;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state(app_paths_for_root(root.path()), fake.env, events);

  ::testing::internal::CaptureStderr();
  run_engine_startup_steps(state.engine, state.env, state.events, AppConfig{});
  // The background run fails at once: the fake HTTP client answers nothing.
  wait_for_startup_install();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(count(err, "[startup] 引擎版本信息不可用："), 1u) << err;
  EXPECT_EQ(count(err, " 未就绪，缺失："), 5u) << err;
  EXPECT_NE(err.find("[startup] 引擎内核 CPU 未就绪，缺失：ggml 动态库加载器、ggml 基础算子、CPU "
                     "微架构内核\n"),
            std::string::npos)
      << err;
  const auto seen = events.events();
  // The install emits exactly two events: a bootstrap event first and a failed phase last.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.front().name, "engine://bootstrap");
  EXPECT_NE(seen.back().payload_json.find(R"("phase":"failed")"), std::string::npos);
  EXPECT_FALSE(engine_snapshot(state.engine).upstream);
}

// The engine folder is built from the shipped manifests, so the version can be read and no install
// starts. Three kernel sets are still reported as not ready.
TEST(EngineStartup, ACompleteEngineIsReadAndNotInstalled) {
  TempDir root;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state(app_paths_for_root(root.path()), fake.env, events);
  auto manifests = fakes::shipped_manifests();
  ASSERT_TRUE(manifests);
  fakes::EngineFolderOptions folder;
  folder.out = state.paths.engine;
  ASSERT_TRUE(fakes::build_engine_folder(folder, *manifests));

  ::testing::internal::CaptureStderr();
  run_engine_startup_steps(state.engine, state.env, state.events, AppConfig{});
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(count(err, " 未就绪，缺失："), 3u) << err;
  EXPECT_EQ(count(err, "引擎版本信息不可用"), 0u) << err;
  EXPECT_NE(err.find("[startup] 引擎内核 Vulkan GPU 未就绪，缺失：Vulkan 内核\n"),
            std::string::npos);
  EXPECT_TRUE(engine_snapshot(state.engine).upstream);
  EXPECT_FALSE(bootstrap_running());
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace vantrel
