/*
 * Decides whether a request may proceed: refusal returns a status and text to answer with, or
 * nothing to let the request through. Host and Origin are checked first, and then the page's files
 * pass without a token. Every other route needs exactly one matching X-Bridge-Token header before
 * the method and body rules apply.
 */
#include "bridge/request_gate.hpp"

#include <charconv>
#include <cstdint>

namespace vantrel::bridge {
namespace {

// Looks at every byte whatever the first difference is, so the time taken does not depend on how
// much of the token matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool has_token(const httplib::Request& req, std::string_view token) {
  return req.get_header_value_count("X-Bridge-Token") == 1 &&
         same_secret(req.get_header_value("X-Bridge-Token"), token);
}

// The page's own files: the same bytes for everyone, nothing private in them.
bool is_page_file(const httplib::Request& req) {
  return (req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/_");
}

bool host_allowed(const httplib::Request& req, int port) {
  // Needs exactly one Host header, matching the loopback name and port exactly: "localhost:8080"
  // passes on port 8080, but "LOCALHOST:8080" or a missing port does not.
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_allowed(const httplib::Request& req, int port) {
  const std::string p = std::to_string(port);
  // A request with no Origin header passes; any Origin it lists must match.
  for (std::size_t i = 0, n = req.get_header_value_count("Origin"); i < n; ++i) {
    const std::string origin = req.get_header_value("Origin", i);
    if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
  }
  return true;
}

}  // namespace

std::optional<std::pair<int, std::string_view>> RequestGate::refusal(
    const httplib::Request& req) const {
  if (!host_allowed(req, port) || !origin_allowed(req, port)) return std::pair{403, "forbidden"};
  // A Content-Length of "0" counts as no body, so a GET with Content-Length 5 is refused with 400.
  const bool has_body =
      req.has_header("Transfer-Encoding") ||
      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
  constexpr std::pair<int, std::string_view> kNoBody{400, "a request body is only for POST"};
  if (is_page_file(req)) return has_body ? std::optional(kNoBody) : std::nullopt;
  if (!has_token(req, token)) return std::pair{403, "forbidden"};
  if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
    return std::pair{405, "method not allowed"};
  if (req.method != "POST") return has_body ? std::optional(kNoBody) : std::nullopt;
  // httplib would inflate a compressed body past the length it was allowed.
  if (req.has_header("Content-Encoding"))
    return std::pair{415, "a request body must not be compressed"};
  std::uint64_t length = 0;
  const std::string value = req.get_header_value("Content-Length");
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  // A POST needs no Transfer-Encoding and a single Content-Length header of digits only; "12abc"
  // or an empty value gives 411.
  if (req.has_header("Transfer-Encoding") || req.get_header_value_count("Content-Length") != 1 ||
      ec != std::errc() || end != value.data() + value.size())
    return std::pair{411, "a request body needs one Content-Length"};
  if (length > kMaxBodyBytes) return std::pair{413, "request body too large"};
  return std::nullopt;
}

}  // namespace vantrel::bridge
