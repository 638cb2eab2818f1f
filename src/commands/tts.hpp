#pragma once

// The speech synthesis commands.

#include "core/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

CommandReply handle_tts_cancel(AppState& state, const CommandArgs& args);

}  // namespace vantrel
