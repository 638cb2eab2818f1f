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

  std::vector<std::filesystem::path> allowed() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace vantrel::shell
