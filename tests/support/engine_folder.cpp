/*
 * Builds an engine folder and installed model packages out of placeholder files, driven by the
 * family manifests. build_engine_folder installs the two programs through install_program, writes
 * one small text file per kernel and runtime library, regenerates model_specs/ from
 * model_spec_document, and adds tools/README.txt and version.json. model_spec_document and
 * install_placeholder_packages both rely on spec_packages, whose packages line up one to one with
 * each manifest's models. Every step returns a Result, and the first failure stops the work,
 * leaving whatever was already written in place.
 */
#include "support/engine_folder.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/embedded.hpp"
#include "models/registry.hpp"

namespace vantrel::fakes {

namespace fs = std::filesystem;

namespace {

AppError io_error(const fs::path& path, std::error_code ec) {
  return AppError(ErrorKind::Io, fmt::format("{}: {}", path.string(), ec.message()));
}

// Creates missing parent folders first, so nested targets such as tools/README.txt or
// <family>/<id>/model.gguf need no separate setup; an existing file is truncated.
Result<void> write_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(io_error(path.parent_path(), ec));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is checked only after close, so a failed write and a failed flush both land here;
  // the stream gives no error code, so a generic io_error is reported.
  if (!out) return std::unexpected(io_error(path, std::make_error_code(std::errc::io_error)));
  return {};
}

// Replaces `to` through a temporary name, so that a program running from `to` is not disturbed.
Result<void> install_program(const fs::path& from, const fs::path& to) {
  // The temporary name sits next to `to` (for example audiocpp_server.exe.tmp), so the rename
  // stays inside one folder and swaps the file in one step.
  const fs::path tmp = fs::path(to).concat(".tmp");
  std::error_code ec;
  if (from.empty()) {
    auto w = write_bytes(tmp, "#!/bin/sh\necho 'placeholder engine program' >&2\nexit 1\n");
    if (!w) return w;
  } else {
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(from, ec));
  }
  // Mode 0755 is set on the temporary file before the rename, so `to` never appears without
  // execute rights.
  fs::permissions(tmp,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) return std::unexpected(io_error(tmp, ec));
  fs::rename(tmp, to, ec);
  if (ec) return std::unexpected(io_error(to, ec));
  return {};
}

// F16 is split by package id: an id ending in "_f16" gives "f16", any other F16 id gives "bf16".
// The final empty return is reached only for a Quant value outside the three cases.
std::string precision_of(const FamilyModelEntry& model) {
  switch (model.quant) {
    case Quant::F16:
      return model.packageId.ends_with("_f16") ? "f16" : "bf16";
    case Quant::Q8:
      return "q8_0";
    case Quant::F32:
      return "f32";
  }
  return "";
}

