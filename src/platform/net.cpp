/*
 * Finds a loopback TCP port that is free at this moment: a socket bound to port 0 gets one from
 * the kernel, and getsockname reads back which one.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys_error.hpp"

namespace vantrel::platform {

std::expected<std::uint16_t, FreePortError> free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(FreePortError{false, last_error()});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port at bind time.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(FreePortError{false, error});
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    // Here `reading` is true: the bind succeeded but the chosen port could not be read back.
    return std::unexpected(FreePortError{true, error});
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vantrel::platform
