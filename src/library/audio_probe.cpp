#include "library/audio_probe.hpp"

#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"
#include "library/wav.hpp"
#include "platform/ascii.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

AppError read_failure(const fs::path& path, std::string_view what) {
  return AppError(ErrorKind::BadRequest,
                  "读取音频失败 " + path_text(path) + "：" + std::string(what));
}

// The refusal of a path that cannot name a file as given.
std::optional<AppError> refused_path(const fs::path& path) {
  auto usable = path_from_outside(path.native());
  if (usable) return std::nullopt;
  return read_failure(path, AppError::io(usable.error()).payload());
}

// The part of the last component after its last dot; empty when there is none, when the only
// dot leads the name, or when it is not valid UTF-8.
std::string extension_of(const fs::path& path) {
  std::string_view s = path.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const auto slash = s.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!json::is_valid_utf8(ext)) return {};
  return std::string(ext);
}

}  // namespace

Result<AudioInfo> probe_audio_file(const fs::path& path) {
  if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
  const std::string ext = platform::ascii_lower(extension_of(path));
  if (ext == "wav") return probe_wav_file(path);
  return std::unexpected(
      AppError(ErrorKind::Unsupported,
               "暂不支持解析 ." + ext + " 音频（当前仅支持 wav）：" + path_text(path)));
}

Result<AudioInfo> probe_wav_file(const fs::path& path) {
  if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
  auto header = read_wav_file_header(path);
  if (!header) return std::unexpected(read_failure(path, header.error().message));
  if (header->sample_rate == 0)
    return std::unexpected(
        AppError(ErrorKind::BadRequest, "音频采样率无效（0）：" + path_text(path)));
  const std::uint32_t frames = header->sample_count / header->channels;
  AudioInfo info;
  info.path = path_text(path);
  info.durationSec = static_cast<double>(frames) / static_cast<double>(header->sample_rate);
  info.sampleRate = header->sample_rate;
  info.channels = header->channels;
  info.codec = "wav";
  // Wraps like the 32-bit arithmetic it is defined by.
  info.bitRate = header->sample_rate * static_cast<std::uint32_t>(header->channels) *
                 static_cast<std::uint32_t>(header->bits_per_sample);
  return info;
}

}  // namespace vantrel
