#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantrel::platform {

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

  // Takes the lock on `path` without waiting, creating the file when missing. A symbolic link
  // or anything but a regular file is refused; nothing is written to the file. A lock held by
  // someone else fails with std::errc::resource_unavailable_try_again.
  static std::expected<FileLock, std::error_code> try_lock(const std::filesystem::path& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vantrel::platform
