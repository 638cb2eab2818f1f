#pragma once

// The system commands: the environment check, the application's folders and the file manager.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

CommandReply handle_system_env_check(AppState& state, const CommandArgs& args);
CommandReply handle_get_app_paths(AppState& state, const CommandArgs& args);
CommandReply handle_open_in_explorer(AppState& state, const CommandArgs& args);

}  // namespace vantrel
