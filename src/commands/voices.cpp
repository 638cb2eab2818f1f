/*
 * Keeps the voice library on disk as one folder per voice, named after the voice and holding an
 * index.json record and its audio file. Listing walks the folders, reports any without a readable,
 * parsable index to a sink, and sorts the rest by name. Save, update and delete validate the name
 * first, then take the index file's JSON lock before checking whether the folder exists, so calls
 * on the same voice run one at a time; a renaming update takes both voices' locks in path order.
 */
#include "commands/voices.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Each caller passes a name that validate_voice_name has accepted.
fs::path voice_dir_of(const fs::path& voices_dir, std::string_view name) {
  return voices_dir / fs::path(std::string(name));
}

fs::path index_path_of(const fs::path& voice_dir) {
  return voice_dir / kVoiceIndexFileName;
}

// Anything at the path, a dangling link included.
bool something_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Refused as a bad request, with the name in the message.
AppError already_exists(std::string_view name) {
  return {ErrorKind::BadRequest, "音色「" + std::string(name) + "」已存在"};
}

// A voice's index.json as text; the failure as the system's text.
std::expected<std::string, std::string> read_index_text(const fs::path& index) {
  // A read failure carries only AppError::io's payload, without the kind's prefix, so callers can
  // add their own context.
  auto text = platform::read_file(index);
  if (!text) return std::unexpected(AppError::io(text.error()).payload());
  if (!json::is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*text);
}

// A record's audioFile names a file inside the voice folder only when it is one plain name.
bool is_plain_file_name(std::string_view name) {
  // Example: "a.wav" passes; "", "..", "sub/a.wav" and any name holding a NUL do not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The index locks of two voices, taken in path order so that two renames never wait on each other.
struct VoicePairLock {
  // first holds a lock after every lock_voice_pair return; second stays empty when only one voice
  // is involved.
  std::unique_lock<std::recursive_mutex> first;
  std::unique_lock<std::recursive_mutex> second;
};

VoicePairLock lock_voice_pair(const fs::path& a, std::optional<fs::path> b) {
  VoicePairLock out;
  if (!b) {
    out.first = lock_json_file(a);
    return out;
  }
  // Example: pairing ".../alice/index.json" with ".../bob/index.json" locks alice first, whichever
  // argument it came in.
  const bool a_first = a.native() < b->native();
  out.first = lock_json_file(a_first ? a : *b);
  out.second = lock_json_file(a_first ? *b : a);
  return out;
}

}  // namespace

// Returns a plain list, so a failure never ends the call with an error; it only leaves voices out.
VoiceList voices_list(const fs::path& voices_dir, const VoiceLineSink& skipped) {
  VoiceList list;
  std::error_code ec;
  fs::directory_iterator it(voices_dir, ec);
  // A missing or unreadable voices_dir gives an empty list.
  if (ec) return list;
  // An entry that cannot be read ends the walk; the voices found so far stand.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Plain files, and entries whose type cannot be read, are passed over without a line to the
    // sink.
    if (!fs::is_directory(it->status(type_ec)) || type_ec) continue;
    const fs::path folder = it->path();
    auto text = read_index_text(index_path_of(folder));
    if (!text) {
      skipped("[voices] 跳过缺少 index.json 的目录：" + voice_path_text(folder));
      continue;
    }
    auto meta = deserialize_voice_meta(*text);
    if (!meta) {
      skipped("[voices] index.json 解析失败（已跳过）：" + meta.error().message);
      continue;
    }
    // audioPath is rebuilt from the folder where the record was found, joined with its audioFile.
    meta->audioPath = voice_path_text(folder / fs::path(meta->audioFile));
    list.voices.push_back(std::move(*meta));
  }
  // Directory order is unspecified, so the list is sorted by name; stable_sort keeps walk order
  // among equal names.
  std::stable_sort(list.voices.begin(), list.voices.end(),
                   [](const VoiceMeta& a, const VoiceMeta& b) { return a.name < b.name; });
  return list;
}

VoiceList voices_list(const fs::path& voices_dir) {
  return voices_list(voices_dir, [](std::string_view line) { write_stderr_line(line); });
}

// The timestamp is taken before the lock; the audio is stored and the record written while the
// lock is held.
Result<VoiceMeta> voices_save(const fs::path& voices_dir, const VoiceAudioPayload& payload) {
  const std::string created_at = utc_timestamp();
  auto name = validate_voice_name(payload.name);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);

  auto lock = lock_json_file(index_path_of(voice_dir));
  // Checked under the lock, so two saves of one name cannot both pass; a dangling link at the path
  // also counts as taken.
  if (something_exists(voice_dir)) return std::unexpected(already_exists(*name));

  auto stored = store_voice_audio(voices_dir, *name, payload.audioPath, payload.audioBase64);
  if (!stored) return std::unexpected(stored.error());

  VoiceMeta meta;
  meta.name = *name;
  // An absent language or refText is stored as an empty string.
  meta.language = payload.language.value_or("");
  meta.refText = payload.refText.value_or("");
  meta.createdAt = created_at;
  meta.durationSec = stored->info.durationSec;
  meta.sampleRate = stored->info.sampleRate;
  meta.audioFile = stored->audioFile;
  if (auto written = write_voice_meta(voice_dir, meta); !written)
    return std::unexpected(written.error());
  return with_voice_audio_path(std::move(meta), voices_dir);
}

