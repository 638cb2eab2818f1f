/*
 * Searches a colon-separated folder list in order for an executable regular file with the given
 * name; find_program takes the list from PATH.
 */
#include "platform/path_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantrel::platform {

std::optional<std::filesystem::path> find_program_in(std::string_view name,
                                                     std::string_view search_path) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::nullopt;
  while (!search_path.empty()) {
    const auto colon = search_path.find(':');
    const std::string_view dir = search_path.substr(0, colon);
    // The part after the last colon becomes the rest, so the loop ends; "a::b" gives an empty
    // middle entry, skipped below.
    search_path =
        colon == std::string_view::npos ? std::string_view() : search_path.substr(colon + 1);
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat st {};
    // stat follows links, so a link to an executable file counts; access checks execute permission
    // for the real user.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  return find_program_in(name, path);
}

}  // namespace vantrel::platform
