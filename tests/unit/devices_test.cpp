/*
 * Checks how the output of the engine's device-listing tool becomes per-backend device lists, how
 * VRAM sizes and backend kinds are read from text, and how the result is written as JSON. The
 * parse tests give raw text to parse_list_devices_output and compare the result with
 * BackendDevices values built by backend(). The probe tests point the fake environment at a
 * temporary engine folder. install_tool must run first, because a probe whose tool file is absent
 * starts nothing. answer must then script the fake's captured process before each probe.
 */
#include "engine/devices.hpp"

#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/engine_service.hpp"
#include "engine/server_process.hpp"
#include "engine/unix_time.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using Backends = std::vector<BackendDevices>;

// Builds the entry that every successful parse here produces: available, with no reason. Each
// DeviceInfo is written as {name, total MiB, index}, which matches the index, name and
// totalMemoryMb fields in JSONForms.
BackendDevices backend(std::string kind, std::vector<DeviceInfo> devices) {
  return {std::move(kind), std::move(devices), std::nullopt, true};
}

TEST(DevicesTest, ParsesListingLines) {
  struct Case {
    std::string text;
    Backends expected;
  };
  // The quotes around a name are dropped, as are a trailing "[arch]" and a CR. Kinds are
  // lower-cased and unknown kinds such as opencl are skipped. A "Device N: … VRAM" line that
  // follows a header gives its size to the listing line with the same kind and index. Lines with
  // no colon, a bad or overflowing index or no name are ignored, and so are comment and empty
  // lines. "+1" counts as index 1. Backends keep the order they first appear in, and so do their
  // devices. When quotes enclose a name, it wins over the text around it, and the non-ASCII bytes
  // after the index act as a separator.
  const Case cases[] = {
      {"Available devices:\n  cuda:0  \"NVIDIA GeForce RTX 4090\"  VRAM: 24564 MiB\n",
       {backend("cuda", {{"NVIDIA GeForce RTX 4090", 24564, 0}})}},
      {"  cpu:0  Intel(R) Core(TM) i9-13900K   [x86_64]\r\n",
       {backend("cpu", {{"Intel(R) Core(TM) i9-13900K", 0, 0}})}},
      {"ggml_cpu_init: ready\nDevice 0: host, VRAM: 64000 MiB\ncpu:0 Intel(R) Core(TM) [x86_64]",
       {backend("cpu", {{"Intel(R) Core(TM)", 64000, 0}})}},
      {"CUDA:0 \"A\" (100 MiB)\nopencl:0 \"B\" (5 MiB)\n", {backend("cuda", {{"A", 100, 0}})}},
      {"ggml_cuda_init: found 1 CUDA devices:\n  Device 0: NVIDIA A, compute 8.9, VRAM: 8191 MiB\n"
       "cuda:0 NVIDIA A\n",
       {backend("cuda", {{"NVIDIA A", 8191, 0}})}},
      {"cuda0 \"A\"\ncuda:x \"B\"\ncuda:0\n# cuda:1 \"C\"\n\ncuda: \"D\"\ncuda:99999999999 \"E\"\n",
       {}},
      {"cuda:0 \"A\" (1 MiB)\nvulkan:0 \"B\" (2 MiB)\ncuda:+1 \"C\" (3 MiB)\n",
       {backend("cuda", {{"A", 1, 0}, {"C", 3, 1}}), backend("vulkan", {{"B", 2, 0}})}},
      // A detail line before any header has no backend; one of another backend does not count.
      {"Device 1: x VRAM: 7 MiB\nggml_vulkan_init: found\nDevice 0: y VRAM: 9 MiB\n"
       "Device 1: z VRAM: 11 MiB\ncuda:1 \"A\"\ncuda:0 \"B\"\nvulkan:1 \"C\"\n",
       {backend("cuda", {{"A", 7, 1}, {"B", 0, 0}}), backend("vulkan", {{"C", 11, 1}})}},
      // Header forms: the kind is the piece after the last "_" of the middle, lower-cased.
      {"ggml_backend_HIP_init: x\nDevice 0: VRAM: 5\nggml_init: y\nDevice 1: VRAM: 6\n"
       "hip:0 a\nhip:1 b\n",
       {backend("hip", {{"a", 5, 0}, {"b", 6, 1}})}},
      {"metal:0 \"only one quote\n", {backend("metal", {{"\"only one quote", 0, 0}})}},
      {"metal:0\t \xe3\x80\x80 Apple M2 \"x\" [arm]", {backend("metal", {{"x", 0, 0}})}},
      {"metal:0\xe3\x80\x80"
       "Apple M2 [arm]",
       {backend("metal", {{"Apple M2", 0, 0}})}},
  };
  // The index is streamed so that a failure names the case.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(parse_list_devices_output(cases[i].text), cases[i].expected) << "case " << i;
}

