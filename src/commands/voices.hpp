#pragma once

// The voice library commands: list, save, update and delete reference voices.

#include "core/app_state.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"
#include "library/voice_store.hpp"

namespace vantrel {

// The command answer: {"voice": ...} on success, the error object on failure.
CommandReply voice_result_to_reply(const Result<VoiceMeta>& result);

CommandReply handle_voices_list(AppState& state, const CommandArgs& args);
CommandReply handle_voices_save(AppState& state, const CommandArgs& args);
CommandReply handle_voices_update(AppState& state, const CommandArgs& args);
CommandReply handle_voices_delete(AppState& state, const CommandArgs& args);

}  // namespace vantrel
