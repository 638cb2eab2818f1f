#pragma once

// WAV reading and writing, resampling and Base64 for the stand-in engine.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::standin {

// Mono 16-bit samples at a sample rate.
struct Pcm16 {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;
};

// Decodes a 16-bit integer PCM WAV image (only the first channel is kept). A data chunk whose
// declared size runs past the end (as a WAV written to a pipe has) is taken up to the end.
std::expected<Pcm16, std::string> decode_wav_pcm16(std::string_view bytes);

// Whether the file is a WAV the engine can read: RIFF/WAVE with a format chunk (integer PCM,
// float or extensible, at least one channel, a non-zero rate) followed by a data chunk.
std::expected<void, std::string> check_wav_file(const std::filesystem::path& path);

// Linear interpolation from one rate to another.
std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> in, std::uint32_t from,
                                          std::uint32_t to);

// The samples as 16-bit little-endian bytes.
std::string pcm_bytes(std::span<const std::int16_t> samples);

// A complete 44-byte-header WAV image of mono 16-bit samples.
std::string wav_image(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace vantrel::standin
