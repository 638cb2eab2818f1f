#include "library/history.hpp"

#include <cmath>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestChars = 30;

std::string path_text(const fs::path& p) {
  return utf8_lossy(p.native());
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

AppError read_failure(const fs::path& index_path, std::string_view cause) {
  return AppError::config("读取历史索引失败 " + path_text(index_path) + "：" + std::string(cause));
}

}  // namespace

fs::path history_index_path(const fs::path& history_dir) {
  return history_dir / "index.json";
}

fs::path history_audio_dir(const fs::path& history_dir) {
  return history_dir / "audio";
}

fs::path history_audio_file_path(const fs::path& history_dir, const HistoryEntry& entry) {
  return history_audio_dir(history_dir) / entry.audioFile;
}

Result<std::vector<HistoryEntry>> read_history_index(const fs::path& index_path) {
  std::error_code ec;
  const fs::file_status st = fs::status(index_path, ec);
  if (ec || !fs::exists(st)) return std::vector<HistoryEntry>{};

  auto text = platform::read_file(index_path);
  if (!text) return std::unexpected(read_failure(index_path, AppError::io(text.error()).payload()));
  if (!json::is_valid_utf8(*text))
    return std::unexpected(read_failure(index_path, "stream did not contain valid UTF-8"));
  if (trim_whitespace(*text).empty()) return std::vector<HistoryEntry>{};

  auto entries = json::from_text<std::vector<HistoryEntry>>(*text);
  if (!entries)
    return std::unexpected(AppError::config("解析历史索引失败 " + path_text(index_path) + "：" +
                                            entries.error().message));
  return std::move(*entries);
}

Result<void> write_history_index(const fs::path& index_path,
                                 const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& e : entries) {
    if (!std::isfinite(e.audioSec) || !std::isfinite(e.rtf))
      return std::unexpected(
          AppError::json("history entry " + e.id + " has a non-finite audioSec or rtf"));
  }
  return write_json_atomic(index_path, json::to_text(entries, json::Style::Pretty));
}

std::string serialize_history_entry(const HistoryEntry& entry) {
  return json::to_text(entry);
}

std::string history_text_digest(std::string_view text) {
  const std::string collapsed = collapse_whitespace(text);
  if (char_count(collapsed) <= kDigestChars) return collapsed;
  return take_chars(collapsed, kDigestChars) + "…";
}

Result<void> append_history_index_entry(const fs::path& history_dir, const HistoryEntry& entry) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  auto entries = read_history_index(index_path);
  if (!entries) return std::unexpected(entries.error());
  entries->push_back(entry);
  return write_history_index(index_path, *entries);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vantrel
