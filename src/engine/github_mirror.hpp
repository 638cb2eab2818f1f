#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The origin ("scheme://host") of the download mirror setting, or nothing when it is blank.
// A setting without a scheme gets "https"; any path is dropped.
std::optional<std::string> normalize_github_mirror(std::string_view setting);

// The URLs to try for `url`, mirror first: [mirror + "/" + url, url] or [url].
std::vector<std::string> apply_github_mirror(const std::optional<std::string>& mirror,
                                             const std::string& url);

}  // namespace vantrel
