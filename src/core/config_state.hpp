#pragma once

// The managed states of the settings: the settings file and the models folder in use. The
// operations on them are in "core/config_store.hpp".

#include <filesystem>
#include <mutex>
#include <utility>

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

}  // namespace vantrel
