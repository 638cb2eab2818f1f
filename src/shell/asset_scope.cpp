#include "shell/asset_scope.hpp"

#include <algorithm>
#include <mutex>

#include "core/text.hpp"

namespace vantrel::shell {

namespace fs = std::filesystem;

void AssetScope::allow_directory(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) real = fs::absolute(dir).lexically_normal();
  std::unique_lock lock(mutex_);
  if (std::find(dirs_.begin(), dirs_.end(), real) == dirs_.end()) dirs_.push_back(real);
}

std::optional<fs::path> AssetScope::resolve(std::string_view path) const {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path requested{std::string(path)};
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
  std::shared_lock lock(mutex_);
  for (const auto& dir : dirs_)
    if (path_is_within(real, dir)) return real;
  return std::nullopt;
}

std::vector<fs::path> AssetScope::allowed() const {
  std::shared_lock lock(mutex_);
  return dirs_;
}

}  // namespace vantrel::shell
