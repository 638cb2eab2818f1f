#pragma once

// The package download command.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"
#include "models/download.hpp"

namespace vantrel {

// Router handler: fetches the "request" package into the models folder in use.
CommandReply handle_model_download(AppState& state, const CommandArgs& args);

}  // namespace vantrel
