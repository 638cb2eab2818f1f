#pragma once

#include <filesystem>
#include <optional>

namespace vantrel::platform {

// The running executable's path, when the system can tell it.
std::optional<std::filesystem::path> executable_path();
// The user's home folder ($HOME), when set.
std::optional<std::filesystem::path> home_dir();
// Per-user cache and data folders ($XDG_CACHE_HOME, $XDG_DATA_HOME or their defaults).
std::optional<std::filesystem::path> user_cache_dir();
std::optional<std::filesystem::path> user_data_dir();

}  // namespace vantrel::platform
