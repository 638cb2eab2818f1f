#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// Opens the entry `name` of the folder `at` (AT_FDCWD for a path) for an exclusive flock, once a
// look has shown a regular file there: read-write, which a lock on a network share (NFS) needs,
// or read-only where writing is refused (EACCES, EROFS), where a local lock still holds. A link
// is refused (ELOOP), as are a folder (EISDIR) and anything else but a regular file (EINVAL),
// without opening it. With `create`, a missing file is made (mode 0644) and opened read-write.
std::expected<UniqueFd, std::error_code> open_for_lock(int at, const char* name, bool create);

// An exclusive advisory lock (flock) on one file, held until the object goes.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }

  // Takes the lock on `path` without waiting, creating the file when missing; the file is opened
  // as open_for_lock opens it. A symbolic link or anything but a regular file is refused; nothing
  // is written to the file. A lock held by
  // someone else fails with std::errc::resource_unavailable_try_again.
  static std::expected<FileLock, std::error_code> try_lock(const std::filesystem::path& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vantrel::platform
