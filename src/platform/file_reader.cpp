/*
 * Opens one regular file read-only and serves positioned reads with pread. pread leaves the file
 * offset untouched, so one FileReader can be read from several threads. The size is taken from
 * fstat at open and is not refreshed afterwards.
 */
#include "platform/file_reader.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys_error.hpp"

namespace vantrel::platform {

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  // O_NONBLOCK stops the open from waiting on a FIFO; the type check after fstat then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return FileReader(fd, static_cast<std::uint64_t>(st.st_size));
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::error_code> FileReader::read_at(std::uint64_t offset,
                                                                std::span<char> out) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    // Only a signal that interrupts the read causes a retry; a short read is returned as it is,
    // not looped to fill `out`.
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace vantrel::platform
