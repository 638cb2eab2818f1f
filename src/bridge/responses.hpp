#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel::bridge {

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Sends `bytes` as they are, whatever the client accepts: httplib never re-encodes a sized
// provider. `owner` keeps the bytes alive. `length` is announced: more than `bytes` for a HEAD.
void send_as_is(httplib::Response& res, std::uint64_t length, std::string_view bytes,
                std::shared_ptr<const void> owner, const std::string& content_type);

// A 400 with `why` as plain text.
void bad_request(httplib::Response& res, std::string_view why);

}  // namespace vantrel::bridge
