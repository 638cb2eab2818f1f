#pragma once

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace vantrel::platform {

// An open file descriptor, closed when destroyed.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor; the error of the close, if any.
  std::expected<void, std::error_code> close() {
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
      return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
  }

 private:
  int fd_;
};

}  // namespace vantrel::platform
