#pragma once

// The compute devices the engine can use, as its command-line tool lists them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"
#include "engine/engine_state.hpp"

namespace vantrel {

// The kernel kinds, by kind index.
inline constexpr std::string_view kBackendKinds[] = {"cpu", "cuda", "vulkan", "metal", "hip"};

struct DeviceInfo {
  std::string name;
  std::uint64_t totalMemoryMb = 0;  // 0 when the listing gives none
  std::int32_t index = 0;           // within its backend

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct BackendDevices {
  std::string kind;  // one of kBackendKinds
  std::vector<DeviceInfo> devices;
  std::optional<std::string> reason;  // why the backend is unavailable
  bool available = true;

  friend bool operator==(const BackendDevices&, const BackendDevices&) = default;
};

// The backends of the tool's output, in order of their first device line. Never fails.
std::vector<BackendDevices> parse_list_devices_output(std::string_view text);

// The kind index of exactly "cpu", "cuda", "vulkan", "metal" or "hip".
std::optional<std::size_t> parse_backend_kind(std::string_view text);

// The number after "VRAM:" (or else after the last "("), rounded to whole megabytes.
std::optional<std::uint64_t> parse_vram_mb(std::string_view text);

// How long the listing may take before the tool is killed, and how much of each output stream
// is kept.
inline constexpr std::chrono::milliseconds kDeviceProbeTimeout{15'000};
inline constexpr std::size_t kDeviceProbeMaxBytes = 1024 * 1024;

// Runs `tool --list-devices` in `engine_dir` and parses its output. Errors: RuntimeIncomplete
// when the tool is missing, cannot be started or does not end within the time-out.
Result<std::vector<BackendDevices>> probe_devices_blocking(Environment& env,
                                                           const std::filesystem::path& tool,
                                                           const std::filesystem::path& engine_dir);

// The graphics memory budget in MiB for `backend`: the largest device memory of its kind (of
// cuda, metal, vulkan and hip for auto; none for cpu) less 1 GiB, probed with
// <engine_dir>/audiocpp_cli.exe; 0 when the probe fails or the memory is below 1 GiB.
std::uint64_t device_budget_mb(Environment& env, const std::filesystem::path& engine_dir,
                               Backend backend);

// Probes with <engine_dir>/audiocpp_cli.exe and writes <engine_dir>/devices.json; false when
// the probe or the write failed.
bool write_engine_devices_json(Environment& env, const std::filesystem::path& engine_dir);

// The devices.json text: pretty, keys in ascending order.
std::string engine_devices_json_text(const std::vector<BackendDevices>& backends,
                                     std::chrono::system_clock::time_point now);

// The device probe of the installed engine; the engine lock is held only to read its folder.
Result<std::vector<BackendDevices>> engine_backends(Engine& engine, Environment& env);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<DeviceInfo> {
  using C = DeviceInfo;
  static constexpr std::string_view name = "DeviceInfo";
  static constexpr auto fields = std::tuple{
      required("index", &C::index),
      required("name", &C::name),
      required("totalMemoryMb", &C::totalMemoryMb),
  };
};

// The reply order; devices.json sorts the keys.
template <>
struct Record<BackendDevices> {
  using C = BackendDevices;
  static constexpr std::string_view name = "BackendDevices";
  static constexpr auto fields = std::tuple{
      required("kind", &C::kind),
      required("available", &C::available),
      optional("reason", &C::reason).omit_if_none(),
      required("devices", &C::devices),
  };
};

}  // namespace vantrel::json
