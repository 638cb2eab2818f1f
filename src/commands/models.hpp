/*
 * Declares the router handlers for the models folder and package commands; each has the Handler
 * shape, taking the shared state and the taken arguments and returning the call's reply.
 */
#pragma once

// The models folder and package commands.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

CommandReply handle_models_catalog(AppState& state, const CommandArgs& args);
CommandReply handle_models_dir_info(AppState& state, const CommandArgs& args);
CommandReply handle_models_set_dir(AppState& state, const CommandArgs& args);
CommandReply handle_model_verify(AppState& state, const CommandArgs& args);
CommandReply handle_model_remove(AppState& state, const CommandArgs& args);
CommandReply handle_model_import(AppState& state, const CommandArgs& args);

}  // namespace vantrel
