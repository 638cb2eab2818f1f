#pragma once

// The failures of system calls as error codes, for the platform's own sources.

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::platform {

// The error of the last failed system call (errno).
inline std::error_code last_error() {
  return {errno, std::generic_category()};
}

inline std::error_code errc(std::errc e) {
  return std::make_error_code(e);
}

// True when `path` holds a NUL byte: the system would end the name there and reach another file.
inline bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace vantrel::platform
