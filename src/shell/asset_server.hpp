#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/embedded.hpp"
#include "shell/asset_scope.hpp"

namespace vantrel::shell {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// An empty plain-text answer with `status`.
AssetResponse status_response(int status);

// Content type by file extension.
std::string_view content_type_for(std::string_view path);

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);

// A file of the built front end by its exact path ("/" means "/index.html").
AssetResponse serve_embedded(EmbeddedTable table, std::string_view path);

// A local file under the "/_asset/<percent-encoded absolute path>" route. GET and HEAD only;
// honours a single "bytes=" range.
AssetResponse serve_local_file(const AssetScope& scope, std::string_view encoded_path,
                               std::string_view method, std::optional<std::string_view> range);

inline constexpr std::string_view kAssetRoute = "/_asset/";

}  // namespace vantrel::shell
