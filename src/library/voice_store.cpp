#include "library/voice_store.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/tree_error.hpp"
#include "library/base64.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

AppError bad_request(std::string text) {
  return {ErrorKind::BadRequest, std::move(text)};
}

// The scalar value starting at s[i], advancing i past it. A byte that does not start a well-formed
// sequence is returned as itself, one byte long.
std::uint32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80                   ? 1
                    : (b0 >= 0xC2 && b0 < 0xE0) ? 2
                    : (b0 >= 0xE0 && b0 < 0xF0) ? 3
                    : (b0 >= 0xF0 && b0 < 0xF5) ? 4
                                                : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return b0;
  }
  std::uint32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

bool is_control(std::uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden(std::uint32_t c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr std::array<std::string_view, 22> kReservedNames{
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// The text without any Unicode White_Space character.
std::string remove_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    next_scalar(s, i);
    const std::string_view one = s.substr(start, i - start);
    if (!trim_whitespace(one).empty()) out += one;
  }
  return out;
}

// The part of the last path component after its last dot; none for a component without a dot
// or whose only dot leads it (".wav").
std::optional<std::string> path_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The probe result of a recording that could not be probed.
AudioInfo unprobed_audio(const fs::path& target, std::string_view ext) {
  AudioInfo info{};
  info.path = path_text(target);
  info.codec = std::string(ext);
  info.durationSec = 0;
  info.sampleRate = 0;
  info.channels = 0;
  info.bitRate.reset();
  info.waveformPeaks.reset();
  return info;
}

// Copies a regular file onto the target; the same file is left untouched.
Result<void> copy_recording(const fs::path& source, const fs::path& target,
                            const std::string& source_text) {
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  if (ec || !fs::exists(st))
    return std::unexpected(AppError(ErrorKind::ModelNotFound, "源音频不存在：" + source_text));
  if (!fs::is_regular_file(st))
    return std::unexpected(bad_request("源音频不是普通文件：" + source_text));
  std::error_code same_ec;  // set when the target does not exist yet
  if (fs::equivalent(source, target, same_ec)) return {};
  if (auto copied = platform::copy_file(source, target); !copied)
    return std::unexpected(AppError::io(copied.error()));
  return {};
}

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

AppError already_exists(std::string_view name) {
  return bad_request("音色「" + std::string(name) + "」已存在");
}

// A voice's index.json as text; the failure as the system's text. Only a regular file is read
// (a FIFO or device is refused unread).
std::expected<std::string, std::string> read_index_text(const fs::path& index) {
  auto text = platform::read_file(index);
  if (!text) return std::unexpected(AppError::io(text.error()).payload());
  if (!json::is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*text);
}

// The index locks of two voices, taken in path order so that two renames never wait on each other.
struct VoicePairLock {
  JsonFileLock first;
  JsonFileLock second;
};

VoicePairLock lock_voice_pair(const fs::path& a, std::optional<fs::path> b) {
  VoicePairLock out;
  if (!b) {
    out.first = lock_json_file(a);
    return out;
  }
  const bool a_first = a.native() < b->native();
  out.first = lock_json_file(a_first ? a : *b);
  out.second = lock_json_file(a_first ? *b : a);
  return out;
}

}  // namespace

Result<std::string> validate_voice_name(std::string_view raw) {
  const std::string_view name = trim_whitespace(raw);
  if (name.empty()) return std::unexpected(bad_request("音色名不能为空"));
  std::size_t chars = 0;
  bool bad_char = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::uint32_t c = next_scalar(name, i);
    ++chars;
    if (is_control(c) || is_forbidden(c)) bad_char = true;
  }
  if (chars > kMaxVoiceNameChars) return std::unexpected(bad_request("音色名过长（最多 64 字符）"));
  if (name == "." || name == "..")
    return std::unexpected(bad_request("音色名不可用：" + std::string(name)));
  if (bad_char) return std::unexpected(bad_request("音色名不能包含 / \\ : * ? \" < > | 等字符"));
  const std::string lower = platform::ascii_lower(name);
  for (std::string_view reserved : kReservedNames)
    if (lower == reserved)
      return std::unexpected(bad_request("音色名 " + std::string(name) + " 是系统保留名"));
  return std::string(name);
}

std::string voice_audio_extension(const fs::path& source) {
  const auto ext = path_extension(source);
  if (!ext || !json::is_valid_utf8(*ext)) return "wav";
  const std::string lower = platform::ascii_lower(*ext);
  if (lower.size() > 8) return "wav";
  for (char c : lower) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return "wav";
  }
  return lower;
}

fs::path voice_audio_file_path(const fs::path& voices_dir, std::string_view name,
                               std::string_view ext) {
  std::string file = "ref.";
  file += ext;
  return voices_dir / fs::path(std::string(name)) / file;
}

