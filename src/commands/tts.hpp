#pragma once

// The speech synthesis commands: synthesis, cancellation, model residency, status and voices.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

CommandReply handle_tts_synthesize(AppState& state, const CommandArgs& args);
CommandReply handle_tts_synthesize_stream(AppState& state, const CommandArgs& args);
CommandReply handle_tts_cancel(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_load(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_unload(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_unload_all(AppState& state, const CommandArgs& args);
CommandReply handle_runtime_status(AppState& state, const CommandArgs& args);
CommandReply handle_tts_list_voices(AppState& state, const CommandArgs& args);

}  // namespace vantrel