// A linear search that keeps first-seen order; duplicates are dropped.
void push_unique(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

// "cpu" gives six names and "cuda" and "vulkan" one each; every other kind, including "metal" and
// "hip" from kKernelKinds, gives an empty list, which build_engine_folder turns into a BadRequest
// error.
std::vector<std::string> kernel_library_names(std::string_view kind) {
  if (kind == "cpu")
    return {"ggml.dll",           "ggml-base.dll",        "ggml-cpu-x64.dll",
            "ggml-cpu-sse42.dll", "ggml-cpu-haswell.dll", "ggml-cpu-skylakex.dll"};
  if (kind == "cuda") return {"ggml-cuda.dll"};
  if (kind == "vulkan") return {"ggml-vulkan.dll"};
  return {};
}

std::vector<std::string> msvc_runtime_library_names() {
  return {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll"};
}

std::vector<std::string> cuda_runtime_library_names() {
  return {"cudart64_13.dll", "cublas64_13.dll", "cublasLt64_13.dll"};
}

Result<std::vector<FamilyManifest>> shipped_manifests() {
  return load_family_manifests(fs::path{}, embedded_engines());
}

// One package per model in manifest order, with id and target directory both equal to the package
// id; for id "abc" the files are "abc/model.gguf" and "abc/config.json". model_spec_document
// depends on this order to pair specs[i] with models[i].
std::vector<SpecPackage> spec_packages(const FamilyManifest& manifest) {
  std::vector<SpecPackage> out;
  for (const FamilyModelEntry& model : manifest.models) {
    SpecPackage p;
    p.family = manifest.family;
    p.id = model.packageId;
    p.target_directory = model.packageId;
    p.files = {model.packageId + "/model.gguf", model.packageId + "/config.json"};
    out.push_back(std::move(p));
  }
  return out;
}

// Packages are concatenated family by family; a package id repeated across families stays repeated
// here.
std::vector<SpecPackage> spec_packages(const std::vector<FamilyManifest>& manifests) {
  std::vector<SpecPackage> out;
  for (const FamilyManifest& m : manifests) {
    auto some = spec_packages(m);
    out.insert(out.end(), some.begin(), some.end());
  }
  return out;
}

nlohmann::ordered_json model_spec_document(const FamilyManifest& manifest) {
  using Json = nlohmann::ordered_json;
  // The service task comes first, then each model's task and dependencies are added once, in order
  // of first appearance; for a service task "a" and model tasks "a" and "b", tasks is ["a","b"].
  std::vector<std::string> tasks{manifest.service.task};
  std::vector<std::string> deps;
  for (const FamilyModelEntry& model : manifest.models) {
    if (model.task) push_unique(tasks, *model.task);
    for (const std::string& d : model.deps.value_or(std::vector<std::string>{}))
      push_unique(deps, d);
  }
  const std::string description = fmt::format("{} · {}", manifest.vendor, manifest.name);

  Json packages = Json::array();
  const std::vector<SpecPackage> specs = spec_packages(manifest);
  // Only the first package is marked default, and it is also the recommended_package below.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const FamilyModelEntry& model = manifest.models[i];
    packages.push_back(Json{{"id", specs[i].id},
                            {"precision", precision_of(model)},
                            {"display_name", model.name},
                            {"default", i == 0},
                            {"target_directory", specs[i].target_directory},
                            {"files", specs[i].files}});
  }
  // category and status are fixed values; ui.tags holds only the service mode, and
  // recommended_package is an empty string when the manifest lists no models.
  return Json{
      {"family", manifest.family},
      {"display_name", manifest.name},
      {"description", description},
      {"category", "tts"},
      {"status", "stable"},
      {"tasks", tasks},
      {"languages", manifest.capabilities.languages},
      {"dependencies", deps},
      {"ui", Json{{"tags", Json::array({manifest.service.mode})},
                  {"recommended_package", specs.empty() ? std::string() : specs.front().id}}},
      {"package_defaults", Json{{"download", Json{{"repo", std::string(kHfRepository)}}}}},
      {"packages", packages},
  };
}

std::string placeholder_file_bytes(std::string_view package_id, std::string_view file) {
  if (file.ends_with(".gguf")) {
    // Magic, version 3, no tensors, no metadata.
    std::string bytes("GGUF");
    // Four magic bytes plus these 20 give a 24-byte file; only the first of the 20 is nonzero.
    const unsigned char rest[20] = {3};
    bytes.append(reinterpret_cast<const char*>(rest), sizeof rest);
    return bytes;
  }
  // Compact JSON carrying the package id and a placeholder flag.
  return nlohmann::ordered_json{{"package", package_id}, {"placeholder", true}}.dump();
}

std::string engine_version_json(const std::vector<std::string>& kernel_kinds,
                                std::int64_t synced_at) {
  // nlohmann::json, unlike ordered_json, keeps keys sorted, which yields the ascending key order;
  // syncedAt is written as a decimal string, so 1700000000 becomes "1700000000".
  const nlohmann::json record{{"audioCppVersion", std::string(kEngineTag)},
                              {"backend", kernel_kinds},
                              {"buildDate", ""},
                              {"gitSha", nullptr},
                              {"modelSet", "custom"},
                              {"sourceDir", nullptr},
                              {"syncedAt", std::to_string(synced_at)}};
  return record.dump(2);
}

Result<void> build_engine_folder(const EngineFolderOptions& options,
                                 const std::vector<FamilyManifest>& manifests) {
  const fs::path& out = options.out;
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return std::unexpected(io_error(out, ec));

  if (auto r = install_program(options.server_exe, out / "audiocpp_server.exe"); !r) return r;
  if (auto r = install_program(options.cli_exe, out / "audiocpp_cli.exe"); !r) return r;

  // Every requested kind is checked before any library file is written, though the programs above
  // are already installed.
  for (const std::string& k : options.kernels)
    if (std::find(std::begin(kKernelKinds), std::end(kKernelKinds), k) == std::end(kKernelKinds))
      return std::unexpected(AppError(ErrorKind::BadRequest, "unknown kernel kind " + k));
  std::vector<std::string> libraries;
  std::vector<std::string> installed_kinds;
  // Walking kKernelKinds rather than options.kernels puts libraries and installed_kinds in
  // catalogue order and counts a repeated kind once: {"cuda","cpu","cuda"} gives installed_kinds
  // {"cpu","cuda"} and seven libraries.
  for (std::string_view kind : kKernelKinds) {
    if (std::find(options.kernels.begin(), options.kernels.end(), kind) == options.kernels.end())
      continue;
    auto names = kernel_library_names(kind);
    if (names.empty())
      return std::unexpected(AppError(ErrorKind::BadRequest,
                                      fmt::format("no {} kernel in the windows release", kind)));
    libraries.insert(libraries.end(), names.begin(), names.end());
    installed_kinds.emplace_back(kind);
  }
  if (options.msvc_runtime)
    for (const std::string& name : msvc_runtime_library_names()) libraries.push_back(name);
  for (const std::string& name : libraries)
    if (auto r = write_bytes(out / name, "placeholder library " + name + "\n"); !r) return r;

  const fs::path specs = out / "model_specs";
  // The whole model_specs folder is removed first, so specs of families no longer passed
  // disappear; a missing folder is not an error.
  fs::remove_all(specs, ec);
  if (ec) return std::unexpected(io_error(specs, ec));
  for (const FamilyManifest& m : manifests)
    if (auto r = write_bytes(specs / (m.family + ".json"), model_spec_document(m).dump(2)); !r)
      return r;

  if (auto r = write_bytes(out / "tools" / "README.txt",
                           "Tools of the stand-in engine build (placeholder).\n");
      !r)
    return r;

  if (options.version_file) {
    // Clamped to zero below, so a clock set before the epoch cannot give a negative syncedAt.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (auto r = write_bytes(out / "version.json",
                             engine_version_json(installed_kinds, std::max<std::int64_t>(now, 0)));
        !r)
      return r;
  }
  return {};
}

