#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::platform {

using CurlHeaders = std::vector<std::pair<std::string, std::string>>;

// One exchange through libcurl: http and https only (redirects too), no proxy of any kind.
struct CurlRequest {
  std::string_view method;  // "GET" or "POST"
  std::string_view url;
  const CurlHeaders* headers = nullptr;
  std::string_view body;                         // POST only
  std::chrono::milliseconds connect_timeout{0};  // 0: none
  std::chrono::milliseconds total_timeout{0};    // 0: none
  std::chrono::seconds stall_timeout{0};         // no byte for this long; 0: none
  std::uint64_t max_body_bytes = 0;
  bool follow_redirects = false;
  // Once, with the final response's status and headers, at the end of its head (before any
  // body byte, whether or not a body follows); false stops.
  std::function<bool(long status, const CurlHeaders& headers)> on_response;
  // Each piece of the final response's body; false stops.
  std::function<bool(std::string_view piece)> on_body;
  // Set from any thread to stop the exchange (looked at every 10 ms while idle).
  const std::atomic<bool>* cancel = nullptr;
};

struct CurlResponse {
  long status = 0;
  CurlHeaders headers;
};

// The client's own text of a failed exchange.
struct CurlFailure {
  std::string text;
};

std::expected<CurlResponse, CurlFailure> curl_exchange(const CurlRequest& request);

}  // namespace vantrel::platform