Result<StoredVoiceAudio> store_voice_audio(const fs::path& voices_dir, std::string_view name,
                                           const std::optional<std::string>& source_path,
                                           const std::optional<std::string>& audio_base64) {
  if (auto made = platform::create_folders(voices_dir / fs::path(std::string(name))); !made)
    return std::unexpected(AppError::io(made.error()));

  std::string ext;
  fs::path target;
  if (source_path) {
    auto outside = path_from_outside(*source_path);
    if (!outside)
      return std::unexpected(AppError(ErrorKind::ModelNotFound, "源音频不存在：" + *source_path));
    const fs::path source = std::move(*outside);
    ext = voice_audio_extension(source);
    target = voice_audio_file_path(voices_dir, name, ext);
    if (auto copied = copy_recording(source, target, *source_path); !copied)
      return std::unexpected(copied.error());
  } else if (audio_base64) {
    ext = "wav";
    target = voice_audio_file_path(voices_dir, name, ext);
    const std::string compact = remove_white_space(*audio_base64);
    std::optional<std::string> bytes;
    if (!compact.empty()) bytes = decode_base64(compact);
    if (!bytes) return std::unexpected(bad_request("录音数据不是有效的 base64"));
    if (auto written = platform::write_file(target, *bytes); !written)
      return std::unexpected(AppError::io(written.error()));
  } else {
    return std::unexpected(bad_request("未提供音频：请导入音频文件或录音"));
  }

  auto probed = probe_audio_file(target);
  return StoredVoiceAudio{"ref." + ext, probed ? std::move(*probed) : unprobed_audio(target, ext)};
}

Result<void> write_voice_meta(const fs::path& voice_dir, const VoiceMeta& meta) {
  return write_record_atomic(voice_dir / kVoiceIndexFileName, meta);
}

std::expected<VoiceMeta, json::JsonError> deserialize_voice_meta(std::string_view text) {
  return json::from_text<VoiceMeta>(text);
}

std::string serialize_voice_meta(const VoiceMeta& meta) {
  return json::to_text(meta, json::Style::Compact);
}

VoiceMeta with_voice_audio_path(VoiceMeta meta, const fs::path& voices_dir) {
  meta.audioPath = path_text(voices_dir / fs::path(meta.name) / fs::path(meta.audioFile));
  return meta;
}

std::vector<VoiceMeta> voices_list(const fs::path& voices_dir, const VoiceLineSink& skipped) {
  std::vector<VoiceMeta> voices;
  std::error_code ec;
  fs::directory_iterator it(voices_dir, ec);
  // A failed read of the voices folder itself ends the walk, since the iterator cannot go past
  // it; the voices found so far stand.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_directory(it->status(type_ec)) || type_ec) continue;
    const fs::path folder = it->path();
    auto text = read_index_text(index_path_of(folder));
    if (!text) {
      skipped("[voices] 跳过缺少 index.json 的目录：" + path_text(folder));
      continue;
    }
    auto meta = deserialize_voice_meta(*text);
    if (!meta) {
      skipped("[voices] index.json 解析失败（已跳过）：" + meta.error().message);
      continue;
    }
    meta->audioPath = path_text(folder / fs::path(meta->audioFile));
    voices.push_back(std::move(*meta));
  }
  std::stable_sort(voices.begin(), voices.end(),
                   [](const VoiceMeta& a, const VoiceMeta& b) { return a.name < b.name; });
  return voices;
}

std::vector<VoiceMeta> voices_list(const fs::path& voices_dir) {
  return voices_list(voices_dir, [](std::string_view line) { write_stderr_line(line); });
}

Result<VoiceMeta> voices_save(const fs::path& voices_dir, const VoiceAudioPayload& payload) {
  const std::string created_at = utc_timestamp();
  auto name = validate_voice_name(payload.name);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);

  auto lock = lock_json_file(index_path_of(voice_dir));
  if (something_exists(voice_dir)) return std::unexpected(already_exists(*name));

  auto stored = store_voice_audio(voices_dir, *name, payload.audioPath, payload.audioBase64);
  if (!stored) return std::unexpected(stored.error());

  VoiceMeta meta;
  meta.name = *name;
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

namespace {

// The rename a patch asks for. The new name is judged up front, since it decides the locks, but a
// bad one is reported only after the record is read.
struct VoiceRename {
  std::optional<Result<std::string>> judged;  // the new name given, once judged
  std::optional<std::string> to;              // a valid new name other than the current one
  std::optional<fs::path> dir;                // the folder the voice moves to

