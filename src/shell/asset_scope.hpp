#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

namespace vantrel::shell {

// The folders whose files the page may load through the local-file protocol.
class AssetScope {
 public:
  // Allows every file below `dir` (which need not exist yet).
  void allow_directory(const std::filesystem::path& dir);

  // The real path of `path` when it names an existing regular file whose real location lies
  // inside an allowed folder (whole path components); otherwise nothing.
  std::optional<std::filesystem::path> resolve(std::string_view path) const;

  // True when nothing exists at the absolute `path` and its real location would lie inside an
  // allowed folder: a file of the scope that is gone, not one outside it.
  bool is_missing_inside(std::string_view path) const;

  std::vector<std::filesystem::path> allowed() const;

 private:
  bool holds(const std::filesystem::path& real) const;

  mutable std::shared_mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace vantrel::shell
