#include "library/history.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestChars = 30;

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

// One reading of the index: its entries in file order, shared and never changed once made.
using EntryList = std::vector<std::shared_ptr<const HistoryEntry>>;

// The index as this process last read or wrote it.
struct LoadedIndex {
  std::shared_ptr<const EntryList> entries;
  // The file's bytes the entries were parsed from or rendered into; null for a missing index.
  std::shared_ptr<const std::string> text;
  // Whether `text` is this process's rendering of `entries`, which an append may extend.
  bool rendered = false;
};

// The average length of an entry in the index file, for sizing what is written from it.
std::size_t bytes_per_entry(const LoadedIndex& index) {
  const std::size_t n = index.entries ? index.entries->size() : 0;
  return n == 0 || !index.text ? 0 : index.text->size() / n + 1;
}

// The indexes this process read or wrote last, by path, with their bytes. The file is read by
// every operation; a kept index stands for it only when the bytes read are the bytes it was kept
// with, so no change to the file is missed, whatever its times say. The bytes themselves are kept
// rather than a digest of them: comparing runs at memory speed as the file is read, where hashing
// would cost more than the read, and an append extends the text it wrote. The mutex is held only
// to look up or store, never across file work.
class IndexCache {
 public:
  std::optional<LoadedIndex> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = indexes_.find(key);
    if (it == indexes_.end()) return std::nullopt;
    it->second.last_use = ++uses_;
    return it->second.index;
  }

  void store(const std::string& key, LoadedIndex index) {
    LoadedIndex evicted, replaced;  // freed after the mutex is let go
    std::lock_guard lock(mutex_);
    if (!indexes_.contains(key) && indexes_.size() >= kMaxCachedIndexes) {
      auto oldest = std::min_element(indexes_.begin(), indexes_.end(), [](auto& a, auto& b) {
        return a.second.last_use < b.second.last_use;
      });
      evicted = std::move(oldest->second.index);
      indexes_.erase(oldest);
    }
    Slot& slot = indexes_[key];
    replaced = std::exchange(slot.index, std::move(index));
    slot.last_use = ++uses_;
  }

 private:
  static constexpr std::size_t kMaxCachedIndexes = 4;

  struct Slot {
    LoadedIndex index;
    std::uint64_t last_use = 0;
  };

  std::mutex mutex_;
  std::map<std::string, Slot, std::less<>> indexes_;
  std::uint64_t uses_ = 0;
};

// Never destroyed, so a history operation during exit still finds it.
IndexCache& index_cache() {
  static IndexCache* cache = new IndexCache;
  return *cache;
}

LoadedIndex empty_index() {
  static const auto none = std::make_shared<const EntryList>();
  return {none, nullptr, false};
}

Result<LoadedIndex> parse_index(const fs::path& index_path,
                                std::shared_ptr<const std::string> text) {
  if (!json::is_valid_utf8(*text))
    return std::unexpected(read_failure(index_path, "stream did not contain valid UTF-8"));
  if (trim_whitespace(*text).empty()) return LoadedIndex{empty_index().entries, text, false};
  auto parsed = json::from_text<std::vector<HistoryEntry>>(*text);
  if (!parsed)
    return std::unexpected(AppError::config("解析历史索引失败 " + path_text(index_path) + "：" +
                                            parsed.error().message));
  auto entries = std::make_shared<EntryList>();
  entries->reserve(parsed->size());
  for (HistoryEntry& e : *parsed)
    entries->push_back(std::make_shared<const HistoryEntry>(std::move(e)));
  return LoadedIndex{std::move(entries), std::move(text), false};
}

// The whole file at `path`. When its bytes are those of `known`, answers `known` itself: the file
// is compared with it piece by piece as it is read, and copied only once they differ.
std::expected<std::shared_ptr<const std::string>, std::error_code> read_index_bytes(
    const fs::path& path, std::shared_ptr<const std::string> known) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::vector<char> piece(std::size_t{1} << 18);
  std::size_t same = 0;  // bytes read so far, all equal to known's
  std::string bytes;     // the bytes read, once they differ
  bool differs = !known;
  for (;;) {
    auto n = file->read(piece.data(), piece.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    const std::string_view got(piece.data(), *n);
    if (!differs && known->compare(same, got.size(), got) == 0) {
      same += got.size();
      continue;
    }
    if (!differs) {
      differs = true;
      auto identity = file->identity();
      bytes.reserve(identity ? static_cast<std::size_t>(identity->size) : 0);
      bytes.assign(*known, 0, same);
    }
    bytes.append(got);
  }
  if (!differs && same == known->size()) return known;
  if (!differs) bytes.assign(*known, 0, same);
  return std::make_shared<const std::string>(std::move(bytes));
}

