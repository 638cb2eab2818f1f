#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

namespace vantrel::platform {

// Why no free port could be had: binding the listener failed, or reading its address did.
struct FreePortError {
  bool reading = false;
  std::error_code error;
};

// A port the system hands to a listener bound to 127.0.0.1:0; the listener is closed at once,
// so another program may take the port before the caller binds it.
std::expected<std::uint16_t, FreePortError> free_loopback_port();

}  // namespace vantrel::platform
