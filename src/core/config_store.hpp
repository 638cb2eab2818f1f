#pragma once

#include <filesystem>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/config_state.hpp"
#include "core/json_fwd.hpp"

namespace vantrel {

// Never fails: a missing file is created with the defaults, a broken one is moved aside.
AppConfig load_app_config(const std::filesystem::path& path);
// Moves the file to "config.broken.<unix-seconds>.json" beside it; failures are ignored.
void backup_broken_config(const std::filesystem::path& path);
// The settings' rules, in order; a path setting holding a NUL byte is an Io error (EINVAL).
Result<void> validate_app_config(const AppConfig& config);
Result<void> save_app_config(const std::filesystem::path& path, const AppConfig& config);
// Creates the configured (or default, <root>/models) models folder and returns it. A configured
// folder holding a NUL byte is refused (Io, EINVAL).
Result<std::filesystem::path> configured_models_dir(const std::filesystem::path& root,
                                                    const AppConfig& config);
// The same, and the folder becomes the one in use; on failure the folder in use is kept. Only
// the start-up and the commands that change the setting call it.
Result<std::filesystem::path> resolve_models_dir(ModelsDirState& state, const AppConfig& config);
// Merges `patch` into `target`: objects key by key, anything else replaces the target.
void merge_json_patch(json::Value& target, const json::Value& patch);

}  // namespace vantrel