Result<VoiceMeta> voices_update(const fs::path& voices_dir, std::string_view name_arg,
                                const VoiceUpdatePayload& patch) {
  auto name = validate_voice_name(name_arg);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);
  const fs::path index = index_path_of(voice_dir);

  // The new name is judged up front (it decides the locks) but reported after the record is read.
  std::optional<Result<std::string>> new_name;
  // A newName that is absent or only whitespace means no rename.
  if (patch.newName && !trim_whitespace(*patch.newName).empty())
    new_name = validate_voice_name(*patch.newName);
  std::optional<std::string> rename_to;
  // A valid newName equal to the current name also means no rename, so only one lock is taken.
  if (new_name && *new_name && **new_name != *name) rename_to = **new_name;
  std::optional<fs::path> new_dir;
  if (rename_to) new_dir = voice_dir_of(voices_dir, *rename_to);

  auto locks = lock_voice_pair(
      index, new_dir ? std::optional<fs::path>(index_path_of(*new_dir)) : std::nullopt);

  // An unreadable index answers ModelNotFound and a broken record answers Config, each naming the
  // index path.
  auto text = read_index_text(index);
  if (!text)
    return std::unexpected(
        AppError(ErrorKind::ModelNotFound,
                 "读取音色元信息失败 " + voice_path_text(index) + "：" + text.error()));
  auto meta = deserialize_voice_meta(*text);
  if (!meta)
    return std::unexpected(AppError(ErrorKind::Config, "音色元信息损坏 " + voice_path_text(index) +
                                                           "：" + meta.error().message));

  // The new name's error is reported only now, so a missing or broken voice is reported first.
  if (new_name && !*new_name) return std::unexpected(new_name->error());
  // Checked under both locks, so no save or rename of the target name can slip in between the
  // check and the rename.
  if (new_dir && something_exists(*new_dir)) return std::unexpected(already_exists(*rename_to));

  // A present but blank refText or language clears the stored value.
  if (patch.refText) meta->refText = std::string(trim_whitespace(*patch.refText));
  if (patch.language) meta->language = std::string(trim_whitespace(*patch.language));

  const bool new_audio = patch.audioPath || patch.audioBase64;
  if (new_audio) {
    // The new audio is stored under the old name, before any rename.
    auto stored = store_voice_audio(voices_dir, *name, patch.audioPath, patch.audioBase64);
    if (!stored) return std::unexpected(stored.error());
    // The old file is removed only when the new one has another name and the old name is one plain
    // name, so a recorded audioFile such as "../x" never reaches outside the folder; a failed
    // removal is ignored.
    if (stored->audioFile != meta->audioFile && is_plain_file_name(meta->audioFile)) {
      std::error_code ignored;
      fs::remove(voice_dir / fs::path(meta->audioFile), ignored);
    }
    meta->audioFile = stored->audioFile;
    meta->durationSec = stored->info.durationSec;
    meta->sampleRate = stored->info.sampleRate;
  }

  if (rename_to) {
    // With new audio, the record is written to the old folder first, so a failed rename still
    // leaves an index naming the audio now on disk.
    if (new_audio) {
      if (auto written = write_voice_meta(voice_dir, *meta); !written)
        return std::unexpected(written.error());
    }
    std::error_code ec;
    fs::rename(voice_dir, *new_dir, ec);
    if (ec) return std::unexpected(AppError::io(ec));
    // The name changes only after the folder has moved; the record is then written in the new
    // folder.
    meta->name = *rename_to;
    if (auto written = write_voice_meta(*new_dir, *meta); !written)
      return std::unexpected(written.error());
  } else {
    if (auto written = write_voice_meta(voice_dir, *meta); !written)
      return std::unexpected(written.error());
  }
  return with_voice_audio_path(std::move(*meta), voices_dir);
}

// Removes the voice's whole folder and answers a record that carries only the name, echoed as the
// caller passed it.
Result<VoiceMeta> voices_delete(const fs::path& voices_dir, std::string_view name_arg) {
  auto name = validate_voice_name(name_arg);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);

  auto lock = lock_json_file(index_path_of(voice_dir));
  // The check and the removal run under the index lock, so a concurrent save of the same name
  // waits for them.
  if (!something_exists(voice_dir))
    return std::unexpected(
        AppError(ErrorKind::ModelNotFound, "音色不存在：" + voice_path_text(voice_dir)));
  std::error_code ec;
  fs::remove_all(voice_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  VoiceMeta removed;
  removed.name = std::string(name_arg);
  return removed;
}

CommandReply handle_voices_list(AppState& state, const CommandArgs&) {
  // Listing cannot fail, so the reply is always a success.
  return {true, json::to_text(voices_list(state.voices_dir.path))};
}

CommandReply handle_voices_save(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(
      voices_save(state.voices_dir.path, args.record<VoiceAudioPayload>("payload")));
}

CommandReply handle_voices_update(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(voices_update(state.voices_dir.path, args.text("name"),
                                             args.record<VoiceUpdatePayload>("patch")));
}

CommandReply handle_voices_delete(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(voices_delete(state.voices_dir.path, args.text("name")));
}

}  // namespace vantrel
