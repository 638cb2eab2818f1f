#pragma once

// The history commands: list, inspect, locate, rename and delete generated audio.

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/json_fwd.hpp"
#include "core/reply.hpp"

namespace vantrel {

struct HistoryQuery;

// The `query` argument of history_list: its `keyword` and `engineFilter` when it is an object
// holding them as strings; anything else is left empty.
HistoryQuery history_query_from_json(const json::Value& query);

CommandReply handle_history_list(AppState& state, const CommandArgs& args);
CommandReply handle_history_get(AppState& state, const CommandArgs& args);
CommandReply handle_history_audio_path(AppState& state, const CommandArgs& args);
CommandReply handle_history_rename(AppState& state, const CommandArgs& args);
CommandReply handle_history_delete(AppState& state, const CommandArgs& args);
CommandReply handle_history_clear(AppState& state, const CommandArgs& args);

}  // namespace vantrel
