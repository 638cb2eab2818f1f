#include "library/audio_probe.hpp"

#include "core/json_fwd.hpp"
#include "core/text.hpp"
#include "library/wav.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) {
  return utf8_lossy(path.native());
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
  std::string ext = extension_of(path);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "wav") return probe_wav_file(path);
  return std::unexpected(
      AppError(ErrorKind::Unsupported,
               "暂不支持解析 ." + ext + " 音频（当前仅支持 wav）：" + path_text(path)));
}

Result<AudioInfo> probe_wav_file(const fs::path& path) {
  auto header = read_wav_file_header(path);
  if (!header)
    return std::unexpected(AppError(
        ErrorKind::BadRequest, "读取音频失败 " + path_text(path) + "：" + header.error().message));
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
