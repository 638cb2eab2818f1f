#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/app_state.hpp"

namespace vantrel {

// The root folder for an executable at `exe`: its folder, or, for a development build in
// <top>/build/ (beside <top>/CMakeLists.txt and <top>/web/), the project's top folder.
std::filesystem::path find_root(const std::optional<std::filesystem::path>& exe);

// Adds one folder, with all below it, to the page's local-file scope. A failure's payload is the
// shell's own text.
using AllowAssetDir = std::function<Result<void>(const std::filesystem::path&)>;

// The engine's start-up steps, given the state and the settings that set-up has loaded. They
// come from the entry point, since the core cannot reach the engine layer.
using EngineStartup = std::function<void(AppState&, const AppConfig&)>;

// The file in the root folder whose lock marks the root as in use.
inline constexpr std::string_view kRootLockName = ".vantrel-tts.lock";

// One-time set-up: the root's lock, folders, log file, settings, models folder, engine start-up
// (when given), managed states, local-file scope. The lock is taken before anything is written and
// is held by the returned state. Fails when the root is in use by another process or a folder
// cannot be created. `env` and `events` stay with the caller and must outlive the state.
Result<std::unique_ptr<AppState>> setup_app(const std::filesystem::path& root, Environment& env,
                                            EventEmitter& events,
                                            const AllowAssetDir& allow_asset_dir,
                                            const EngineStartup& engine_startup = {});

}  // namespace vantrel
