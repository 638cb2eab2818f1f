#pragma once

// A reader of WAV (RIFF/WAVE) headers: the format chunk and the length of the data chunk. The
// samples themselves are never read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace vantrel {

enum class WavSampleFormat { Int, Float };

struct WavHeader {
  std::uint16_t format_tag = 0;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
  WavSampleFormat sample_format = WavSampleFormat::Int;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  // Bits per sample; for an extensible chunk the valid bits when it declares them.
  std::uint16_t bits_per_sample = 0;
  std::uint32_t data_bytes = 0;
  // Samples of all channels in the data chunk: data_bytes / (block_align / channels).
  std::uint32_t sample_count = 0;

  friend bool operator==(const WavHeader&, const WavHeader&) = default;
};

// A refused or unreadable header; the message is the complete description.
struct WavError {
  std::string message;
  friend bool operator==(const WavError&, const WavError&) = default;
};

// The bytes a header is read from.
class WavInput {
 public:
  virtual ~WavInput() = default;
  // Up to `size` bytes into `out`; fewer only at the end of the input. Sets `ec` on failure.
  virtual std::size_t read(unsigned char* out, std::size_t size, std::error_code& ec) = 0;
  // Moves `count` bytes ahead (possibly past the end, which the next read then finds).
  virtual bool skip(std::uint64_t count, std::error_code& ec) = 0;
};

std::expected<WavHeader, WavError> read_wav_header(WavInput& input);
std::expected<WavHeader, WavError> read_wav_header(std::span<const unsigned char> bytes);
// Opens the file, reads its header and closes it; an open or read failure is described by the
// system's text. Anything but a regular file is refused without waiting on it (a folder as
// EISDIR, a FIFO, socket or device as EINVAL), as is a path holding a NUL (EINVAL).
std::expected<WavHeader, WavError> read_wav_file_header(const std::filesystem::path& path);

}  // namespace vantrel