TEST(DevicesTest, VramAndKindTexts) {
  // The first number after "VRAM:", or else the first bracket that opens with a number, is rounded
  // to the nearest whole value. 8191.5 gives 8192. The unit is not converted, so 12.6 GiB gives
  // 13. Negatives and underflow give 0, and huge values clamp to the uint64 maximum. Hex, a
  // missing number or a non-number give nullopt.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"NVIDIA (12.6 GiB)", 13},
      {"x VRAM: 8191.5 MiB", 8192},
      {"x VRAM: many MiB", std::nullopt},
      {"x VRAM: 10 (20 MiB)", 10},
      {"(a) (30, free)", 30},
      {"(40))", 40},
      {"no size", std::nullopt},
      {"VRAM:", std::nullopt},
      {"VRAM: -5", 0},
      {"VRAM: +2.5", 3},
      {"VRAM: 1e30", std::numeric_limits<std::uint64_t>::max()},
      {"VRAM: 1e400", std::numeric_limits<std::uint64_t>::max()},
      {"VRAM: 1e-400", 0},
      {"VRAM: 0x10", std::nullopt},
  };
  for (const auto& [text, mb] : cases) EXPECT_EQ(parse_vram_mb(text), mb) << text;

  // The kind is matched case-sensitively against a fixed list, and its position is returned: cpu
  // is 0 and hip is 4. An upper-case or unlisted name gives nullopt.
  EXPECT_EQ(parse_backend_kind("cpu"), 0u);
  EXPECT_EQ(parse_backend_kind("hip"), 4u);
  EXPECT_EQ(parse_backend_kind("CUDA"), std::nullopt);
  EXPECT_EQ(parse_backend_kind("opencl"), std::nullopt);
}

TEST(DevicesTest, JsonForms) {
  Backends backends = {backend("cuda", {{"A", 8191, 0}}), backend("cpu", {})};
  backends[1].available = false;
  backends[1].reason = "r";
  EXPECT_EQ(
      json::to_text(backends),
      R"([{"kind":"cuda","available":true,"devices":[{"index":0,"name":"A",)"
      R"("totalMemoryMb":8191}]},{"kind":"cpu","available":false,"reason":"r","devices":[]}])");
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  EXPECT_EQ(engine_devices_json_text(backends, at), R"({
  "backends": [
    {
      "available": true,
      "devices": [
        {
          "index": 0,
          "name": "A",
          "totalMemoryMb": 8191
        }
      ],
      "kind": "cuda"
    },
    {
      "available": false,
      "devices": [],
      "kind": "cpu",
      "reason": "r"
    }
  ],
  "updatedAt": "1700000000"
})");
  // Fractions of a second are cut off, and times before the epoch give "0".
  EXPECT_EQ(unix_seconds_string(at + std::chrono::milliseconds(999)), "1700000000");
  EXPECT_EQ(unix_seconds_string(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            "0");
}

// Each test gets its own temporary root, and its engine folder holds the tool path that the probe
// expects.
class DeviceProbeTest : public ::testing::Test {
 protected:
  fs::path engine() const { return dir.path() / "engine"; }
  fs::path tool() const { return engine() / "audiocpp_cli.exe"; }
  // The stub only has to exist, because the fake process runner never executes it.
  void install_tool() {
    fs::create_directories(engine());
    ASSERT_TRUE(platform::write_file(tool(), "#!/bin/sh\n").has_value());
  }
  // Every scripted run exits with code 3, so the tests show that the exit code does not decide
  // success.
  void answer(std::string out, std::string err, bool timed_out = false) {
    fake.processes.on_capture([=](const ProcessSpec&) -> Result<CaptureResult> {
      return CaptureResult{ProcessExit{3, std::nullopt}, out, err, false, timed_out};
    });
  }

  TempDir dir;
  fakes::FakeEnvironment fake;
};

// If the tool file is absent, the probe fails as RuntimeIncomplete with the path in the message.
// No process is started and devices.json is not written.
TEST_F(DeviceProbeTest, MissingToolIsNotRun) {
  auto probed = probe_devices_blocking(fake.env, tool(), engine());
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(),
            AppError(ErrorKind::RuntimeIncomplete,
                     "找不到设备探测程序：" + tool().string() + "（请先归位引擎资源）"));
  EXPECT_FALSE(write_engine_devices_json(fake.env, engine()));
  EXPECT_TRUE(fake.processes.captured().empty());
  EXPECT_FALSE(fs::exists(engine() / "devices.json"));
}