// Whether `path` exists, for reading the index `index_path`: only a missing file or folder is
// not there; one that cannot be reached otherwise (a folder that cannot be searched, a file or a
// link loop on the way) is the index's read failure.
Result<bool> exists_for_index(const fs::path& path, const fs::path& index_path) {
  auto identity = platform::file_identity(path);
  if (identity) return true;
  if (identity.error() == std::errc::no_such_file_or_directory) return false;
  return std::unexpected(read_failure(index_path, AppError::io(identity.error()).payload()));
}

// The index's entries, from the file's bytes read now: the kept ones when the bytes are those
// they were kept with, else parsed anew. A missing index is an empty one.
Result<LoadedIndex> load_index(const fs::path& index_path) {
  const std::string& key = index_path.native();
  auto exists = exists_for_index(index_path, index_path);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return empty_index();
  const std::optional<LoadedIndex> kept = index_cache().find(key);
  auto bytes = read_index_bytes(index_path, kept ? kept->text : nullptr);
  if (!bytes)
    return std::unexpected(read_failure(index_path, AppError::io(bytes.error()).payload()));
  if (kept && *bytes == kept->text) return *kept;
  auto loaded = parse_index(index_path, std::move(*bytes));
  if (loaded) index_cache().store(key, *loaded);
  return loaded;
}

// The pretty text of the whole index; `before` is the index the entries came from, for sizing it.
std::string render_index(const EntryList& entries, const LoadedIndex& before) {
  json::Writer w(json::Style::Pretty);
  w.reserve(bytes_per_entry(before) * (entries.size() + 1) + 4096);
  w.begin_array();
  for (const auto& e : entries) json::write(w, *e);
  w.end_array();
  return std::move(w).take();
}

// The text of `before` with `entry` added at its end, taken from the text this process wrote
// instead of rendering every entry again: the same bytes. Nothing when that text is not known.
std::optional<std::string> appended_text(const LoadedIndex& before, const HistoryEntry& entry) {
  if (!before.rendered || !before.text) return std::nullopt;
  const std::string& text = *before.text;
  json::Writer w(json::Style::Pretty);
  w.begin_array();
  json::write(w, entry);
  w.end_array();
  std::string one = std::move(w).take();  // "[\n  {...}\n]"
  if (text == "[]") return one;
  if (!text.ends_with("\n]")) return std::nullopt;
  std::string out;
  out.reserve(text.size() + one.size());
  out.append(text, 0, text.size() - 2);
  out += ',';
  out.append(one, 1);
  return out;
}

// Replaces the whole index with `text`, the rendering of `entries`, and keeps both. A failed
// write keeps nothing: the file is read again by the next operation in any case.
Result<void> store_index(const fs::path& index_path, EntryList entries, std::string text) {
  for (const auto& e : entries) {
    if (!std::isfinite(e->audioSec) || !std::isfinite(e->rtf))
      return std::unexpected(
          AppError::json("history entry " + e->id + " has a non-finite audioSec or rtf"));
  }
  if (auto written = write_json_atomic(index_path, text); !written)
    return std::unexpected(written.error());
  index_cache().store(index_path.native(),
                      {std::make_shared<const EntryList>(std::move(entries)),
                       std::make_shared<const std::string>(std::move(text)), true});
  return {};
}

// Renders `entries` and stores them.
Result<void> rewrite_index(const fs::path& index_path, EntryList entries,
                           const LoadedIndex& before) {
  std::string text = render_index(entries, before);
  return store_index(index_path, std::move(entries), std::move(text));
}

// The entries that pass `query`, newest first.
std::vector<const HistoryEntry*> listed(const EntryList& entries, const HistoryQuery& query) {
  const std::string keyword = to_lower_unicode(trim_whitespace(query.keyword));
  std::vector<const HistoryEntry*> kept;
  kept.reserve(entries.size());
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const HistoryEntry& e = **it;
    if (!query.family.empty() && e.family != query.family) continue;
    if (!keyword.empty() && to_lower_unicode(e.text).find(keyword) == std::string::npos &&
        to_lower_unicode(e.textDigest).find(keyword) == std::string::npos)
      continue;
    kept.push_back(&e);
  }
  return kept;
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
  auto loaded = load_index(index_path);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<HistoryEntry> entries;
  entries.reserve(loaded->entries->size());
  for (const auto& e : *loaded->entries) entries.push_back(*e);
  return entries;
}

