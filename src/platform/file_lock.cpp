/*
 * Takes exclusive, non-blocking flock locks on regular files. open_for_lock looks at a name with
 * fstatat and opens it without following links. It then compares device and inode to prove the
 * file opened is the one that was looked at, retrying when the entry was swapped in between.
 * FileLock owns the resulting descriptor and gives up the lock by closing it on destruction or
 * move-assignment.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/sys_error.hpp"

namespace vantrel::platform {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::expected<UniqueFd, std::error_code> open_for_lock(int at, const char* name, bool create) {
  // O_NONBLOCK keeps the open from hanging on a FIFO swapped in after the look; O_NOFOLLOW refuses
  // a link that appeared meanwhile.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A file replaced between the look and the open is looked at again, a few times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat seen {};
    if (::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !create) return std::unexpected(last_error());
      UniqueFd made(::openat(at, name, O_RDWR | O_CREAT | O_EXCL | kFlags, 0644));
      if (made.valid()) return made;
      // Another process created the entry between the look and the create, so the loop looks again
      // at what is there now.
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    if (S_ISLNK(seen.st_mode))
      return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (S_ISDIR(seen.st_mode))
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(seen.st_mode))
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    UniqueFd fd(::openat(at, name, O_RDWR | kFlags));
    // Read-only is tried only when read-write is refused by permission or a read-only mount; flock
    // takes an exclusive lock on either.
    if (!fd.valid() && (errno == EACCES || errno == EROFS))
      fd.reset(::openat(at, name, O_RDONLY | kFlags));
    if (!fd.valid()) {
      // ENOENT or ELOOP means the entry vanished or became a link after the look, so the loop
      // tries again.
      if (errno == ENOENT || errno == ELOOP) continue;
      return std::unexpected(last_error());
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
    // Only a matching device and inode proves the opened file is the one that was checked; on a
    // mismatch the loop runs again.
    if (S_ISREG(opened.st_mode) && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino)
      return fd;
  }
  // Not "held by someone else": the file kept changing under the look.
  return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
}

std::expected<FileLock, std::error_code> FileLock::try_lock(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto opened = open_for_lock(AT_FDCWD, path.c_str(), true);
  if (!opened) return std::unexpected(opened.error());
  FileLock lock(opened->release());
  int rc;
  // Retries flock when a signal interrupts it; LOCK_NB makes a lock held elsewhere fail at once
  // instead of waiting.
  while ((rc = ::flock(lock.fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::unexpected(last_error());
  }
  return lock;
}

}  // namespace vantrel::platform
