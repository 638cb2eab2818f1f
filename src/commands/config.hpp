#pragma once

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/config_state.hpp"
#include "core/json_fwd.hpp"
#include "core/reply.hpp"

namespace vantrel {

struct AppConfig;

Result<AppConfig> config_get(const ConfigPath& config_path);
// Merges `patch` into the stored settings, validates, saves and makes the models folder current.
Result<AppConfig> config_set(const ConfigPath& config_path, ModelsDirState& models_dir,
                             const json::Value& patch);

CommandReply app_config_result_to_reply(const Result<AppConfig>& result);

CommandReply handle_config_get(AppState& state, const CommandArgs& args);
CommandReply handle_config_set(AppState& state, const CommandArgs& args);

}  // namespace vantrel
