#pragma once

// The models folder and its package commands: where the folder is, and checking, removing and
// importing one package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/config_state.hpp"
#include "core/json_record.hpp"
#include "models/catalog.hpp"

namespace vantrel {

struct ModelsDirInfo {
  std::string dir;
  std::string defaultDir;
  bool isDefault = false;
};

struct ModelVerifyResult {
  std::vector<std::string> missingFiles;
  bool ok = false;
};

struct ModelImportResult {
  bool matched = false;
  std::string packageId;
  std::string targetDir;
};

struct ModelRemoveResult {
  bool success = true;
};

// The models folder in use, copied under the state's lock.
std::filesystem::path current_models_dir(const ModelsDirState& state);

ModelsDirInfo models_dir_info_of(const ModelsDirState& state);

// <models>/<id>, else the first <models>/<entry>/<id> that is a folder; none otherwise.
std::optional<std::filesystem::path> locate_package_dir(const std::filesystem::path& models_dir,
                                                        std::string_view package_id);

// True when a regular file lies anywhere below `dir`; directory links are not followed.
bool dir_contains_file(const std::filesystem::path& dir);

// Copies the folders and regular files below `from` into `to`, merged into what is there; links,
// FIFOs, sockets and devices are left out. The copy is made in a new folder beside `to` from the
// descriptors the walk opens and put in place only when all of it is copied: a mount point below
// `from`, a file that changes while it is copied, or a link in place of `to` or of a destination
// folder below it fails it, and nothing of it stays. The folder that holds `to` is made when
// missing; links on the way to it are followed.
Result<void> copy_package_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// At start-up: removes the staging folders that ended imports left in the folders of
// `models_dir` (a family folder behind a link included), whichever process ran them; a running
// import's, and a folder the program did not make, stay.
void remove_abandoned_imports(const std::filesystem::path& models_dir);
// At the exit: removes the staging folders of the imports still running, which then fail.
void abandon_running_imports();

Result<std::vector<ModelCatalogEntry>> models_catalog(const ModelsDirState& state);
// Stores the trimmed `path` (null when empty) as the models folder setting and makes it current.
Result<ModelsDirInfo> models_set_dir(const ConfigPath& config_path, ModelsDirState& state,
                                     const std::optional<std::string>& path);
Result<ModelVerifyResult> model_verify(const ModelsDirState& state, std::string_view package_id);
Result<ModelRemoveResult> model_remove(const ModelsDirState& state, std::string_view package_id);
Result<ModelImportResult> model_import(const ModelsDirState& state, std::string_view path,
                                       const std::optional<std::string>& package_id);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<ModelsDirInfo> {
  using C = ModelsDirInfo;
  static constexpr std::string_view name = "ModelsDirInfo";
  static constexpr auto fields =
      std::tuple{required("dir", &C::dir), required("defaultDir", &C::defaultDir),
                 required("isDefault", &C::isDefault)};
};

template <>
struct Record<ModelVerifyResult> {
  using C = ModelVerifyResult;
  static constexpr std::string_view name = "ModelVerifyResult";
  static constexpr auto fields =
      std::tuple{required("missingFiles", &C::missingFiles), required("ok", &C::ok)};
};

template <>
struct Record<ModelImportResult> {
  using C = ModelImportResult;
  static constexpr std::string_view name = "ModelImportResult";
  static constexpr auto fields =
      std::tuple{required("matched", &C::matched), required("packageId", &C::packageId),
                 required("targetDir", &C::targetDir)};
};

template <>
struct Record<ModelRemoveResult> {
  using C = ModelRemoveResult;
  static constexpr std::string_view name = "ModelRemoveResult";
  static constexpr auto fields = std::tuple{required("success", &C::success)};
};

}  // namespace vantrel::json
