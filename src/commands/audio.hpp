#pragma once

// The audio probe command.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

// `path`: probed unchanged; the reply is the AudioInfo object.
CommandReply handle_audio_probe(AppState& state, const CommandArgs& args);

}  // namespace vantrel
