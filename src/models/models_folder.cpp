#include "models/models_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/app_config.hpp"
#include "core/atomic_write.hpp"
#include "core/config_store.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) {
  return utf8_lossy(p.native());
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The canonical form of `p` (missing tail components kept as written), or `p` when it cannot be
// resolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? p : r;
}

std::vector<ModelCatalogEntry> catalog_or_empty(const ModelsDirState& state,
                                                const fs::path& models_dir) {
  auto catalog = build_model_catalog(state.root(), models_dir);
  return catalog ? std::move(*catalog) : std::vector<ModelCatalogEntry>{};
}

AppError package_missing(std::string_view id) {
  return AppError(ErrorKind::PackageMissing, std::string(id));
}

// The final component of `s` without its last extension; "imported" when there is none usable.
std::string fallback_name(const fs::path& s) {
  std::string stem = s.filename().empty() ? std::string() : s.stem().native();
  return is_plain_package_id(stem) ? stem : std::string("imported");
}

struct Destination {
  std::string family;
  std::string package_id;
  bool matched = false;
};

Destination find_destination(const std::vector<ModelCatalogEntry>& catalog, const fs::path& source,
                             const std::optional<std::string>& package_id, bool source_is_file) {
  const auto usable = [](const ModelCatalogEntry& e) {
    return is_plain_package_id(e.family) && is_plain_package_id(e.packageId);
  };
  if (package_id) {
    auto it = std::ranges::find(catalog, *package_id, &ModelCatalogEntry::packageId);
    if (it != catalog.end()) {
      if (!is_plain_package_id(it->family)) return {};
      return {it->family, *package_id, true};
    }
  }
  const std::string last = source.filename().native();
  if (last.empty()) return {};
  for (const ModelCatalogEntry& e : catalog) {
    bool hit = false;
    if (source_is_file) {
      hit = std::ranges::any_of(
          e.files, [&](const std::string& f) { return f == last || f.ends_with("/" + last); });
    } else {
      hit = e.targetDirectory == last || e.packageId == last;
    }
    if (hit) return usable(e) ? Destination{e.family, e.packageId, true} : Destination{};
  }
  return {};
}

}  // namespace

fs::path current_models_dir(const ModelsDirState& state) {
  return state.models_dir();
}

ModelsDirInfo models_dir_info_of(const ModelsDirState& state) {
  const fs::path default_dir = state.root() / "models";
  const fs::path dir = current_models_dir(state);
  return {path_text(dir), path_text(default_dir), dir == default_dir};
}

std::optional<fs::path> locate_package_dir(const fs::path& models_dir,
                                           std::string_view package_id) {
  const fs::path name{std::string(package_id)};
  if (is_dir(models_dir / name)) return models_dir / name;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(models_dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::ranges::sort(entries);
  for (const fs::path& e : entries)
    if (is_dir(e / name)) return e / name;
  return std::nullopt;
}

bool dir_contains_file(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status own = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(own)) {
      if (dir_contains_file(it->path())) return true;
    } else if (fs::is_regular_file(it->status(type_ec)) && !type_ec) {
      return true;
    }
  }
  return false;
}

Result<void> copy_package_tree(const fs::path& from, const fs::path& to) {
  if (is_link(to)) return std::unexpected(AppError::io(ELOOP));
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(AppError::io(ec));
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return std::unexpected(AppError::io(ec));
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(own)) {
      if (auto r = copy_package_tree(it->path(), target); !r) return r;
    } else if (auto r = platform::copy_file(it->path(), target); !r) {
      return std::unexpected(AppError::io(r.error()));
    }
  }
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

Result<std::vector<ModelCatalogEntry>> models_catalog(const ModelsDirState& state) {
  return build_model_catalog(state.root(), current_models_dir(state));
}