  // Refuses a bad new name, then a new name that is taken.
  Result<void> check() const {
    if (judged && !*judged) return std::unexpected(judged->error());
    if (dir && something_exists(*dir)) return std::unexpected(already_exists(*to));
    return {};
  }
};

VoiceRename rename_of(const fs::path& voices_dir, const std::string& name,
                      const VoiceUpdatePayload& patch) {
  VoiceRename out;
  if (patch.newName && !trim_whitespace(*patch.newName).empty())
    out.judged = validate_voice_name(*patch.newName);
  if (out.judged && *out.judged && **out.judged != name) out.to = **out.judged;
  if (out.to) out.dir = voice_dir_of(voices_dir, *out.to);
  return out;
}

// The record in a voice's index.json.
Result<VoiceMeta> read_voice_meta(const fs::path& index) {
  auto text = read_index_text(index);
  if (!text)
    return std::unexpected(AppError(
        ErrorKind::ModelNotFound, "读取音色元信息失败 " + path_text(index) + "：" + text.error()));
  auto meta = deserialize_voice_meta(*text);
  if (!meta)
    return std::unexpected(AppError(
        ErrorKind::Config, "音色元信息损坏 " + path_text(index) + "：" + meta.error().message));
  return std::move(*meta);
}

// Stores the patch's recording for the voice `name` and notes it in `meta`; the recording it
// replaces goes when its file name differs (and is a plain file name).
Result<void> replace_voice_audio(const fs::path& voices_dir, const std::string& name,
                                 const VoiceUpdatePayload& patch, VoiceMeta& meta) {
  auto stored = store_voice_audio(voices_dir, name, patch.audioPath, patch.audioBase64);
  if (!stored) return std::unexpected(stored.error());
  if (stored->audioFile != meta.audioFile && is_plain_file_name(meta.audioFile)) {
    std::error_code ignored;
    fs::remove(voice_dir_of(voices_dir, name) / fs::path(meta.audioFile), ignored);
  }
  meta.audioFile = stored->audioFile;
  meta.durationSec = stored->info.durationSec;
  meta.sampleRate = stored->info.sampleRate;
  return {};
}

// Writes the patched record. A renamed voice's folder is moved first and the record, under the new
// name, written there; with a new recording the record is also written before the move, so that a
// failed move leaves it matching the recording.
Result<void> write_patched_voice(const fs::path& voice_dir, const VoiceRename& rename,
                                 bool new_audio, VoiceMeta& meta) {
  if (!rename.to) return write_voice_meta(voice_dir, meta);
  if (new_audio) {
    if (auto written = write_voice_meta(voice_dir, meta); !written)
      return std::unexpected(written.error());
  }
  std::error_code ec;
  fs::rename(voice_dir, *rename.dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (auto synced = platform::sync_folder(rename.dir->parent_path()); !synced)
    return std::unexpected(AppError::io(synced.error()));
  meta.name = *rename.to;
  return write_voice_meta(*rename.dir, meta);
}

}  // namespace

Result<VoiceMeta> voices_update(const fs::path& voices_dir, std::string_view name_arg,
                                const VoiceUpdatePayload& patch) {
  auto name = validate_voice_name(name_arg);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);
  const fs::path index = index_path_of(voice_dir);
  const VoiceRename rename = rename_of(voices_dir, *name, patch);

  auto locks = lock_voice_pair(
      index, rename.dir ? std::optional<fs::path>(index_path_of(*rename.dir)) : std::nullopt);

  auto meta = read_voice_meta(index);
  if (!meta) return std::unexpected(meta.error());
  if (auto allowed = rename.check(); !allowed) return std::unexpected(allowed.error());

  if (patch.refText) meta->refText = std::string(trim_whitespace(*patch.refText));
  if (patch.language) meta->language = std::string(trim_whitespace(*patch.language));
  const bool new_audio = patch.audioPath || patch.audioBase64;
  if (new_audio) {
    if (auto stored = replace_voice_audio(voices_dir, *name, patch, *meta); !stored)
      return std::unexpected(stored.error());
  }
  if (auto written = write_patched_voice(voice_dir, rename, new_audio, *meta); !written)
    return std::unexpected(written.error());
  return with_voice_audio_path(std::move(*meta), voices_dir);
}

Result<VoiceMeta> voices_delete(const fs::path& voices_dir, std::string_view name_arg) {
  auto name = validate_voice_name(name_arg);
  if (!name) return std::unexpected(name.error());
  const fs::path voice_dir = voice_dir_of(voices_dir, *name);

  auto lock = lock_json_file(index_path_of(voice_dir));
  if (!something_exists(voice_dir))
    return std::unexpected(
        AppError(ErrorKind::ModelNotFound, "音色不存在：" + path_text(voice_dir)));
  if (auto removed = platform::remove_tree_beneath(voices_dir, fs::path(*name)); !removed)
    return std::unexpected(tree_error(removed.error()));

  VoiceMeta removed;
  removed.name = std::string(name_arg);
  return removed;
}

}  // namespace vantrel
