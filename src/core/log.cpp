/*
 * Writes diagnostic lines to standard error and, once init_log_file has attached <logs>/app.log,
 * appends the same lines to that file. The file is moved aside when it grows past
 * kMaxLogFileBytes. Each line gets a UTC timestamp, and its message is cut to kMaxLogMessageChars
 * characters by take_chars, which counts UTF-8 lead bytes. One process-wide mutex serializes
 * standard-error writes, sink_mutex_ serializes sink calls and file_mutex_ serializes file
 * appends. The file path is published once through an atomic pointer, so log_line may run on any
 * thread before or after init_log_file.
 */
#include "core/log.hpp"

#include <cstdio>
#include <expected>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {
namespace {

// Lines tested for rotation: the first and every 256th after it.
constexpr std::uint64_t kRotateCheckMask = 0xFF;

// A UTF-8 continuation byte has the bit pattern 10xxxxxx; every other byte starts a new character.
bool is_continuation(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 && b <= 0xBF;
}

// Builds the text and its break as one string, so a single write hands over both and no other
// writer can split them.
std::string with_line_break(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  out += line;
  out += '\n';
  return out;
}

// Allocated once and never deleted, so the mutex outlives static destruction and threads writing
// at exit still find it.
std::mutex& stderr_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Flushes after each write so a line reaches standard error even if the process ends right after.
void write_stderr_raw(std::string_view text) {
  std::lock_guard lock(stderr_mutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Negative times clamp to the epoch. Example: 31536000 seconds gives days 365, z 719833, era 4,
// doe 135445, yoe 370, doy 306 and mp 10. That makes day 1, month 1 and year 1971:
// 1971-01-01T00:00:00Z.
std::string utc_timestamp_at(std::int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  const std::int64_t days = unix_seconds / 86400;
  const std::int64_t secs_of_day = unix_seconds % 86400;

  // Civil-from-days: 400-year eras of 146,097 days, years starting on 1 March.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, secs_of_day / 3600,
                     secs_of_day / 60 % 60, secs_of_day % 60);
}

std::string utc_timestamp() {
  return utc_timestamp_at(platform::unix_seconds_now());
}

// Counts each non-continuation byte as one character and cuts just before the (n+1)th. Example:
// "héllo" with n 2 cuts at byte 3, giving "hé"; n 0 gives an empty string.
std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == n) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::string preview_body(std::string_view text) {
  const std::size_t total = utf8_char_count(text);
  std::string out = take_chars(text, kMaxBodyPreviewChars);
  // The note with the full count is added only when something was cut.
  if (total > kMaxBodyPreviewChars) out += fmt::format("…(已截断，共 {} 字符)", total);
  return out;
}

void write_stderr_line(std::string_view line) {
  write_stderr_raw(with_line_break(line));
}

Logger::Logger() : Logger(ErrorSink(write_stderr_raw)) {}

Logger::Logger(ErrorSink sink) : sink_(std::move(sink)) {}

// Once set, file_ owns the path it points to, so the logger deletes it here.
Logger::~Logger() {
  delete file_.load();
}

// The line break is added before locking; the lock makes sink calls from different threads arrive
// whole and one at a time.
void Logger::emit(std::string_view line) {
  const std::string text = with_line_break(line);
  std::lock_guard lock(sink_mutex_);
  sink_(text);
}

std::optional<std::filesystem::path> Logger::log_file() const {
  const auto* file = file_.load(std::memory_order_acquire);
  if (file == nullptr) return std::nullopt;
  return *file;
}

void Logger::restore_log_file_for_tests(std::optional<std::filesystem::path> file) {
  auto* next = file ? new std::filesystem::path(std::move(*file)) : nullptr;
  delete file_.exchange(next, std::memory_order_acq_rel);
}

void Logger::log_line(std::string_view level, std::string_view target, std::string_view message) {
  const std::size_t total = utf8_char_count(message);
  std::string note;
  // A longer message keeps its first kMaxLogMessageChars characters and gains a note giving its
  // full count.
  if (total > kMaxLogMessageChars) note = fmt::format("…(日志过长，已截断，共 {} 字符)", total);
  const std::string line = fmt::format("{} [{}] [{}] {}{}", utc_timestamp(), level, target,
                                       take_chars(message, kMaxLogMessageChars), note);
  // Standard error gets every line, whether or not a log file is set.
  emit(line);

  const auto* file = file_.load(std::memory_order_acquire);
  if (file == nullptr) return;

  // Counts only lines logged while a file is set. The size check runs on counts 0, 256, 512 and so
  // on, so the file is not examined for every line.
  const std::uint64_t before = lines_.fetch_add(1, std::memory_order_relaxed);
  if ((before & kRotateCheckMask) == 0) rotate_log_if_large(*file);

  const std::string record = with_line_break(line);
  std::expected<void, std::error_code> written;
  {
    // Appends happen one at a time so records from different threads do not mix in the file.
    std::lock_guard lock(file_mutex_);
    written = platform::append_to_file(*file, record);
  }
  // A failed append is reported only to standard error, so the report cannot loop back into the
  // file.
  if (!written) {
    emit(fmt::format("[logging] 写日志失败 {}：{}", file->string(),
                     system_error_text(written.error())));
  }
}

void Logger::rotate_log_if_large(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // A missing file or any size error leaves the log alone, and so does a file of exactly
  // kMaxLogFileBytes.
  if (ec || size <= kMaxLogFileBytes) return;

  std::string digits;
  // Keeps the first 14 digits of the timestamp, year through seconds, as the part after "app-" in
  // the stem passed to rename_aside.
  for (char c : utc_timestamp()) {
    if (digits.size() == 14) break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const auto moved = platform::rename_aside(path, path.parent_path(), "app-" + digits, ".log");
  if (!moved) {
    emit(fmt::format("[logging] 滚动日志失败 {}：{}", path.string(),
                     system_error_text(moved.error())));
  }
}

void Logger::init_log_file(const std::filesystem::path& logs_dir) {
  std::error_code ec;
  std::filesystem::create_directories(logs_dir, ec);
  if (ec) {
    emit(
        fmt::format("[logging] 无法创建日志目录 {}：{}", logs_dir.string(), system_error_text(ec)));
    return;
  }
  auto path = std::make_unique<std::filesystem::path>(logs_dir / "app.log");
  // An existing app.log above the limit is moved aside before this session appends to it.
  rotate_log_if_large(*path);

  const std::filesystem::path* expected = nullptr;
  // Only the first call installs a path. A repeated call loses the exchange and reports it, and
  // its unique_ptr frees the unused path.
  if (!file_.compare_exchange_strong(expected, path.get(), std::memory_order_acq_rel)) {
    emit("[logging] 日志文件已被初始化过，忽略重复 init");
    return;
  }
  // Ownership passes to file_ only after the exchange succeeded; the destructor deletes it.
  const auto* file = path.release();
  log_line(kLevelInfo, "app", fmt::format("─── 会话开始 ─── 日志文件：{}", file->string()));
}

Logger& global_logger() {
  // Never freed: threads may still log while the process exits.
  static auto* logger = new Logger();
  return *logger;
}

void log_line(std::string_view level, std::string_view target, std::string_view message) {
  global_logger().log_line(level, target, message);
}

void init_log_file(const std::filesystem::path& logs_dir) {
  global_logger().init_log_file(logs_dir);
}

void rotate_log_if_large(const std::filesystem::path& path) {
  global_logger().rotate_log_if_large(path);
}

}  // namespace vantrel
