#pragma once

// The remote package size command.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

// Router handler: the file sizes of the hub repository, from the run's cache or the hubs.
CommandReply handle_models_remote_sizes(AppState& state, const CommandArgs& args);

}  // namespace vantrel
