#pragma once

#include <filesystem>
#include <mutex>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_fwd.hpp"

namespace vantrel {

// Managed state: the path of config/config.json.
struct ConfigPath {
  std::filesystem::path path;
};

// Managed state: the root folder and the models folder in use.
class ModelsDirState {
 public:
  explicit ModelsDirState(std::filesystem::path root)
      : root_(std::move(root)), models_dir_(root_ / "models") {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path models_dir() const {
    std::lock_guard lock(mutex_);
    return models_dir_;
  }
  void set_models_dir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    models_dir_ = std::move(dir);
  }

 private:
  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::filesystem::path models_dir_;
};

// Never fails: a missing file is created with the defaults, a broken one is moved aside.
AppConfig load_app_config(const std::filesystem::path& path);
// Moves the file to "config.broken.<unix-seconds>.json" beside it; failures are ignored.
void backup_broken_config(const std::filesystem::path& path);
Result<void> validate_app_config(const AppConfig& config);
Result<void> save_app_config(const std::filesystem::path& path, const AppConfig& config);
// Creates the configured (or default) models folder and makes it the one in use.
Result<std::filesystem::path> resolve_models_dir(ModelsDirState& state, const AppConfig& config);
// Merges `patch` into `target`: objects key by key, anything else replaces the target.
void merge_json_patch(json::Value& target, const json::Value& patch);

}  // namespace vantrel
