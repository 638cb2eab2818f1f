#pragma once

// The history of generated audio: `<history>/index.json` (a JSON array of entries, oldest first)
// and the audio files in `<history>/audio/`.
//
// Every operation reads the whole index file. The process keeps the entries of the index it last
// read or wrote with the file's bytes: when the bytes read are those, the kept entries stand for
// them instead of being parsed again; any other bytes are parsed. A write that fails keeps nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

// One generated audio.
struct HistoryEntry {
  std::string id;
  std::string createdAt;
  std::string family;
  std::string modelId;
  Quant quant = Quant::F16;
  std::string backend;
  std::string text;
  std::string textDigest;
  std::string audioFile;
  double audioSec = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t durationMs = 0;
  double rtf = 0;
  json::Value params;  // the request snapshot, any value

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// <history>/index.json
std::filesystem::path history_index_path(const std::filesystem::path& history_dir);
// <history>/audio
std::filesystem::path history_audio_dir(const std::filesystem::path& history_dir);
// <history>/audio/<audioFile>
std::filesystem::path history_audio_file_path(const std::filesystem::path& history_dir,
                                              const HistoryEntry& entry);

// A missing index (or history folder) is an empty history; an index that cannot be reached
// otherwise, cannot be read or is damaged is a Config error naming the path.
Result<std::vector<HistoryEntry>> read_history_index(const std::filesystem::path& index_path);

// Replaces the whole index (pretty JSON, written through index.json.tmp and a rename). An entry
// whose `audioSec` or `rtf` is not finite is refused with a Json error and nothing is written,
// since it could only be stored as null, which no reader accepts.
Result<void> write_history_index(const std::filesystem::path& index_path,
                                 const std::vector<HistoryEntry>& entries);

// Compact JSON of one entry, keys in record order.
std::string serialize_history_entry(const HistoryEntry& entry);

// The text shown in lists: white-space runs collapsed to one blank, ends trimmed, cut to 30
// characters with "…" appended when longer.
std::string history_text_digest(std::string_view text);

// Reads the index, adds `entry` at the end and writes it back, holding the index lock throughout
// so that concurrent appends and edits lose nothing. On failure the index is left as it was.
Result<void> append_history_index_entry(const std::filesystem::path& history_dir,
                                        const HistoryEntry& entry);

// What history_list keeps; an empty part keeps every entry.
struct HistoryQuery {
  std::string keyword{};  // trimmed and lower-cased, searched in the lower-cased text and digest
  std::string family{};   // the exact family
};

// The operations that change the index (rename, delete, clear) hold its lock from read to write,
// as the append does.

// Entries matching `query`, newest first.
Result<std::vector<HistoryEntry>> history_list(const std::filesystem::path& history_dir,
                                               const HistoryQuery& query);
// The same entries as one JSON array of their serialize_history_entry texts, written into one
// buffer sized beforehand.
Result<std::string> history_list_json(const std::filesystem::path& history_dir,
                                      const HistoryQuery& query);
// The first entry with the id.
Result<HistoryEntry> history_get(const std::filesystem::path& history_dir, std::string_view id);
// The text of the path of the first entry's audio file, existing or not.
Result<std::string> history_audio_path(const std::filesystem::path& history_dir,
                                       std::string_view id);
// Sets the first entry's digest to `text_digest` as given.
Result<void> history_rename(const std::filesystem::path& history_dir, std::string_view id,
                            std::string_view text_digest);
// Drops every entry with a listed id and removes its audio file when its name is a plain file
// name; a failed removal is reported on standard error only.
Result<void> history_delete(const std::filesystem::path& history_dir,
                            const std::vector<std::string>& ids);
// Removes the files of the audio folder and writes an empty index, damaged or not. A history
// folder that cannot be reached is refused as reading the index refuses it, and nothing changes.
Result<void> history_clear(const std::filesystem::path& history_dir);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<HistoryEntry> {
  using C = HistoryEntry;
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = std::tuple{
      required("id", &C::id),
      required("createdAt", &C::createdAt),
      required("family", &C::family),
      required("modelId", &C::modelId),
      required("quant", &C::quant),
      required("backend", &C::backend),
      required("text", &C::text),
      required("textDigest", &C::textDigest),
      required("audioFile", &C::audioFile),
      required("audioSec", &C::audioSec),
      required("sampleRate", &C::sampleRate),
      required("durationMs", &C::durationMs),
      required("rtf", &C::rtf),
      required("params", &C::params),
  };
};

}  // namespace vantrel::json
