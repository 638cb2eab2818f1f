#pragma once

#include <filesystem>
#include <optional>

#include "core/log.hpp"

namespace vantrel {

// Puts the process-wide log file back at scope exit as it was when the guard was made, for a test
// that sets it up in a folder of its own. Made before, and so ended after, whatever logs there.
class LogFileGuard {
 public:
  LogFileGuard() : saved_(global_logger().log_file()) {}
  ~LogFileGuard() { global_logger().restore_log_file_for_tests(saved_); }
  LogFileGuard(const LogFileGuard&) = delete;
  LogFileGuard& operator=(const LogFileGuard&) = delete;

 private:
  std::optional<std::filesystem::path> saved_;
};

}  // namespace vantrel
