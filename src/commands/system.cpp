/*
 * Answers the system commands: the environment report, the application's folders as JSON text, and
 * opening a path in the file manager, with its log kept in the logs folder.
 */
#include "commands/system.hpp"

#include "engine/system_info.hpp"

namespace vantrel {

CommandReply handle_system_env_check(AppState& state, const CommandArgs&) {
  // The environment check is always answered as a success.
  return {true, system_env_check(state.env, state.paths, state.config_path.path)};
}

CommandReply handle_get_app_paths(AppState& state, const CommandArgs&) {
  auto text = app_paths_json(state.paths);
  if (!text) return error_reply(text.error());
  return {true, std::move(*text)};
}

CommandReply handle_open_in_explorer(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(
      open_in_explorer(state.env, args.text("path"), state.paths.logs / "file-manager.log"));
}

}  // namespace vantrel
