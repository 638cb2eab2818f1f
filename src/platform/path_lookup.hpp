#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::platform {

// The first executable regular file named `name` in the folders of `search_path` (a
// colon-separated list; empty entries are skipped). Nothing for a name that holds a "/".
std::optional<std::filesystem::path> find_program_in(std::string_view name,
                                                     std::string_view search_path);

// find_program_in over the process's PATH; nothing when PATH is unset.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace vantrel::platform
