/*
 * Reads and updates the stored settings. config_set loads the file under a lock and merges a JSON
 * patch through the settings' JSON form. It then validates and saves the result and makes the
 * models folder follow it. Both handlers turn the Result into a reply the same way.
 */
#include "commands/config.hpp"

#include "core/app_config.hpp"
#include "core/atomic_write.hpp"
#include "core/config_store.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

Result<AppConfig> config_get(const ConfigPath& config_path) {
  return load_app_config(config_path.path);
}

Result<AppConfig> config_set(const ConfigPath& config_path, ModelsDirState& models_dir,
                             const json::Value& patch) {
  // One read-modify-write of the file at a time.
  auto lock = lock_json_file(config_path.path);
  AppConfig config = load_app_config(config_path.path);
  // A null patch skips the merge, so the loaded settings are only revalidated and saved again.
  if (!patch.is_null()) {
    json::Value merged = app_config_to_value(config);
    merge_json_patch(merged, patch);
    // Reading the merged tree back as AppConfig rejects a patch that no longer forms valid
    // settings, and that failure becomes a JSON error.
    auto read_back = deserialize_app_config_from_value(merged);
    if (!read_back) return std::unexpected(AppError::json(read_back.error().message));
    config = std::move(*read_back);
  }
  if (auto valid = validate_app_config(config); !valid) return std::unexpected(valid.error());
  if (auto saved = save_app_config(config_path.path, config); !saved)
    return std::unexpected(saved.error());
  // Runs after the save, so if resolving the models folder fails, the new settings are already on
  // disk while the command still reports the error.
  if (auto dir = resolve_models_dir(models_dir, config); !dir) return std::unexpected(dir.error());
  return config;
}

CommandReply app_config_result_to_reply(const Result<AppConfig>& result) {
  return record_result_to_reply(result);
}

CommandReply handle_config_get(AppState& state, const CommandArgs&) {
  return app_config_result_to_reply(config_get(state.config_path));
}

CommandReply handle_config_set(AppState& state, const CommandArgs& args) {
  return app_config_result_to_reply(
      config_set(state.config_path, state.models_dir, args.value("patch")));
}

}  // namespace vantrel
