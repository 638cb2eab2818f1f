#pragma once

// The engine commands: server start, stop and restart, what the page reads about the engine, and
// the engine and kernel installs.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

CommandReply handle_engine_start(AppState& state, const CommandArgs& args);
CommandReply handle_engine_restart(AppState& state, const CommandArgs& args);
CommandReply handle_engine_stop(AppState& state, const CommandArgs& args);
CommandReply handle_engine_is_complete(AppState& state, const CommandArgs& args);
CommandReply handle_engine_platform(AppState& state, const CommandArgs& args);
CommandReply handle_engine_server_log(AppState& state, const CommandArgs& args);
CommandReply handle_engine_runtime_info(AppState& state, const CommandArgs& args);
CommandReply handle_engine_backends(AppState& state, const CommandArgs& args);
CommandReply handle_engine_bootstrap(AppState& state, const CommandArgs& args);
CommandReply handle_engine_kernels(AppState& state, const CommandArgs& args);
CommandReply handle_engine_kernel_install(AppState& state, const CommandArgs& args);

}  // namespace vantrel
