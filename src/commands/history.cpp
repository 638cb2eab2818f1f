/*
 * Serves the history commands by calling the library's history functions on the history folder and
 * shaping their results into replies. List accepts a loose query object, delete echoes the ids it
 * was given, and rename and clear answer with a success record.
 */
#include "commands/history.hpp"

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "library/history.hpp"

namespace vantrel {
namespace {

// The string under `key` when `query` is an object holding one there, else the empty text.
std::string query_text(const json::Value& query, const char* key) {
  // A query that is not an object, such as null or a string, reads as empty text for every key.
  if (!query.is_object()) return {};
  auto it = query.find(key);
  if (it == query.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

CommandReply success_reply(const Result<void>& done) {
  if (!done) return error_reply(done.error());
  // A finished rename or clear answers {"success": true} from the default HistorySuccessReply.
  return {true, json::to_text(HistorySuccessReply{})};
}

}  // namespace

HistoryQuery history_query_from_json(const json::Value& query) {
  return {query_text(query, "keyword"), query_text(query, "engineFilter")};
}

CommandReply handle_history_list(AppState& state, const CommandArgs& args) {
  auto body =
      history_list_json(state.history_dir.path, history_query_from_json(args.value("query")));
  if (!body) return error_reply(body.error());
  // The list body is already JSON text and goes into the reply unchanged.
  return {true, std::move(*body)};
}

CommandReply handle_history_get(AppState& state, const CommandArgs& args) {
  auto entry = history_get(state.history_dir.path, args.text("id"));
  if (!entry) return error_reply(entry.error());
  return {true, serialize_history_entry(*entry)};
}

CommandReply handle_history_audio_path(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(history_audio_path(state.history_dir.path, args.text("id")));
}

CommandReply handle_history_rename(AppState& state, const CommandArgs& args) {
  return success_reply(
      history_rename(state.history_dir.path, args.text("id"), args.text("textDigest")));
}

CommandReply handle_history_delete(AppState& state, const CommandArgs& args) {
  const std::vector<std::string>& ids = args.text_list("ids");
  auto done = history_delete(state.history_dir.path, ids);
  if (!done) return error_reply(done.error());
  // The reply repeats the requested ids as given, not a list checked against what was actually
  // removed.
  return {true, json::to_text(HistoryDeleteReply{ids})};
}

CommandReply handle_history_clear(AppState& state, const CommandArgs&) {
  return success_reply(history_clear(state.history_dir.path));
}

}  // namespace vantrel
