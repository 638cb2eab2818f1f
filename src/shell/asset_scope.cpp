/*
 * Keeps the allowed folders in a list under a shared mutex and decides whether a requested path
 * may be served. A request must be absolute, non-empty and free of NUL bytes; it is then resolved
 * through links to its real location and matched against each allowed folder by path_is_within.
 * allow_directory stores folders in resolved form, so both sides of that match are real paths.
 */
#include "shell/asset_scope.hpp"

#include <algorithm>
#include <mutex>

#include "core/text.hpp"

namespace vantrel::shell {

namespace fs = std::filesystem;

void AssetScope::allow_directory(const fs::path& dir) {
  std::error_code ec;
  // weakly_canonical resolves only the part that exists, so a folder not made yet is still stored;
  // on a failure the absolute, lexically normalized path is kept instead, and a folder already
  // listed is not added twice.
  fs::path real = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) real = fs::absolute(dir).lexically_normal();
  std::unique_lock lock(mutex_);
  if (std::find(dirs_.begin(), dirs_.end(), real) == dirs_.end()) dirs_.push_back(real);
}

namespace {

// `path` as an absolute path, or nothing when it is relative, empty or holds a NUL.
std::optional<fs::path> absolute_request(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path requested{std::string(path)};
  if (!requested.is_absolute()) return std::nullopt;
  return requested;
}

}  // namespace

bool AssetScope::holds(const fs::path& real) const {
  std::shared_lock lock(mutex_);
  return std::any_of(dirs_.begin(), dirs_.end(),
                     [&](const fs::path& dir) { return path_is_within(real, dir); });
}

std::optional<fs::path> AssetScope::resolve(std::string_view path) const {
  const auto requested = absolute_request(path);
  if (!requested) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(*requested, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
  if (!holds(real)) return std::nullopt;
  return real;
}

bool AssetScope::is_missing_inside(std::string_view path) const {
  const auto requested = absolute_request(path);
  if (!requested) return false;
  std::error_code ec;
  if (fs::symlink_status(*requested, ec).type() != fs::file_type::not_found) return false;
  // The real location of the part that exists, the rest as written.
  const fs::path real = fs::weakly_canonical(*requested, ec);
  return !ec && holds(real);
}

std::vector<fs::path> AssetScope::allowed() const {
  std::shared_lock lock(mutex_);
  return dirs_;
}

}  // namespace vantrel::shell
