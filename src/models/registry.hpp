#pragma once

// Loading the family manifests: the packed set, or the disk folder <root>/engines/registry when
// it exists. Nothing is cached; every call reads the manifests again.

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_paths.hpp"
#include "core/embedded.hpp"
#include "models/manifest.hpp"

namespace vantrel {

// <root>/engines/registry
inline std::filesystem::path family_registry_dir(const AppPaths& paths) {
  return paths.engines / "registry";
}

// <registry_dir>/<family>.json when that path exists, else the packed registry/<family>.json.
// A family identifier that is not a plain file name is found nowhere.
Result<FamilyManifest> find_family_manifest(const std::filesystem::path& registry_dir,
                                            std::string_view family,
                                            EmbeddedTable packed = embedded_engines());

// Every manifest, in ascending order of file name: the *.json items of `registry_dir` when that
// path exists (an empty folder gives none), else the packed set. The first failure fails all.
Result<std::vector<FamilyManifest>> load_family_manifests(
    const std::filesystem::path& registry_dir, EmbeddedTable packed = embedded_engines());

}  // namespace vantrel
