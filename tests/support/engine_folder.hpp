#pragma once

// Builds a complete engine folder out of the stand-in programs and placeholder files, and
// placeholder model packages that count as installed. Used by the vantrel-engine-folder program,
// the development root script and the tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"
#include "models/manifest.hpp"

namespace vantrel::fakes {

// The pinned upstream release the engine folder pretends to come from.
inline constexpr std::string_view kEngineRepository = "Tormelid/audio.cpp";
inline constexpr std::string_view kEngineTag = "v0.8.2";

// The hub repositories that hold every package.
inline constexpr std::string_view kHfRepository = "audio-cpp/audio.cpp-gguf";
inline constexpr std::string_view kModelScopeRepository = "Quillbeck/audio.cpp-gguf";

// Kernel kinds in catalogue order.
inline constexpr std::string_view kKernelKinds[] = {"cpu", "cuda", "vulkan", "metal", "hip"};

// Windows library names of one kernel kind; empty for kinds the release does not ship.
std::vector<std::string> kernel_library_names(std::string_view kind);
// The MSVC runtime libraries an engine build carries.
std::vector<std::string> msvc_runtime_library_names();
// The libraries of the CUDA runtime companion archive.
std::vector<std::string> cuda_runtime_library_names();

// One package of a generated model-specs file.
struct SpecPackage {
  std::string family;
  std::string id;
  std::string target_directory;
  std::vector<std::string> files;  // relative to the package folder, with the target directory
};

// The shipped family manifests (the packed registry).
Result<std::vector<FamilyManifest>> shipped_manifests();

// The packages of one family: one per model variant, ids equal to the manifest's package ids.
std::vector<SpecPackage> spec_packages(const FamilyManifest& manifest);
std::vector<SpecPackage> spec_packages(const std::vector<FamilyManifest>& manifests);

// The engine's model-specs file of one family.
nlohmann::ordered_json model_spec_document(const FamilyManifest& manifest);

// The bytes of a placeholder package file: an empty GGUF for *.gguf, a small JSON otherwise.
std::string placeholder_file_bytes(std::string_view package_id, std::string_view file);

// The installed-engine record for the pinned tag, pretty-printed, keys in ascending order.
std::string engine_version_json(const std::vector<std::string>& kernel_kinds,
                                std::int64_t synced_at);

struct EngineFolderOptions {
  std::filesystem::path out;
  std::filesystem::path server_exe;  // copied as audiocpp_server.exe; empty: a placeholder script
  std::filesystem::path cli_exe;     // copied as audiocpp_cli.exe; empty: a placeholder script
  std::vector<std::string> kernels{"cpu", "cuda"};  // library placeholders of these kinds
  bool msvc_runtime = true;
  bool version_file = true;
};

// Writes the engine folder: programs, libraries, model_specs/<family>.json (replaced whole),
// tools/ and version.json. Existing files are replaced; nothing else is removed.
Result<void> build_engine_folder(const EngineFolderOptions& options,
                                 const std::vector<FamilyManifest>& manifests);

// Writes the files of the given packages into <models_dir>/<family>/<id>/, without their
// target-directory prefix. Files already there are kept. Returns the package folders.
Result<std::vector<std::filesystem::path>> install_placeholder_packages(
    const std::filesystem::path& models_dir, const std::vector<std::string>& package_ids,
    const std::vector<FamilyManifest>& manifests);

}  // namespace vantrel::fakes
