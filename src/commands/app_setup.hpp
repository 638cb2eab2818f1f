#pragma once

// Set-up of the application's states: the core's root, folders and settings, then the engine's
// start-up steps and the managed states the command handlers borrow.

#include <filesystem>
#include <functional>
#include <memory>

#include "commands/app_state.hpp"
#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/app_setup.hpp"

namespace vantrel {

// The engine's start-up steps, given the engine, the outside world and the settings that set-up
// has loaded. The entry point chooses them (tests leave them out).
using EngineStartup = std::function<void(Engine&, Environment&, EventEmitter&, const AppConfig&)>;

// One-time set-up: the root's lock, folders, log file, settings, models folder (where the
// staging folders of ended imports are removed), engine start-up
// (when given), managed states, local-file scope. The lock is taken before anything is written and
// is held by the returned state. Fails when the root is in use by another process or a folder
// cannot be created. `env` and `events` stay with the caller and must outlive the state.
Result<std::unique_ptr<AppState>> setup_app(const std::filesystem::path& root, Environment& env,
                                            EventEmitter& events,
                                            const AllowAssetDir& allow_asset_dir,
                                            const EngineStartup& engine_startup = {});

// At the application's exit: kills the server this run started, unless another task holds the
// engine lock (the exit never waits for it).
void stop_server_at_exit(AppState& state);

}  // namespace vantrel
