/*
 * Reduces a mirror setting to its scheme and host, and builds the list of download URLs to try,
 * with the mirror first.
 */
#include "engine/github_mirror.hpp"

#include "core/text.hpp"

namespace vantrel {

std::optional<std::string> normalize_github_mirror(std::string_view setting) {
  std::string_view text = trim_whitespace(setting);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  const std::size_t separator = text.find("://");
  const bool has_scheme = separator != std::string_view::npos;
  std::string_view scheme;
  std::string_view rest = text;
  if (has_scheme) {
    scheme = trim_whitespace(text.substr(0, separator));
    rest = text.substr(separator + 3);
    // Text from a second "://" onward is cut off, so a doubled scheme does not run into the host.
    rest = rest.substr(0, rest.find("://"));
  }
  const std::string_view host = trim_whitespace(rest.substr(0, rest.find('/')));
  // A setting with a scheme but no host gives no mirror.
  if (host.empty()) return std::nullopt;
  return has_scheme ? std::string(scheme) + "://" + std::string(host)
                    : "https://" + std::string(host);
}

std::vector<std::string> apply_github_mirror(const std::optional<std::string>& mirror,
                                             const std::string& url) {
  std::vector<std::string> candidates;
  if (mirror) {
    // The mirror is put before the whole original URL; an empty mirror, or a URL that already
    // starts with it, adds no extra candidate.
    std::string first = mirror->empty() || url.starts_with(*mirror) ? url : *mirror + "/" + url;
    if (first != url) candidates.push_back(std::move(first));
  }
  // The original URL is always the last candidate, so a failing mirror falls back to it.
  candidates.push_back(url);
  return candidates;
}

}  // namespace vantrel
