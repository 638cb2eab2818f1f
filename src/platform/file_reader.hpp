#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace vantrel::platform {

// A regular file opened for reading at given offsets; closed with the object. Reads at
// different offsets may run on several threads at once.
class FileReader {
 public:
  // Opens `path` read-only. A final symbolic link is refused (ELOOP) and so is anything but a
  // regular file (EINVAL); opening never waits on a FIFO or device.
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `out.size()` bytes starting at `offset`; the number read, 0 at the end of the
  // file.
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                      std::span<char> out) const;

 private:
  FileReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vantrel::platform
