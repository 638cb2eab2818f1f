#pragma once

// The package catalogue: the engine's model spec files joined with what lies in the models folder,
// plus the folders imported without a spec file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

// The hub repositories that hold every package.
inline constexpr std::string_view kModelScopeRepository = "Quillbeck/audio.cpp-gguf";
inline constexpr std::string_view kHuggingFaceRepository = "audio-cpp/audio.cpp-gguf";

struct CatalogSources {
  std::string hf;
  std::string modelscope;
};

// One package of the catalogue. Fields in ascending byte order of their keys; `missingFiles` is
// left out for imported folders.
struct ModelCatalogEntry {
  std::string category;
  std::vector<std::string> deps;
  std::string description;
  std::string displayName;
  json::Value download;
  std::string family;
  std::vector<std::string> files;
  std::optional<double> installedSizeGb;
  bool isDefault = false;
  std::vector<std::string> languages;
  std::optional<std::string> localPath;
  std::optional<std::vector<std::string>> missingFiles;
  std::string name;
  std::string packageId;
  std::string precision;
  std::string quant;
  bool recommended = false;
  std::optional<double> sizeGb;
  CatalogSources sources;
  std::string specStatus;
  std::string status;
  std::vector<std::string> tags;
  std::string targetDirectory;
  std::vector<std::string> tasks;
  std::string variant;
};

// The quant text of a package precision.
std::string quant_from_precision(std::string_view precision);

// Total size of everything below `dir`; directory links are not followed (`dir` itself being a
// link counts 0), an unreadable folder counts 0.
std::uint64_t dir_size_bytes(const std::filesystem::path& dir);

// The entries of `files` (as written) of which no candidate is a regular file: <dir>/f, and, when
// f starts with "<target_directory>/", <dir>/<f without that prefix>.
std::vector<std::string> collect_missing_files(const std::vector<std::string>& files,
                                               const std::filesystem::path& package_dir,
                                               std::string_view target_directory);

// The catalogue of `root`'s engine model spec files and `models_dir`, sorted.
Result<std::vector<ModelCatalogEntry>> build_model_catalog(const std::filesystem::path& root,
                                                           const std::filesystem::path& models_dir);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<CatalogSources> {
  using C = CatalogSources;
  static constexpr std::string_view name = "CatalogSources";
  static constexpr auto fields =
      std::tuple{required("hf", &C::hf), required("modelscope", &C::modelscope)};
};

template <>
struct Record<ModelCatalogEntry> {
  using C = ModelCatalogEntry;
  static constexpr std::string_view name = "ModelCatalogEntry";
  static constexpr auto fields = std::tuple{
      required("category", &C::category),
      required("deps", &C::deps),
      required("description", &C::description),
      required("displayName", &C::displayName),
      required("download", &C::download),
      required("family", &C::family),
      required("files", &C::files),
      optional("installedSizeGb", &C::installedSizeGb),
      required("isDefault", &C::isDefault),
      required("languages", &C::languages),
      optional("localPath", &C::localPath),
      optional("missingFiles", &C::missingFiles).omit_if_none(),
      required("name", &C::name),
      required("packageId", &C::packageId),
      required("precision", &C::precision),
      required("quant", &C::quant),
      required("recommended", &C::recommended),
      optional("sizeGb", &C::sizeGb),
      required("sources", &C::sources),
      required("specStatus", &C::specStatus),
      required("status", &C::status),
      required("tags", &C::tags),
      required("targetDirectory", &C::targetDirectory),
      required("tasks", &C::tasks),
      required("variant", &C::variant),
  };
};

}  // namespace vantrel::json
