#include "library/history.hpp"

#include <algorithm>
#include <cmath>
#include <set>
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

AppError not_found(std::string_view id) {
  return AppError::config("未找到历史记录：" + std::string(id));
}

// Removes an entry's audio file when it exists; a failure is reported on standard error only.
void remove_entry_audio(const fs::path& history_dir, const HistoryEntry& entry) {
  // A name with separators or dots could reach outside the audio folder: such files stay.
  if (!is_plain_file_name(entry.audioFile)) return;
  const fs::path path = history_audio_file_path(history_dir, entry);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  if (fs::is_directory(fs::symlink_status(path, ec)))
    ec = std::make_error_code(std::errc::is_a_directory);
  else
    fs::remove(path, ec);
  if (ec)
    write_stderr_line("[history] 删除音频文件失败 " + path_text(path) + "：" +
                      AppError::io(ec).payload());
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

Result<std::vector<HistoryEntry>> history_list(const fs::path& history_dir,
                                               const HistoryQuery& query) {
  const std::string keyword = to_lower_unicode(trim_whitespace(query.keyword));
  auto entries = read_history_index(history_index_path(history_dir));
  if (!entries) return std::unexpected(entries.error());

  std::vector<HistoryEntry> kept;
  for (HistoryEntry& e : *entries) {
    if (!query.family.empty() && e.family != query.family) continue;
    if (!keyword.empty() && to_lower_unicode(e.text).find(keyword) == std::string::npos &&
        to_lower_unicode(e.textDigest).find(keyword) == std::string::npos)
      continue;
    kept.push_back(std::move(e));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

Result<HistoryEntry> history_get(const fs::path& history_dir, std::string_view id) {
  auto entries = read_history_index(history_index_path(history_dir));
  if (!entries) return std::unexpected(entries.error());
  for (HistoryEntry& e : *entries)
    if (e.id == id) return std::move(e);
  return std::unexpected(not_found(id));
}

Result<std::string> history_audio_path(const fs::path& history_dir, std::string_view id) {
  auto entry = history_get(history_dir, id);
  if (!entry) return std::unexpected(entry.error());
  std::string text = path_text(history_audio_file_path(history_dir, *entry));
  if (text.starts_with(R"(\\?\)")) text.erase(0, 4);
  return text;
}

Result<void> history_rename(const fs::path& history_dir, std::string_view id,
                            std::string_view text_digest) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  auto entries = read_history_index(index_path);
  if (!entries) return std::unexpected(entries.error());
  auto it = std::find_if(entries->begin(), entries->end(),
                         [&](const HistoryEntry& e) { return e.id == id; });
  if (it == entries->end()) return std::unexpected(not_found(id));
  it->textDigest = std::string(text_digest);
  return write_history_index(index_path, *entries);
}

Result<void> history_delete(const fs::path& history_dir, const std::vector<std::string>& ids) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  auto entries = read_history_index(index_path);
  if (!entries) return std::unexpected(entries.error());
  const std::set<std::string, std::less<>> doomed(ids.begin(), ids.end());
  std::vector<HistoryEntry> kept;
  for (HistoryEntry& e : *entries) {
    if (doomed.contains(e.id))
      remove_entry_audio(history_dir, e);
    else
      kept.push_back(std::move(e));
  }
  return write_history_index(index_path, kept);
}

Result<void> history_clear(const fs::path& history_dir) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  const fs::path audio = history_audio_dir(history_dir);
  std::error_code ec;
  const fs::file_status st = fs::status(audio, ec);
  if (!ec && fs::exists(st)) {
    for (fs::directory_iterator it(audio, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (it->symlink_status(entry_ec).type() == fs::file_type::regular)
        fs::remove(it->path(), entry_ec);
    }
  }
  return write_history_index(index_path, {});
}

}  // namespace vantrel
