#include "platform/fs.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel::platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Renames without ever replacing `to`. Falls back to link + unlink on file systems that do not
// support RENAME_NOREPLACE; link refuses an existing target as well.
int rename_noreplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (::link(from, to) != 0) return -1;
  if (::unlink(from) != 0) {
    const int saved = errno;
    ::unlink(to);
    errno = saved;
    return -1;
  }
  return 0;
}

// Upper bound on the numbered names tried before giving up.
constexpr int kMaxSuffix = 100000;

}  // namespace

std::expected<std::filesystem::path, std::error_code> rename_aside(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view stem,
    std::string_view ext) {
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string name(stem);
    if (n > 0) {
      name += '-';
      name += std::to_string(n);
    }
    name += ext;
    const std::filesystem::path to = dir / name;
    if (rename_noreplace(from.c_str(), to.c_str()) == 0) return to;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

namespace {

// Writes all of `bytes` to a file opened with `flags`, then closes it.
std::expected<void, std::error_code> write_with_flags(const std::filesystem::path& path,
                                                      std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  if (fd < 0) return std::unexpected(last_error());
  std::error_code failure;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = last_error();
  if (failure) return std::unexpected(failure);
  return {};
}

}  // namespace

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  return write_with_flags(path, bytes, O_APPEND);
}

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return write_with_flags(path, bytes, O_TRUNC);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace vantrel::platform
