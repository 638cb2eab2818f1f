#include "models/models_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/app_config.hpp"
#include "core/atomic_write.hpp"
#include "core/config_store.hpp"
#include "core/text.hpp"
#include "core/tree_error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"
#include "platform/staging_folder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The canonical form of `p` (missing tail components kept as written), or `p` when it cannot be
// resolved; without a trailing separator either way.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return lexical_path(ec ? p : r);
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

// Where a package folder is removed from: the models folder, links resolved, and the names below
// it, which the removal opens without following a link.
struct PackagePlace {
  fs::path base;
  fs::path relative;
};

// The package folder `folder` that locate_package_dir found, as the place to remove: its parent,
// links resolved, is the models folder or lies below it (otherwise it is reached through a link
// and nothing is removed), and its name is the package id. A link is removed by itself; a folder
// must be neither the models folder nor its parent (a mount can show them again below).
Result<PackagePlace> removable_package_dir(const fs::path& models_dir, const fs::path& folder,
                                           std::string_view package_id) {
  std::error_code ec;
  const fs::path parent = fs::canonical(folder.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  const fs::path base = fs::canonical(models_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (!path_is_within(parent, base))
    return std::unexpected(
        AppError(ErrorKind::Io, "模型包目录经由链接到达，未删除任何内容：" + path_text(folder)));
  const fs::path target = parent / fs::path(std::string(package_id));
  const auto refused = std::unexpected(AppError::io(EXDEV));
  if (!fs::equivalent(target, folder, ec) || ec) return refused;
  const PackagePlace place{base, target.lexically_relative(base)};
  if (is_link(target)) return place;
  for (const fs::path& kept : {base, base.parent_path()})
    if (fs::equivalent(target, kept, ec) || ec) return refused;
  return place;
}

// Fills a new folder beside the package folder `to` with `fill`, then puts it in the place of
// `to` (merged into what is there). The family folder above it is made when missing and opened
// once, links on the way to it followed (a family kept on another disk); the copy is made and put
// in place from that descriptor, never through a link at `to` or below. On failure nothing of the
// copy stays.
template <class Fill>
Result<void> copy_staged(const fs::path& to, Fill fill) {
  if (auto made = platform::create_folders(to.parent_path()); !made)
    return std::unexpected(AppError::io(made.error()));
  auto staged = platform::StagingFolder::create(to.parent_path(), to.filename());
  if (!staged) return std::unexpected(AppError::io(staged.error()));
  platform::TreeResult copied = fill(*staged);
  if (copied) copied = staged->place();
  if (!copied) return std::unexpected(tree_error(copied.error()));
  return {};
}

}  // namespace

fs::path current_models_dir(const ModelsDirState& state) {
  return state.models_dir();
}

ModelsDirInfo models_dir_info_of(const ModelsDirState& state) {
  const fs::path default_dir = state.root() / "models";
  const fs::path dir = current_models_dir(state);
  return {path_text(dir), path_text(default_dir), lexical_path(dir) == lexical_path(default_dir)};
}

std::optional<fs::path> locate_package_dir(const fs::path& models_dir,
                                           std::string_view package_id) {
  const fs::path name{std::string(package_id)};
  if (platform::is_dir(models_dir / name)) return models_dir / name;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(models_dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  std::ranges::sort(entries);
  for (const fs::path& e : entries)
    if (platform::is_dir(e / name)) return e / name;
  return std::nullopt;
}

bool dir_contains_file(const fs::path& dir) {
  bool found = false;
  (void)platform::walk_tree(dir, {}, [&](const platform::WalkEntry& e) {
    // A link to a regular file counts; a link is never entered.
    found = e.kind == platform::EntryKind::File ||
            (e.kind == platform::EntryKind::Link && platform::is_regular(e.path));
    return found ? platform::WalkNext::Stop : platform::WalkNext::Enter;
  });
  return found;
}

Result<void> copy_package_tree(const fs::path& from, const fs::path& to) {
  return copy_staged(to, [&](platform::StagingFolder& staged) { return staged.copy_tree(from); });
}

void remove_abandoned_imports(const fs::path& models_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(models_dir, ec), end; !ec && it != end; it.increment(ec))
    if (platform::is_dir(it->path())) platform::StagingFolder::remove_abandoned(it->path());
}

void abandon_running_imports() {
  platform::StagingFolder::remove_own();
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
  auto target = removable_package_dir(models_dir, *folder, package_id);
  if (!target) return std::unexpected(target.error());
  if (auto removed = platform::remove_tree_beneath(target->base, target->relative); !removed)
    return std::unexpected(tree_error(removed.error()));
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

  // Named by what it is written as: "x/" and "x/." are the folder x.
  const fs::path named = lexical_path(*source);
  const bool source_is_file = fs::is_regular_file(st);
  const bool source_is_dir = fs::is_directory(st);
  if (!source_is_file && !source_is_dir) return std::unexpected(AppError::io(EINVAL));

  const fs::path models_dir = current_models_dir(state);
  const auto catalog = catalog_or_empty(state, models_dir);
  Destination d = find_destination(catalog, named, package_id, source_is_file);
  if (!d.matched) d = {"imported", fallback_name(named), false};
  const fs::path dest = models_dir / fs::path(d.family) / fs::path(d.package_id);

  const fs::path real_source = resolved(*source);
  const fs::path real_dest = resolved(dest);
  const bool same = source_is_dir && real_source == real_dest;
  if (source_is_dir && !same && path_is_within(real_dest, real_source))
    return std::unexpected(AppError::io(EINVAL));  // a folder never goes into itself

  if (source_is_dir) {
    if (!same)
      if (auto r = copy_package_tree(*source, dest); !r) return std::unexpected(r.error());
  } else {
    const fs::path name =
        named.filename().empty() ? fs::path(fallback_name(named)) : named.filename();
    if (!fs::equivalent(*source, dest / name, ec) || ec) {
      auto copied = copy_staged(dest, [&](platform::StagingFolder& staged) {
        return staged.copy_file(*source, name.native());
      });
      if (!copied) return std::unexpected(copied.error());
    }
  }
  return ModelImportResult{d.matched, d.package_id, path_text(dest)};
}

}  // namespace vantrel
