#pragma once

// The reference-voice library on disk: one folder per voice under the voices folder, holding the
// voice's record `index.json` and its recording `ref.<ext>`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "library/audio_probe.hpp"

namespace vantrel {

inline constexpr std::string_view kVoiceIndexFileName = "index.json";
// Longest voice name, in characters (Unicode scalar values).
inline constexpr std::size_t kMaxVoiceNameChars = 64;

// One voice.
struct VoiceMeta {
  std::string name;
  std::string language;
  std::string refText;
  std::vector<std::string> tags;
  std::string createdAt;
  double durationSec = 0;
  std::uint32_t sampleRate = 0;
  std::string audioFile;
  // Full path of the recording; only filled in replies, never computed into index.json.
  std::optional<std::string> audioPath;
};

// The argument `payload` of voices_save.
struct VoiceAudioPayload {
  std::string name;
  std::optional<std::string> refText{};
  std::optional<std::string> language{};
  std::optional<std::string> audioPath{};
  std::optional<std::string> audioBase64{};
};

// The argument `patch` of voices_update; an absent part stays as it is.
struct VoiceUpdatePayload {
  std::optional<std::string> newName{};
  std::optional<std::string> refText{};
  std::optional<std::string> language{};
  std::optional<std::string> audioPath{};
  std::optional<std::string> audioBase64{};
};

// A recording just stored: its file name inside the voice folder and its probe result.
struct StoredVoiceAudio {
  std::string audioFile;
  AudioInfo info;
};

// The name without surrounding white space, or a BadRequest error naming the broken rule. A name
// that passes is one plain folder name: never empty, ".", "..", or holding a separator, a drive
// colon or a control character.
Result<std::string> validate_voice_name(std::string_view name);

// The extension of a copied recording: the source's own extension lower-cased when it is at most
// 8 ASCII letters and digits, else "wav".
std::string voice_audio_extension(const std::filesystem::path& source);

// <voices>/<name>/ref.<ext>
std::filesystem::path voice_audio_file_path(const std::filesystem::path& voices_dir,
                                            std::string_view name, std::string_view ext);

// Creates <voices>/<name> and writes ref.<ext> there, copied from `source_path` (which wins) or
// decoded from `audio_base64` (always ref.wav), then probes it. A failed probe gives a duration
// and sample rate of 0. The source must be a regular file; copying the stored recording onto
// itself leaves it as it is.
Result<StoredVoiceAudio> store_voice_audio(const std::filesystem::path& voices_dir,
                                           std::string_view name,
                                           const std::optional<std::string>& source_path,
                                           const std::optional<std::string>& audio_base64);

// Rewrites <voice_dir>/index.json atomically (pretty form).
Result<void> write_voice_meta(const std::filesystem::path& voice_dir, const VoiceMeta& meta);

std::expected<VoiceMeta, json::JsonError> deserialize_voice_meta(std::string_view text);
// Compact form; `audioPath` is left out when absent.
std::string serialize_voice_meta(const VoiceMeta& meta);

// The record with `audioPath` set to <voices>/<name>/<audioFile>.
VoiceMeta with_voice_audio_path(VoiceMeta meta, const std::filesystem::path& voices_dir);

// Receives one diagnostic line (without its line break).
using VoiceLineSink = std::function<void(std::string_view)>;

// The record of every readable voice folder, `audioPath` set from the folder found, sorted by name
// (bytes). An entry that cannot be examined is
// skipped; a folder whose index.json cannot be read or parsed is skipped with a line to `skipped`.
// Only a regular index.json is read, so a FIFO or device there cannot stall the listing. A missing
// voices folder gives an empty list and is not created.
std::vector<VoiceMeta> voices_list(const std::filesystem::path& voices_dir,
                                   const VoiceLineSink& skipped);
// The same, the lines going to standard error.
std::vector<VoiceMeta> voices_list(const std::filesystem::path& voices_dir);

// The operations below hold the index lock of each voice folder they touch.

// Stores a new voice; a name already taken, even by a folder without a record, is refused.
Result<VoiceMeta> voices_save(const std::filesystem::path& voices_dir,
                              const VoiceAudioPayload& payload);
// Checks a new name before it touches the recording, so a refused rename changes nothing.
Result<VoiceMeta> voices_update(const std::filesystem::path& voices_dir, std::string_view name,
                                const VoiceUpdatePayload& patch);
// Removes the voice folder; the answer carries only `name` as sent.
Result<VoiceMeta> voices_delete(const std::filesystem::path& voices_dir, std::string_view name);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<VoiceMeta> {
  using C = VoiceMeta;
  static constexpr std::string_view name = "VoiceMeta";
  static constexpr auto fields = std::tuple{
      required("name", &C::name),
      defaulted("language", &C::language),
      defaulted("refText", &C::refText),
      defaulted("tags", &C::tags),
      required("createdAt", &C::createdAt),
      required("durationSec", &C::durationSec),
      required("sampleRate", &C::sampleRate),
      defaulted("audioFile", &C::audioFile),
      optional("audioPath", &C::audioPath).omit_if_none(),
  };
};

template <>
struct Record<VoiceAudioPayload> {
  using C = VoiceAudioPayload;
  static constexpr std::string_view name = "VoiceAudioPayload";
  static constexpr auto fields = std::tuple{
      defaulted("name", &C::name),
      optional("refText", &C::refText),
      optional("language", &C::language),
      optional("audioPath", &C::audioPath),
      optional("audioBase64", &C::audioBase64),
  };
};

template <>
struct Record<VoiceUpdatePayload> {
  using C = VoiceUpdatePayload;
  static constexpr std::string_view name = "VoiceUpdatePayload";
  static constexpr auto fields = std::tuple{
      optional("newName", &C::newName),         optional("refText", &C::refText),
      optional("language", &C::language),       optional("audioPath", &C::audioPath),
      optional("audioBase64", &C::audioBase64),
  };
};

}  // namespace vantrel::json
