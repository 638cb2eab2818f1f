#pragma once

// Length, rate and channel count of an audio file, read from its header. Only WAV is understood.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"

namespace vantrel {

struct AudioInfo {
  std::string path;  // the probed path as given, ill-formed text replaced by U+FFFD
  double durationSec = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  std::string codec;
  std::optional<std::uint32_t> bitRate;
  std::optional<std::vector<float>> waveformPeaks;

  friend bool operator==(const AudioInfo&, const AudioInfo&) = default;
};

// Picks the probe by the extension (ASCII letters compared case-blind); anything but "wav" is
// Unsupported. A path holding a NUL is refused first, as the WAV probe refuses it.
Result<AudioInfo> probe_audio_file(const std::filesystem::path& path);
// Reads the file's header as WAV whatever its name; failures are BadRequest errors. Only a
// regular file is opened, and nothing waits on it.
Result<AudioInfo> probe_wav_file(const std::filesystem::path& path);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<AudioInfo> {
  using C = AudioInfo;
  static constexpr std::string_view name = "AudioInfo";
  static constexpr auto fields = std::tuple{
      required("path", &C::path),
      required("durationSec", &C::durationSec),
      required("sampleRate", &C::sampleRate),
      required("channels", &C::channels),
      required("codec", &C::codec),
      optional("bitRate", &C::bitRate),
      optional("waveformPeaks", &C::waveformPeaks),
  };
};

}  // namespace vantrel::json