Result<std::vector<fs::path>> install_placeholder_packages(
    const fs::path& models_dir, const std::vector<std::string>& package_ids,
    const std::vector<FamilyManifest>& manifests) {
  std::map<std::string, SpecPackage> by_id;
  // emplace keeps the first package for a repeated id.
  for (SpecPackage& p : spec_packages(manifests)) by_id.emplace(p.id, std::move(p));

  std::vector<fs::path> folders;
  for (const std::string& id : package_ids) {
    const auto it = by_id.find(id);
    // An unknown id fails with PackageMissing; files of ids handled earlier stay on disk.
    if (it == by_id.end())
      return std::unexpected(
          AppError(ErrorKind::PackageMissing, fmt::format("no manifest lists package {}", id)));
    const SpecPackage& p = it->second;
    const fs::path folder = models_dir / p.family / p.id;
    const std::string prefix = p.target_directory + "/";
    for (const std::string& file : p.files) {
      // The target-directory prefix is stripped: "abc/model.gguf" with target "abc" becomes
      // <models_dir>/<family>/abc/model.gguf. Files without the prefix keep their path.
      const std::string rel = file.starts_with(prefix) ? file.substr(prefix.size()) : file;
      const fs::path target = folder / rel;
      std::error_code ec;
      // An existing regular file is kept; an error while checking counts as absent, so the file is
      // written.
      if (fs::is_regular_file(target, ec)) continue;
      if (auto r = write_bytes(target, placeholder_file_bytes(p.id, file)); !r)
        return std::unexpected(r.error());
    }
    std::error_code ec;
    // Makes sure the folder exists even for a package whose file list is empty.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    folders.push_back(folder);
  }
  return folders;
}

}  // namespace vantrel::fakes
