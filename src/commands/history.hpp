#pragma once

// The history commands: list, inspect, locate, rename and delete generated audio.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.hpp"
#include "core/app_state.hpp"
#include "core/json_fwd.hpp"
#include "core/reply.hpp"
#include "library/history.hpp"

namespace vantrel {

// Entries matching the query's `keyword` (trimmed, lower-cased, searched in the lower-cased text
// and digest) and `engineFilter` (exact family), newest first.
Result<std::vector<HistoryEntry>> history_list(const HistoryDir& dir, const json::Value& query);
// The first entry with the id.
Result<HistoryEntry> history_get(const HistoryDir& dir, std::string_view id);
// The text of the path of the first entry's audio file, existing or not.
Result<std::string> history_audio_path(const HistoryDir& dir, std::string_view id);
// Sets the first entry's digest to `text_digest` as given.
Result<void> history_rename(const HistoryDir& dir, std::string_view id,
                            std::string_view text_digest);
// Drops every entry with a listed id and removes its audio file.
Result<void> history_delete(const HistoryDir& dir, const std::vector<std::string>& ids);
// Removes the files of the audio folder and writes an empty index, damaged or not.
Result<void> history_clear(const HistoryDir& dir);

CommandReply handle_history_list(AppState& state, const CommandArgs& args);
CommandReply handle_history_get(AppState& state, const CommandArgs& args);
CommandReply handle_history_audio_path(AppState& state, const CommandArgs& args);
CommandReply handle_history_rename(AppState& state, const CommandArgs& args);
CommandReply handle_history_delete(AppState& state, const CommandArgs& args);
CommandReply handle_history_clear(AppState& state, const CommandArgs& args);

}  // namespace vantrel
