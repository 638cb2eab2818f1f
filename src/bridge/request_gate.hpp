#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel::bridge {

// The largest request body read. The biggest envelope the page sends is voices_save or
// voices_update with a recording as Base64: 16-bit mono WAV, so 64 MiB of text holds 48 MiB of
// audio, over 8 minutes at 48 kHz and 2 at 192 kHz, where reference clips run to 30 s.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// The checks every request passes before its body is read: it names this bridge as its host,
// comes from no other origin, carries the token unless it asks for one of the page's files, and
// announces a body only for POST, with one Content-Length up to kMaxBodyBytes.
struct RequestGate {
  std::string token;
  int port = 0;

  // Why a request is refused (status and text); nothing when it may go on.
  std::optional<std::pair<int, std::string_view>> refusal(const httplib::Request& req) const;
};

}  // namespace vantrel::bridge
