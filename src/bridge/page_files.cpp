/*
 * Serves the page's embedded files and decides from Accept-Encoding whether a Brotli-stored file
 * may go out as stored. accepts_brotli walks the comma list and keeps the last verdict for "br"
 * and for "*"; serve_page_file joins every Accept-Encoding header into one list for it.
 */
#include "bridge/page_files.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "bridge/responses.hpp"
#include "platform/ascii.hpp"
#include "shell/asset_server.hpp"

namespace vantrel::bridge {
namespace {

constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

bool accepts_brotli(std::string_view list) {
  std::optional<bool> br, any;
  while (!list.empty()) {
    // Each element is a coding with optional ';' parameters, and a tail with no comma is the last
    // element. An empty element, such as the one after a trailing comma, matches no coding.
    const std::size_t comma = std::min(list.find(','), list.size());
    std::string_view element = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    const std::size_t semi = std::min(element.find(';'), element.size());
    const std::string_view coding = trim_ows(element.substr(0, semi));
    bool wanted = true;
    for (element.remove_prefix(semi); !element.empty();) {
      element.remove_prefix(1);  // the ';'
      const std::size_t next = std::min(element.find(';'), element.size());
      const std::string_view param = trim_ows(element.substr(0, next));
      element.remove_prefix(next);
      if (param.size() < 2 || !platform::ascii_iequals(param.substr(0, 2), "q=")) continue;
      const std::string_view q = param.substr(2);
      // A weight counts as wanted when it is only digits and dots with at least one nonzero digit:
      // "0.5" is, while "0", "0.000" and "" are not.
      wanted = !q.empty() && q.find_first_not_of("0123456789.") == std::string_view::npos &&
               q.find_first_of("123456789") != std::string_view::npos;
    }
    if (platform::ascii_iequals(coding, "br"))
      br = wanted;
    else if (coding == "*")
      any = wanted;
  }
  // An explicit "br" decides over "*": "br;q=0, *" gives false, "gzip, *;q=0.1" gives true, and an
  // empty list gives false.
  return br.value_or(any.value_or(false));
}

void serve_page_file(EmbeddedTable assets, const httplib::Request& req, httplib::Response& res) {
  // Set on every answer, since the body's encoding depends on that header.
  res.set_header("Vary", "Accept-Encoding");
  const std::string_view path = req.path == "/" ? std::string_view("/index.html") : req.path;
  std::string accepted;
  for (std::size_t i = 0, n = req.get_header_value_count("Accept-Encoding"); i < n; ++i)
    accepted += req.get_header_value("Accept-Encoding", i) + ",";
  const EmbeddedEntry* stored = find_embedded_entry(assets, path);
  shell::AssetResponse r;
  // The stored bytes are sent straight from the embedded entry, with no owner kept.
  if (stored != nullptr && stored->brotli && accepts_brotli(accepted)) {
    r.content_type = std::string(shell::content_type_for(path));
    res.set_header("Content-Encoding", "br");
    send_as_is(res, stored->size, {reinterpret_cast<const char*>(stored->data), stored->size},
               nullptr, r.content_type);
  } else {
    r = shell::serve_embedded(assets, req.path);
    auto body = std::make_shared<const std::string>(std::move(r.body));
    send_as_is(res, body->size(), *body, body, r.content_type);
  }
  res.status = r.status;
  for (const auto& [key, value] : r.headers) res.set_header(key, value);
  // Only a successful HTML answer gets the content policy.
  if (r.status == 200 && r.content_type.starts_with("text/html"))
    res.set_header("Content-Security-Policy", std::string(kCsp));
}

}  // namespace vantrel::bridge
