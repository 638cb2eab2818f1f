#pragma once

// What the system commands do: the environment report with its issues, the application's
// folders, and a folder shown in the file manager.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/app_paths.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"
#include "engine/devices.hpp"
#include "models/manifest.hpp"

namespace vantrel {

// The program that shows a folder in the desktop's file manager.
inline constexpr std::string_view kFileManagerProgram = "xdg-open";

struct EnvIssue {
  std::string code;
  std::string level;
  std::string messageKey;
  std::optional<std::string> detail;
};

void push_env_issue(std::vector<EnvIssue>& issues, std::string_view code, std::string_view level,
                    std::string_view message_key, std::optional<std::string> detail);

// The problems the environment check reports, at most two, kernel issue first.
std::vector<EnvIssue> env_issues(const std::filesystem::path& engine_dir, Backend backend,
                                 bool bootstrap_active);

// A device of a graphics backend, as the environment report lists it.
struct GpuDevice {
  std::string name;
  std::uint64_t total_memory_mb = 0;
  std::string backend;
};

// The environment report. `upstream` is engine/version.json as it reads, else
// {"audioCppVersion":"","backend":[]}.
struct SystemEnvReport {
  json::Value upstream;
  std::vector<DeviceInfo> devices;  // of every backend
  std::vector<GpuDevice> gpus;      // of every backend but the CPU
  std::vector<FamilyManifest> families;
  std::vector<EnvIssue> issues;
};

// The environment report (SystemEnvReport) as JSON text; never fails.
std::string system_env_check(Environment& env, const AppPaths& paths,
                             const std::filesystem::path& config_path);

// The application's folders as text.
struct AppFolders {
  std::string root;
  std::string engine;
  std::string engines;
  std::string models;
  std::string cache;
  std::string output;
  std::string history;
  std::string voices;
  std::string logs;
  std::string config;
};

// The ten folders as a JSON object (AppFolders); a path that is not UTF-8 fails with a `Json`
// error.
Result<std::string> app_paths_json(const AppPaths& paths);

// Shows the folder at `path` (or the folder holding the file there) in the file manager, without
// waiting for it. The file manager's own output goes to `output_log`.
Result<void> open_in_explorer(Environment& env, std::string_view path,
                              const std::filesystem::path& output_log);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<EnvIssue> {
  using C = EnvIssue;
  static constexpr std::string_view name = "EnvIssue";
  static constexpr auto fields = std::tuple{
      required("code", &C::code),
      required("level", &C::level),
      required("messageKey", &C::messageKey),
      optional("detail", &C::detail),
  };
};

template <>
struct Record<GpuDevice> {
  using C = GpuDevice;
  static constexpr std::string_view name = "GpuDevice";
  static constexpr auto fields = std::tuple{
      required("name", &C::name),
      required("totalMemoryMb", &C::total_memory_mb),
      required("backend", &C::backend),
  };
};

template <>
struct Record<SystemEnvReport> {
  using C = SystemEnvReport;
  static constexpr std::string_view name = "SystemEnvReport";
  static constexpr auto fields = std::tuple{
      required("upstream", &C::upstream), required("devices", &C::devices),
      required("gpus", &C::gpus),         required("families", &C::families),
      required("issues", &C::issues),
  };
};

template <>
struct Record<AppFolders> {
  using C = AppFolders;
  static constexpr std::string_view name = "AppFolders";
  static constexpr auto fields = std::tuple{
      required("root", &C::root),       required("engine", &C::engine),
      required("engines", &C::engines), required("models", &C::models),
      required("cache", &C::cache),     required("output", &C::output),
      required("history", &C::history), required("voices", &C::voices),
      required("logs", &C::logs),       required("config", &C::config),
  };
};

}  // namespace vantrel::json
