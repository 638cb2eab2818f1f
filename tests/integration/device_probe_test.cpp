#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/system_environment.hpp"
#include "engine/devices.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The stand-in tool, run by the real process runner, as the engine's device probe sees it.
TEST(DeviceProbe, StandInToolListingAndToldOutput) {
  TempDir dir;
  const fs::path engine = dir.path() / "engine";
  fs::create_directories(engine);
  fs::copy_file(VANTREL_STANDIN_CLI_EXE, engine / "audiocpp_cli.exe");
  SystemEnvironment system(OutsideAddresses::all_at(kClosedLoopback));
  Environment& env = system.environment();

  ASSERT_TRUE(write_engine_devices_json(env, engine));
  const auto written = nlohmann::json::parse(platform::read_file(engine / "devices.json").value());
  // With the default listing, only the cpu backend is written, holding one device with a non-zero
  // memory size.
  ASSERT_EQ(written["backends"].size(), 1u) << written.dump();
  const auto& cpu = written["backends"][0];
  EXPECT_EQ(cpu["kind"], "cpu");
  EXPECT_EQ(cpu["devices"][0]["name"], "Stand-in CPU");
  EXPECT_GT(cpu["devices"][0]["totalMemoryMb"].get<std::uint64_t>(), 0u);

  // The told stdout mixes a log line, a VRAM line and a quoted cuda device, and stderr carries a
  // vulkan device. The expected result has one entry per backend, cuda before vulkan.
  const nlohmann::json behaviour = {
      {"listDevices",
       {{"stdout", "ggml_cuda_init: found\n  Device 0: G, VRAM: 8191 MiB\ncuda:0 \"G\"\n"},
        {"stderr", "vulkan:0 \"V\" (512 MiB)\n"},
        {"exitCode", 1}}}};
  ASSERT_TRUE(platform::write_file(engine / "standin-behaviour.json", behaviour.dump()));
  auto probed = probe_devices_blocking(env, engine / "audiocpp_cli.exe", engine);
  ASSERT_TRUE(probed.has_value()) << probed.error().debug();
  EXPECT_EQ(*probed,
            (std::vector<BackendDevices>{{"cuda", {{"G", 8191, 0}}, std::nullopt, true},
                                         {"vulkan", {{"V", 512, 0}}, std::nullopt, true}}));
}

}  // namespace
}  // namespace vantrel