// A failure to start is wrapped together with the I/O error's payload into a RuntimeIncomplete
// error.
TEST_F(DeviceProbeTest, StartFailureAndTimeOutAreErrors) {
  install_tool();
  fake.processes.on_capture([](const ProcessSpec&) -> Result<CaptureResult> {
    return std::unexpected(AppError::io(ENOEXEC));
  });
  auto probed = probe_devices_blocking(fake.env, tool(), engine());
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), AppError(ErrorKind::RuntimeIncomplete,
                                     "执行设备探测失败：" + AppError::io(ENOEXEC).payload()));
  EXPECT_FALSE(write_engine_devices_json(fake.env, engine()));

  // A time-out is an error even when the output could be parsed.
  answer("cpu:0 \"A\"\n", "", true);
  probed = probe_devices_blocking(fake.env, tool(), engine());
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(),
            AppError(ErrorKind::RuntimeIncomplete, "执行设备探测失败：15 秒内未结束，已终止"));
}

// Standard output is parsed first, then standard error, with a line feed between them. That line
// feed ends the unterminated detail line, so cuda:0 on standard error gets 8191 MiB. The stray
// byte after the closing quote falls outside the name.
TEST_F(DeviceProbeTest, BothStreamsParsedWhateverTheExitCode) {
  install_tool();
  // The detail line reaches the listing only across the line feed put between the streams.
  answer("ggml_cuda_init: found\n  Device 0: A VRAM: 8191 MiB", "cuda:0 \"A\"\xff\n");
  auto probed = probe_devices_blocking(fake.env, tool(), engine());
  ASSERT_TRUE(probed.has_value()) << probed.error().debug();
  EXPECT_EQ(*probed, Backends{backend("cuda", {{"A", 8191, 0}})});

  const auto captured = fake.processes.captured();
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].spec.program, tool());
  // The tool is run with --list-devices in the engine folder, with a 15-second limit and 1 MiB of
  // captured output.
  EXPECT_EQ(captured[0].spec.args, std::vector<std::string>{"--list-devices"});
  EXPECT_EQ(captured[0].spec.working_dir, engine());
  EXPECT_EQ(captured[0].timeout, std::chrono::seconds(15));
  EXPECT_EQ(captured[0].max_bytes, 1024u * 1024u);

  // Empty output still produces a file, with an empty backends list, stamped with the fake clock's
  // seconds.
  fake.clock.set_unix_seconds(1234);
  answer("", "");
  ASSERT_TRUE(write_engine_devices_json(fake.env, engine()));
  EXPECT_EQ(platform::read_file(engine() / "devices.json"),
            "{\n  \"backends\": [],\n  \"updatedAt\": \"1234\"\n}");
}

// The state built from the temporary root finds its engine folder at root/engine, so the probe
// runs the tool that was installed there.
TEST_F(DeviceProbeTest, CommandProbesTheEngineFolderOfTheState) {
  install_tool();
  answer("vulkan:0 \"G\" (512 MiB)", "");
  fakes::RecordingEvents events;
  AppState state(app_paths_for_root(dir.path()), fake.env, events);
  auto probed = engine_backends(state.engine, state.env);
  ASSERT_TRUE(probed.has_value()) << probed.error().debug();
  EXPECT_EQ(*probed, Backends{backend("vulkan", {{"G", 512, 0}})});
  ASSERT_EQ(fake.processes.captured().size(), 1u);
  EXPECT_EQ(fake.processes.captured()[0].spec.program, tool());
}

// The engine's folders are fixed for the run: the commands that read only them answer while
// another task holds the engine lock (one that took the lock here would never return).
TEST_F(DeviceProbeTest, CommandsOnTheEngineFoldersAnswerWhileTheEngineIsLocked) {
  install_tool();
  answer("vulkan:0 \"G\" (512 MiB)", "");
  fakes::RecordingEvents events;
  AppState state(app_paths_for_root(dir.path()), fake.env, events);
  // The lock stays held through every call below. If one of them waited for the lock, the test
  // would hang instead of failing.
  const auto held = EngineLock::lock(state.engine);
  EXPECT_TRUE(engine_backends(state.engine, state.env).has_value());
  // Only the stub tool is installed, so the engine is reported incomplete.
  EXPECT_FALSE(engine_is_complete(state.engine).complete);
  EXPECT_EQ(lock_engine_and_load_config(state.engine, state.config_path).models_dir,
            dir.path() / "models");
}

}  // namespace
}  // namespace vantrel