Result<void> write_history_index(const fs::path& index_path,
                                 const std::vector<HistoryEntry>& entries) {
  EntryList list;
  list.reserve(entries.size());
  for (const HistoryEntry& e : entries) list.push_back(std::make_shared<const HistoryEntry>(e));
  return rewrite_index(index_path, std::move(list), {});
}

std::string serialize_history_entry(const HistoryEntry& entry) {
  return json::to_text(entry);
}

std::string history_text_digest(std::string_view text) {
  const std::string collapsed = collapse_whitespace(text);
  if (utf8_char_count(collapsed) <= kDigestChars) return collapsed;
  return take_chars(collapsed, kDigestChars) + "…";
}

Result<void> append_history_index_entry(const fs::path& history_dir, const HistoryEntry& entry) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  auto loaded = load_index(index_path);
  if (!loaded) return std::unexpected(loaded.error());
  EntryList entries = *loaded->entries;
  entries.push_back(std::make_shared<const HistoryEntry>(entry));
  if (auto text = appended_text(*loaded, entry))
    return store_index(index_path, std::move(entries), std::move(*text));
  return rewrite_index(index_path, std::move(entries), *loaded);
}

Result<std::vector<HistoryEntry>> history_list(const fs::path& history_dir,
                                               const HistoryQuery& query) {
  auto loaded = load_index(history_index_path(history_dir));
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<HistoryEntry> kept;
  for (const HistoryEntry* e : listed(*loaded->entries, query)) kept.push_back(*e);
  return kept;
}

Result<std::string> history_list_json(const fs::path& history_dir, const HistoryQuery& query) {
  auto loaded = load_index(history_index_path(history_dir));
  if (!loaded) return std::unexpected(loaded.error());
  const std::vector<const HistoryEntry*> kept = listed(*loaded->entries, query);
  json::Writer w;
  // The compact text is shorter than the pretty file it was read from.
  w.reserve(bytes_per_entry(*loaded) * kept.size() + 2);
  w.begin_array();
  for (const HistoryEntry* e : kept) json::write(w, *e);
  w.end_array();
  return std::move(w).take();
}

Result<HistoryEntry> history_get(const fs::path& history_dir, std::string_view id) {
  auto loaded = load_index(history_index_path(history_dir));
  if (!loaded) return std::unexpected(loaded.error());
  for (const auto& e : *loaded->entries)
    if (e->id == id) return *e;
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
  auto loaded = load_index(index_path);
  if (!loaded) return std::unexpected(loaded.error());
  EntryList entries = *loaded->entries;
  auto it =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e->id == id; });
  if (it == entries.end()) return std::unexpected(not_found(id));
  auto renamed = std::make_shared<HistoryEntry>(**it);
  renamed->textDigest = std::string(text_digest);
  *it = std::move(renamed);
  return rewrite_index(index_path, std::move(entries), *loaded);
}

Result<void> history_delete(const fs::path& history_dir, const std::vector<std::string>& ids) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  auto loaded = load_index(index_path);
  if (!loaded) return std::unexpected(loaded.error());
  const std::set<std::string, std::less<>> doomed(ids.begin(), ids.end());
  EntryList kept;
  for (const auto& e : *loaded->entries) {
    if (doomed.contains(e->id))
      remove_entry_audio(history_dir, *e);
    else
      kept.push_back(e);
  }
  return rewrite_index(index_path, std::move(kept), *loaded);
}

Result<void> history_clear(const fs::path& history_dir) {
  const fs::path index_path = history_index_path(history_dir);
  auto lock = lock_json_file(index_path);
  // The index is not read, so one that cannot be read is replaced; a folder that cannot be
  // reached is not ("<folder>/." is reached only through a folder that can be searched).
  if (auto reached = exists_for_index(history_dir / ".", index_path); !reached)
    return std::unexpected(reached.error());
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
  return rewrite_index(index_path, {}, {});
}

}  // namespace vantrel
