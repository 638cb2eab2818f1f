#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view kLevelInfo = "INFO";
inline constexpr std::string_view kLevelError = "ERROR";

// Longest message kept in a log line, in characters.
inline constexpr std::size_t kMaxLogMessageChars = 2000;
// Longest body quoted by preview_body, in characters.
inline constexpr std::size_t kMaxBodyPreviewChars = 800;
// app.log is moved aside when it grows beyond this many bytes.
inline constexpr std::uintmax_t kMaxLogFileBytes = 4 * 1024 * 1024;

// Current UTC time as YYYY-MM-DDTHH:MM:SSZ.
std::string utc_timestamp();
// `unix_seconds` formatted as YYYY-MM-DDTHH:MM:SSZ; negative values give 1970-01-01T00:00:00Z.
std::string utc_timestamp_at(std::int64_t unix_seconds);

// The first n characters (Unicode scalar values) of `text`; all of it when it is shorter.
std::string take_chars(std::string_view text, std::size_t n);
// `text` cut to 800 characters for quoting a request or response body, with a note of the
// full length when it was cut.
std::string preview_body(std::string_view text);

// Writes a whole line plus a line break to standard error; lines never interleave.
void write_stderr_line(std::string_view line);

// Diagnostic lines to standard error and, once a log file is set, appended to <logs>/app.log.
class Logger {
 public:
  // Receives every standard-error line, line break included.
  using ErrorSink = std::function<void(std::string_view)>;

  Logger();
  explicit Logger(ErrorSink sink);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void log_line(std::string_view level, std::string_view target, std::string_view message);
  void init_log_file(const std::filesystem::path& logs_dir);
  void rotate_log_if_large(const std::filesystem::path& path);

  // The log file in use; empty until init_log_file succeeds.
  std::optional<std::filesystem::path> log_file() const;

  // For tests only: makes `file` (none: no file) the log file in place of the current one, as a
  // test found it. No other thread may log meanwhile.
  void restore_log_file_for_tests(std::optional<std::filesystem::path> file);

 private:
  void emit(std::string_view line);

  ErrorSink sink_;
  std::mutex sink_mutex_;
  // Set once, never cleared or replaced while the logger lives (tests aside).
  std::atomic<const std::filesystem::path*> file_{nullptr};
  std::atomic<std::uint64_t> lines_{0};
  std::mutex file_mutex_;
};

// The process-wide logger behind the free functions below.
Logger& global_logger();

void log_line(std::string_view level, std::string_view target, std::string_view message);
void init_log_file(const std::filesystem::path& logs_dir);
void rotate_log_if_large(const std::filesystem::path& path);

inline void log_info(std::string_view target, std::string_view message) {
  log_line(kLevelInfo, target, message);
}
inline void log_error(std::string_view target, std::string_view message) {
  log_line(kLevelError, target, message);
}

}  // namespace vantrel