Result<ModelsDirInfo> models_set_dir(const ConfigPath& config_path, ModelsDirState& state,
                                     const std::optional<std::string>& path) {
  std::optional<std::string> dir;
  if (path) {
    const std::string_view trimmed = trim_whitespace(*path);
    if (!trimmed.empty()) {
      if (auto checked = path_from_outside(trimmed); !checked)
        return std::unexpected(AppError::io(checked.error()));
      dir = std::string(trimmed);
    }
  }
  auto lock = lock_json_file(config_path.path);
  AppConfig config = load_app_config(config_path.path);
  config.modelsDir = dir;
  if (auto valid = validate_app_config(config); !valid) return std::unexpected(valid.error());
  if (auto saved = save_app_config(config_path.path, config); !saved)
    return std::unexpected(saved.error());
  if (auto resolved_dir = resolve_models_dir(state, config); !resolved_dir)
    return std::unexpected(resolved_dir.error());
  return models_dir_info_of(state);
}

Result<ModelVerifyResult> model_verify(const ModelsDirState& state, std::string_view package_id) {
  if (!is_plain_package_id(package_id)) return std::unexpected(package_missing(package_id));
  const fs::path models_dir = current_models_dir(state);
  const auto folder = locate_package_dir(models_dir, package_id);
  if (!folder) return std::unexpected(package_missing(package_id));
  const auto catalog = catalog_or_empty(state, models_dir);
  auto entry = std::ranges::find(catalog, package_id, &ModelCatalogEntry::packageId);
  ModelVerifyResult result;
  if (entry != catalog.end() && !entry->files.empty())
    result.missingFiles = collect_missing_files(entry->files, *folder, entry->targetDirectory);
  else if (!dir_contains_file(*folder))
    result.missingFiles = {"(目录为空)"};
  result.ok = result.missingFiles.empty();
  return result;
}

Result<ModelRemoveResult> model_remove(const ModelsDirState& state, std::string_view package_id) {
  if (!is_plain_package_id(package_id)) return std::unexpected(package_missing(package_id));
  const fs::path models_dir = current_models_dir(state);
  const auto folder = locate_package_dir(models_dir, package_id);
  if (!folder) return std::unexpected(package_missing(package_id));
  // The folder's parent, links resolved, must be the models folder or lie below it.
  std::error_code ec;
  const fs::path parent = fs::canonical(folder->parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  const fs::path base = fs::canonical(models_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (!path_is_within(parent, base)) return std::unexpected(AppError::io(EXDEV));
  fs::remove_all(*folder, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return ModelRemoveResult{};
}

Result<ModelImportResult> model_import(const ModelsDirState& state, std::string_view path,
                                       const std::optional<std::string>& package_id) {
  if (package_id && !is_plain_package_id(*package_id))
    return std::unexpected(
        AppError(ErrorKind::Io, fmt::format("模型包名不可用：{}", utf8_lossy(*package_id))));
  auto source = path_from_outside(path);
  if (!source) return std::unexpected(AppError::io(source.error()));
  std::error_code ec;
  const fs::file_status st = fs::status(*source, ec);
  if (ec || !fs::exists(st))
    return std::unexpected(AppError(ErrorKind::Io, fmt::format("路径不存在：{}", path)));

  const fs::path models_dir = current_models_dir(state);
  const auto catalog = catalog_or_empty(state, models_dir);
  const bool source_is_file = fs::is_regular_file(st);
  Destination d = find_destination(catalog, *source, package_id, source_is_file);
  if (!d.matched) d = {"imported", fallback_name(*source), false};
  const fs::path dest = models_dir / fs::path(d.family) / fs::path(d.package_id);

  const bool source_is_dir = fs::is_directory(st);
  const fs::path real_source = resolved(*source);
  const fs::path real_dest = resolved(dest);
  const bool same = source_is_dir && real_source == real_dest;
  if (source_is_dir && !same && path_is_within(real_dest, real_source))
    return std::unexpected(AppError::io(EINVAL));  // a folder never goes into itself

  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (is_link(dest)) return std::unexpected(AppError::io(ELOOP));
  if (source_is_dir) {
    if (!same)
      if (auto r = copy_package_tree(*source, dest); !r) return std::unexpected(r.error());
  } else {
    const fs::path name =
        source->filename().empty() ? fs::path(fallback_name(*source)) : source->filename();
    const fs::path target = dest / name;
    if (!fs::equivalent(*source, target, ec) || ec) {
      if (auto r = platform::copy_file(*source, target); !r)
        return std::unexpected(AppError::io(r.error()));
    }
  }
  return ModelImportResult{d.matched, d.package_id, path_text(dest)};
}

}  // namespace vantrel
