/*
 * Builds the model catalog from three sources: the JSON spec files under engine/model_specs, sizes
 * from registry.json in the models folder, and the folders under models/imported. Each spec file
 * contributes one entry per package, combining fields shared by the whole spec with the package's
 * own. Each package's install state is found by looking for its folder and its listed files on
 * disk. Imported folders become entries of their own, their size measured by walking them.
 * Unreadable or malformed files are passed over rather than failing the build, and the result is
 * sorted with tts entries first.
 */
#include "models/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"
#include "platform/staging_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Bytes in a binary gigabyte (1024^3), used to turn measured folder sizes into gigabytes.
constexpr double kBytesPerGb = 1073741824.0;

// The text at `key`, or `fallback` when absent or not a text.
std::string text_at(const json::Value& obj, std::string_view key, std::string fallback = {}) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::vector<std::string> texts_at(const json::Value& obj, std::string_view key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const json::Value& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Any read or parse failure gives nullopt, so callers treat a broken file like a missing one.
std::optional<json::Value> parse_file(const fs::path& p) {
  auto bytes = platform::read_file(p);
  if (!bytes) return std::nullopt;
  auto value = json::parse_value(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Maps packageId to sizeGb. An entry missing either field, or holding the wrong types, is skipped,
// and a repeated id keeps its last size. A missing or malformed registry gives an empty map.
std::map<std::string, double> read_sizes(const fs::path& models_dir) {
  std::map<std::string, double> sizes;
  auto doc = parse_file(models_dir / "registry.json");
  if (!doc || !doc->is_object()) return sizes;
  auto it = doc->find("packages");
  if (it == doc->end() || !it->is_array()) return sizes;
  for (const json::Value& e : *it) {
    if (!e.is_object()) continue;
    auto id = e.find("packageId");
    auto size = e.find("sizeGb");
    if (id == e.end() || !id->is_string() || size == e.end() || !size->is_number()) continue;
    sizes[id->get<std::string>()] = size->get<double>();
  }
  return sizes;
}

// What a spec file says of all its packages alike.
struct SpecCommon {
  std::string family;
  std::string display_name;
  std::string description;
  std::string category;
  std::string status;
  std::vector<std::string> tasks;
  std::vector<std::string> languages;
  std::vector<std::string> deps;
  std::vector<std::string> tags;
  std::string recommended;  // package id
  std::optional<json::Value> default_download;
};

SpecCommon read_spec_common(const json::Value& spec, const std::string& family) {
  SpecCommon c;
  c.family = family;
  // The display name falls back to the family name when the spec has none.
  c.display_name = text_at(spec, "display_name", family);
  c.description = text_at(spec, "description");
  c.category = text_at(spec, "category");
  c.status = text_at(spec, "status");
  c.tasks = texts_at(spec, "tasks");
  c.languages = texts_at(spec, "languages");
  c.deps = texts_at(spec, "dependencies");
  if (auto ui = spec.find("ui"); ui != spec.end() && ui->is_object()) {
    c.tags = texts_at(*ui, "tags");
    c.recommended = text_at(*ui, "recommended_package");
  }
  // The spec's default download, used by packages that have none of their own.
  if (auto d = spec.find("package_defaults"); d != spec.end() && d->is_object())
    if (auto dl = d->find("download"); dl != d->end()) c.default_download = *dl;
  return c;
}

// The hub repositories of a package: the Hugging Face one as its download names it, if it does.
CatalogSources package_sources(const json::Value& download) {
  CatalogSources sources;
  // Both hubs start from the built-in repositories; only the Hugging Face one can be replaced, by
  // a text `repo` in the download.
  sources.modelscope = std::string(kModelScopeRepository);
  sources.hf = std::string(kHuggingFaceRepository);
  if (download.is_object())
    if (auto repo = download.find("repo"); repo != download.end() && repo->is_string())
      sources.hf = repo->get<std::string>();
  return sources;
}

// Where the package stands in its folder: not there, all its files there, or some missing.
void note_install_state(ModelCatalogEntry& e, const fs::path& folder) {
  const bool present = platform::is_dir(folder);
  // Files are only checked when the folder exists and the package lists some, so a present folder
  // listing no files counts as ready.
  e.missingFiles = present && !e.files.empty()
                       ? collect_missing_files(e.files, folder, e.targetDirectory)
                       : std::vector<std::string>{};
  // localPath is set only for ready packages, so corrupted or absent ones leave it unset.
  e.status = !present ? "not-installed" : e.missingFiles->empty() ? "ready" : "corrupted";
  if (e.status == "ready") e.localPath = path_text(folder);
}

ModelCatalogEntry package_entry(const json::Value& pkg, const std::string& id,
                                const SpecCommon& spec, const fs::path& models_dir,
                                const std::map<std::string, double>& sizes) {
  ModelCatalogEntry e;
  e.packageId = id;
  e.family = spec.family;
  e.variant = spec.display_name;
  e.precision = text_at(pkg, "precision");
  e.quant = quant_from_precision(e.precision);
  e.name = text_at(pkg, "display_name", id);
  // The size comes only from the registry, and a non-finite value such as NaN is ignored.
  if (auto s = sizes.find(id); s != sizes.end() && std::isfinite(s->second)) e.sizeGb = s->second;
  e.deps = spec.deps;
  // A package's own download wins over the spec default, and the hub sources are derived from
  // whichever was chosen.
  if (auto dl = pkg.find("download"); dl != pkg.end())
    e.download = *dl;
  else if (spec.default_download)
    e.download = *spec.default_download;
  e.sources = package_sources(e.download);
  if (auto d = pkg.find("default"); d != pkg.end() && d->is_boolean()) e.isDefault = d->get<bool>();
  e.targetDirectory = text_at(pkg, "target_directory");
  e.files = texts_at(pkg, "files");
  // The install folder is <models>/<family>/<id>.
  note_install_state(e, models_dir / fs::path(spec.family) / fs::path(id));
  e.displayName = spec.display_name;
  e.description = spec.description;
  e.category = spec.category;
  e.specStatus = spec.status;
  e.tasks = spec.tasks;
  e.languages = spec.languages;
  e.tags = spec.tags;
  // An empty recommended id never matches, since packages with empty ids are skipped before
  // reaching here.
  e.recommended = id == spec.recommended;
  return e;
}

// The entries of one spec file's packages; a spec without a family or a package list gives none.
void append_spec_entries(const json::Value& spec, const fs::path& models_dir,
                         const std::map<std::string, double>& sizes,
                         std::vector<ModelCatalogEntry>& out) {
  // A spec without a family, or without a packages array, adds nothing. Packages that are not
  // objects or lack an id are skipped one by one.
  const std::string family = text_at(spec, "family");
  if (family.empty()) return;
  auto packages = spec.find("packages");
  if (packages == spec.end() || !packages->is_array()) return;
  const SpecCommon common = read_spec_common(spec, family);
  for (const json::Value& pkg : *packages) {
    if (!pkg.is_object()) continue;
    const std::string id = text_at(pkg, "id");
    if (id.empty()) continue;
    out.push_back(package_entry(pkg, id, common, models_dir, sizes));
  }
}

ModelCatalogEntry imported_entry(const fs::path& dir) {
  ModelCatalogEntry e;
  const std::string name = path_text(dir.filename());
  e.packageId = e.variant = e.name = e.displayName = name;
  e.family = e.category = "imported";
  e.quant = "unknown";
  // A folder measuring 0 bytes leaves both sizes unset.
  if (const std::uint64_t bytes = dir_size_bytes(dir); bytes != 0)
    e.sizeGb = e.installedSizeGb = static_cast<double>(bytes) / kBytesPerGb;
  e.sources = {std::string(kHuggingFaceRepository), std::string(kModelScopeRepository)};
  e.status = "ready";
  e.localPath = path_text(dir);
  e.specStatus = "local";
  e.tags = {"Local"};
  return e;
}

}  // namespace

// Normalizes precision spellings to short quant names, e.g. "bf16" gives "16". An unlisted
// spelling passes through as it is.
std::string quant_from_precision(std::string_view precision) {
  if (precision == "q8_0" || precision == "q8") return "q8";
  if (precision == "fp16" || precision == "bf16" || precision == "f16" || precision == "16")
    return "16";
  if (precision == "fp32" || precision == "f32") return "f32";
  return std::string(precision);
}

std::uint64_t dir_size_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  (void)platform::walk_tree(dir, {.follow_root_link = false}, [&](const platform::WalkEntry& e) {
    if (!e.mount_point) total += e.size;  // what is mounted here is not the package's
    return platform::WalkNext::Enter;
  });
  return total;
}

std::vector<std::string> collect_missing_files(const std::vector<std::string>& files,
                                               const fs::path& package_dir,
                                               std::string_view target_directory) {
  std::vector<std::string> missing;
  // With target_directory "ckpt", the file "ckpt/model.bin" counts as present at either
  // <package>/ckpt/model.bin or <package>/model.bin.
  const std::string prefix =
      target_directory.empty() ? std::string() : fmt::format("{}/", target_directory);
  for (const std::string& f : files) {
    bool present = platform::is_regular(package_dir / fs::path(f));
    if (!present && !prefix.empty() && f.starts_with(prefix))
      present = platform::is_regular(package_dir / fs::path(f.substr(prefix.size())));
    // Missing files keep their spelling from the list, prefix included.
    if (!present) missing.push_back(f);
  }
  return missing;
}

Result<std::vector<ModelCatalogEntry>> build_model_catalog(const fs::path& root,
                                                           const fs::path& models_dir) {
  const fs::path specs_dir = root / "engine" / "model_specs";
  // Without the specs folder no catalog can be built, so a config error naming that folder is
  // returned.
  if (!platform::is_dir(specs_dir))
    return std::unexpected(AppError::config(fmt::format(
        "未找到 model_specs 目录：{}（请先执行 node scripts/fetch-engine 归位引擎资源）",
        path_text(specs_dir))));
  const std::map<std::string, double> sizes = read_sizes(models_dir);

  std::vector<ModelCatalogEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(specs_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  // An error while stepping through the folder ends the loop and keeps the entries gathered so
  // far, rather than failing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    const std::size_t dot = name.rfind('.');
    // Only names whose last extension is exactly "json", in lower case, are read.
    if (dot == std::string::npos || std::string_view(name).substr(dot + 1) != "json") continue;
    auto spec = parse_file(it->path());
    if (!spec || !spec->is_object()) continue;
    append_spec_entries(*spec, models_dir, sizes, entries);
  }

  // A missing imported folder sets `ec` and simply adds no entries.
  fs::directory_iterator imported(models_dir / "imported", ec);
  if (!ec) {
    for (; imported != fs::directory_iterator(); imported.increment(ec)) {
      if (ec) break;
      // An import's copy under way, or one an ended import left, is no package.
      if (platform::StagingFolder::is_staging_name(imported->path().filename().native())) continue;
      // Only folders become imported entries; plain files there are ignored.
      if (platform::is_dir(imported->path())) entries.push_back(imported_entry(imported->path()));
    }
  }

  // Stable, so entries sharing a category and family keep the order they were added, such as a
  // spec's package order. Because false sorts before true, tts entries come first, then entries
  // are ordered by category and family bytewise.
  std::stable_sort(
      entries.begin(), entries.end(), [](const ModelCatalogEntry& a, const ModelCatalogEntry& b) {
        return std::tuple(a.category != "tts", std::string_view(a.category),
                          std::string_view(a.family)) < std::tuple(b.category != "tts",
                                                                   std::string_view(b.category),
                                                                   std::string_view(b.family));
      });
  return entries;
}

}  // namespace vantrel
