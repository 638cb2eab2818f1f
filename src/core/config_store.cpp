/*
 * Loads, checks and saves the settings file and resolves the models folder from it.
 * load_app_config always answers a usable config. It falls back to defaults on a missing,
 * unreadable or unparsable file and moves a broken file aside. save_app_config refuses an
 * `advanced` value nested too deeply to read back, then writes atomically. resolve_models_dir
 * updates the shared models-folder state only when the configured folder can be used and created.
 */
#include "core/config_store.hpp"

#include <string>

#include "core/atomic_write.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

AppConfig load_app_config(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A status error is treated like a missing file: defaults are written, and a failed write is
  // ignored.
  if (ec || !fs::exists(status)) {
    AppConfig defaults = default_app_config();
    (void)save_app_config(path, defaults);
    return defaults;
  }
  auto text = platform::read_file(path);
  // An unreadable file or invalid UTF-8 is moved aside and defaults are answered without being
  // written, unlike the parse-failure branch below.
  if (!text || !json::is_valid_utf8(*text)) {
    backup_broken_config(path);
    return default_app_config();
  }
  auto config = deserialize_app_config(*text);
  if (config) return std::move(*config);
  backup_broken_config(path);
  AppConfig defaults = default_app_config();
  (void)save_app_config(path, defaults);
  return defaults;
}

void backup_broken_config(const fs::path& path) {
  // Only an empty path or a bare root has no folder; a bare file name lies in the current one.
  if (path.relative_path().empty()) return;
  const std::string stem = "config.broken." + std::to_string(platform::unix_seconds_now());
  (void)platform::rename_aside(path, path.parent_path(), stem, ".json");
}

Result<void> validate_app_config(const AppConfig& config) {
  if (config.maxLoadedModels == 0)
    return std::unexpected(AppError::config("maxLoadedModels 至少为 1（1 = 单模型槽位）"));
  if (config.candidates < 1 || config.candidates > 3)
    return std::unexpected(AppError::config("candidates 取值范围为 1–3（文档 2.3.5）"));
  // Port 0 means automatic; only 1 to 1023 is refused here.
  if (config.serverPort >= 1 && config.serverPort <= 1023)
    return std::unexpected(AppError::config("serverPort 需为 0（自动）或 1024–65535 之间的端口"));
  // Each path that is set must pass path_from_outside; its error is reported as an I/O error.
  for (const std::optional<std::string>* path : {&config.outputDir, &config.modelsDir})
    if (*path)
      if (auto usable = path_from_outside(**path); !usable)
        return std::unexpected(AppError::io(usable.error()));
  return {};
}

namespace {

// Whether `v` holds no more than `levels` nested arrays and objects.
bool nests_within(const json::Value& v, int levels) {
  // Scalars add no level. For {"a":[1]} with 2 levels the object uses one, the array the other,
  // and the scalar 1 passes.
  if (!v.is_structured()) return true;
  if (levels == 0) return false;
  for (const auto& e : v)
    if (!nests_within(e, levels - 1)) return false;
  return true;
}

}  // namespace

Result<void> save_app_config(const fs::path& path, const AppConfig& config) {
  // The file must read back: the record's own object is one level of the reader's limit.
  if (!nests_within(config.advanced, json::kMaxDepth - 1))
    return std::unexpected(AppError::json("recursion limit exceeded"));
  return write_json_atomic(path, serialize_app_config_pretty(config));
}

Result<fs::path> configured_models_dir(const fs::path& root, const AppConfig& config) {
  fs::path dir = root / "models";
  if (config.modelsDir) {
    // A blank or whitespace-only modelsDir falls back to root/models.
    const std::string_view trimmed = trim_whitespace(*config.modelsDir);
    if (!trimmed.empty()) {
      auto usable = path_from_outside(trimmed);
      if (!usable) return std::unexpected(AppError::io(usable.error()));
      dir = std::move(*usable);
    }
  }
  // The folder is created even when it is the default one.
  if (auto made = platform::create_folders(dir); !made)
    return std::unexpected(AppError::io(made.error()));
  return dir;
}

Result<fs::path> resolve_models_dir(ModelsDirState& state, const AppConfig& config) {
  auto dir = configured_models_dir(state.root(), config);
  // On failure the state keeps its earlier folder and the error is passed on.
  if (dir) state.set_models_dir(*dir);
  return dir;
}

void merge_json_patch(json::Value& target, const json::Value& patch) {
  // Objects merge key by key, and target[key] creates missing keys. Any other patch replaces the
  // target whole, so a null in the patch is stored as null rather than removing the key.
  if (target.is_object() && patch.is_object()) {
    for (const auto& [key, value] : patch.items()) merge_json_patch(target[key], value);
    return;
  }
  target = patch;
}

}  // namespace vantrel
