#include "commands/history.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

AppError not_found(std::string_view id) {
  return AppError::config("未找到历史记录：" + std::string(id));
}

// The string under `key` when `query` is an object holding one there.
const std::string* query_text(const json::Value& query, const char* key) {
  if (!query.is_object()) return nullptr;
  auto it = query.find(key);
  if (it == query.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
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
    write_stderr_line("[history] 删除音频文件失败 " + utf8_lossy(path.native()) + "：" +
                      AppError::io(ec).payload());
}

CommandReply success_reply() {
  return {true, R"({"success":true})"};
}

}  // namespace

Result<std::vector<HistoryEntry>> history_list(const HistoryDir& dir, const json::Value& query) {
  const std::string* keyword_value = query_text(query, "keyword");
  const std::string keyword =
      keyword_value ? to_lower_unicode(trim_whitespace(*keyword_value)) : std::string();
  const std::string* filter = query_text(query, "engineFilter");
  if (filter != nullptr && filter->empty()) filter = nullptr;

  auto entries = read_history_index(history_index_path(dir.path));
  if (!entries) return std::unexpected(entries.error());

  std::vector<HistoryEntry> kept;
  for (HistoryEntry& e : *entries) {
    if (filter != nullptr && e.family != *filter) continue;
    if (!keyword.empty() && to_lower_unicode(e.text).find(keyword) == std::string::npos &&
        to_lower_unicode(e.textDigest).find(keyword) == std::string::npos)
      continue;
    kept.push_back(std::move(e));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

Result<HistoryEntry> history_get(const HistoryDir& dir, std::string_view id) {
  auto entries = read_history_index(history_index_path(dir.path));
  if (!entries) return std::unexpected(entries.error());
  for (HistoryEntry& e : *entries)
    if (e.id == id) return std::move(e);
  return std::unexpected(not_found(id));
}

Result<std::string> history_audio_path(const HistoryDir& dir, std::string_view id) {
  auto entry = history_get(dir, id);
  if (!entry) return std::unexpected(entry.error());
  std::string text = utf8_lossy(history_audio_file_path(dir.path, *entry).native());
  if (text.starts_with(R"(\\?\)")) text.erase(0, 4);
  return text;
}

Result<void> history_rename(const HistoryDir& dir, std::string_view id,
                            std::string_view text_digest) {
  const fs::path index_path = history_index_path(dir.path);
  auto lock = lock_json_file(index_path);
  auto entries = read_history_index(index_path);
  if (!entries) return std::unexpected(entries.error());
  auto it = std::find_if(entries->begin(), entries->end(),
                         [&](const HistoryEntry& e) { return e.id == id; });
  if (it == entries->end()) return std::unexpected(not_found(id));
  it->textDigest = std::string(text_digest);
  return write_history_index(index_path, *entries);
}

Result<void> history_delete(const HistoryDir& dir, const std::vector<std::string>& ids) {
  const fs::path index_path = history_index_path(dir.path);
  auto lock = lock_json_file(index_path);
  auto entries = read_history_index(index_path);
  if (!entries) return std::unexpected(entries.error());
  const std::set<std::string, std::less<>> doomed(ids.begin(), ids.end());
  std::vector<HistoryEntry> kept;
  for (HistoryEntry& e : *entries) {
    if (doomed.contains(e.id))
      remove_entry_audio(dir.path, e);
    else
      kept.push_back(std::move(e));
  }
  return write_history_index(index_path, kept);
}

Result<void> history_clear(const HistoryDir& dir) {
  const fs::path index_path = history_index_path(dir.path);
  auto lock = lock_json_file(index_path);
  const fs::path audio = history_audio_dir(dir.path);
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

CommandReply handle_history_list(AppState& state, const CommandArgs& args) {
  auto entries = history_list(state.history_dir, args.value("query"));
  if (!entries) return error_reply(entries.error());
  std::string body = "[";
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (i > 0) body += ',';
    body += serialize_history_entry((*entries)[i]);
  }
  body += ']';
  return {true, std::move(body)};
}

CommandReply handle_history_get(AppState& state, const CommandArgs& args) {
  auto entry = history_get(state.history_dir, args.text("id"));
  if (!entry) return error_reply(entry.error());
  return {true, serialize_history_entry(*entry)};
}

CommandReply handle_history_audio_path(AppState& state, const CommandArgs& args) {
  auto path = history_audio_path(state.history_dir, args.text("id"));
  if (!path) return error_reply(path.error());
  std::string body;
  json::append_quoted(body, *path);
  return {true, std::move(body)};
}

CommandReply handle_history_rename(AppState& state, const CommandArgs& args) {
  auto done = history_rename(state.history_dir, args.text("id"), args.text("textDigest"));
  if (!done) return error_reply(done.error());
  return success_reply();
}

CommandReply handle_history_delete(AppState& state, const CommandArgs& args) {
  const std::vector<std::string>& ids = args.text_list("ids");
  auto done = history_delete(state.history_dir, ids);
  if (!done) return error_reply(done.error());
  json::Writer w;
  w.begin_object();
  w.key("deleted");
  w.begin_array();
  for (const std::string& id : ids) w.string(id);
  w.end_array();
  w.end_object();
  return {true, std::move(w).take()};
}

CommandReply handle_history_clear(AppState& state, const CommandArgs&) {
  auto done = history_clear(state.history_dir);
  if (!done) return error_reply(done.error());
  return success_reply();
}

}  // namespace vantrel
