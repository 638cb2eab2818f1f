#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/app_paths.hpp"
#include "core/config_state.hpp"
#include "platform/file_lock.hpp"

namespace vantrel {

// The root folder for an executable at `exe`: its folder, or, for a development build in
// <top>/build/ (beside <top>/CMakeLists.txt and <top>/web/), the project's top folder.
std::filesystem::path find_root(const std::optional<std::filesystem::path>& exe);

// Adds one folder, with all below it, to the page's local-file scope. A failure's payload is the
// shell's own text.
using AllowAssetDir = std::function<Result<void>(const std::filesystem::path&)>;

// The file in the root folder whose lock marks the root as in use.
inline constexpr std::string_view kRootLockName = ".vantrel-tts.lock";

// The root folder made ready for a run, with its lock held.
struct AppRoot {
  AppPaths paths;
  platform::FileLock lock;
};

// The core part of set-up: takes the root's lock before anything is written, then creates the
// folders and opens the log file. Fails when the root is in use by another process or a folder
// cannot be created.
Result<AppRoot> open_app_root(const std::filesystem::path& root);

// Reads the settings (defaults when unreadable) and resolves the models folder in use from them.
AppConfig load_settings(const ConfigPath& config_path, ModelsDirState& models_dir);

// Adds the folders the page reads (history, output, cache, voices) to the local-file scope; a
// refusal is reported on standard error.
void allow_app_dirs(const AppPaths& paths, const AllowAssetDir& allow_asset_dir);

}  // namespace vantrel
