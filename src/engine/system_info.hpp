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

// The environment report as JSON text; never fails.
std::string system_env_check(Environment& env, const AppPaths& paths,
                             const std::filesystem::path& config_path);

// The ten folders as a JSON object; a path that is not UTF-8 fails with a `Json` error.
Result<std::string> app_paths_json(const AppPaths& paths);

// Shows the folder at `path` (or the folder holding the file there) in the file manager, without
// waiting for it. The file manager's own output goes to `output_log`.
Result<void> open_in_explorer(Environment& env, std::string_view path,
                              const std::filesystem::path& output_log);

}  // namespace vantrel
