#pragma once

// The history commands: list, inspect, locate, rename and delete generated audio.

#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/json_fwd.hpp"
#include "core/json_record.hpp"
#include "core/reply.hpp"

namespace vantrel {

struct HistoryQuery;

// The `query` argument of history_list: its `keyword` and `engineFilter` when it is an object
// holding them as strings; anything else is left empty.
HistoryQuery history_query_from_json(const json::Value& query);

// The reply of history_delete: the ids asked for, as given.
struct HistoryDeleteReply {
  std::vector<std::string> deleted;
};

// The reply of history_rename and history_clear once done.
struct HistorySuccessReply {
  bool success = true;
};

CommandReply handle_history_list(AppState& state, const CommandArgs& args);
CommandReply handle_history_get(AppState& state, const CommandArgs& args);
CommandReply handle_history_audio_path(AppState& state, const CommandArgs& args);
CommandReply handle_history_rename(AppState& state, const CommandArgs& args);
CommandReply handle_history_delete(AppState& state, const CommandArgs& args);
CommandReply handle_history_clear(AppState& state, const CommandArgs& args);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<HistoryDeleteReply> {
  static constexpr std::string_view name = "HistoryDeleteReply";
  static constexpr auto fields = std::tuple{required("deleted", &HistoryDeleteReply::deleted)};
};

template <>
struct Record<HistorySuccessReply> {
  static constexpr std::string_view name = "HistorySuccessReply";
  static constexpr auto fields = std::tuple{required("success", &HistorySuccessReply::success)};
};

}  // namespace vantrel::json
