/*
 * Parses the header of a RIFF/WAVE stream: the RIFF and WAVE tags, then chunk after chunk until
 * the data chunk. From there it returns the last format chunk read, plus the data length and the
 * sample count. Every read goes through Fields, which wraps a WavInput and keeps its first error,
 * so a step can read several fields and then check once. A format chunk is read in two parts: the
 * 16 common bytes, then a tail chosen by the format tag. Whatever the tail leaves, and any pad
 * byte, is skipped. Bytes in memory and opened files both reach the parser through small WavInput
 * adapters.
 */
#include "library/wav.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatIeeeFloat = 0x0003;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Sub-format GUIDs of an extensible format chunk, as stored.
constexpr std::array<unsigned char, 16> kSubtypePcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::array<unsigned char, 16> kSubtypeFloat{
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The message of a structural refusal always starts with the same prefix, followed by the specific
// broken rule.
WavError ill_formed(std::string_view what) {
  return {"Ill-formed WAVE file: " + std::string(what)};
}

WavError unsupported() {
  return {"The wave format of the file is not supported."};
}

WavError truncated() {
  return {"Failed to read enough bytes."};
}

// The error carries the payload text of the AppError built from the system error code.
WavError io_failure(std::error_code ec) {
  return {AppError::io(ec).payload()};
}

// Little-endian fields read through a WavInput. The first failure sticks: later reads give 0 and
// the caller checks `failed()` before using what it read.
class Fields {
 public:
  explicit Fields(WavInput& in) : in_(in) {}

  bool failed() const { return error_.has_value(); }
  const WavError& error() const { return *error_; }

  // Zero-fills `out` first, so a failed read still leaves defined bytes. It loops because a read
  // may return fewer bytes than asked. A zero-byte read without an error code means the input
  // ended, and it sets the truncated error. Once an error is set, the loop stops and later calls
  // read nothing.
  void bytes(unsigned char* out, std::size_t n) {
    std::fill_n(out, n, 0);
    std::size_t done = 0;
    while (!failed() && done < n) {
      std::error_code ec;
      const std::size_t got = in_.read(out + done, n - done, ec);
      if (ec)
        error_ = io_failure(ec);
      else if (got == 0)
        error_ = truncated();
      done += got;
    }
  }

  std::uint16_t u16() {
    unsigned char b[2];
    bytes(b, 2);
    // Little-endian: the bytes 0x44 0xAC give 0x44 | 0xAC<<8 = 0xAC44, which is 44100.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  }

  std::uint32_t u32() {
    unsigned char b[4];
    bytes(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

  std::array<unsigned char, 4> tag() {
    std::array<unsigned char, 4> t{};
    bytes(t.data(), t.size());
    return t;
  }

  // Does nothing after an earlier failure or for zero bytes. A skip past the end is not caught
  // here; the next read catches it and fails as truncated.
  void skip(std::uint64_t n) {
    if (failed() || n == 0) return;
    std::error_code ec;
    if (!in_.skip(n, ec)) error_ = io_failure(ec);
  }

 private:
  WavInput& in_;
  std::optional<WavError> error_;
};

// Compares the four raw bytes with `name`, so letter case and the trailing space of "fmt " matter.
bool tag_is(const std::array<unsigned char, 4>& t, std::string_view name) {
  return std::string_view(reinterpret_cast<const char*>(t.data()), t.size()) == name;
}

// The 16 bytes every format chunk starts with, checked against each other.
std::expected<WavHeader, WavError> read_common_format(Fields& f) {
  WavHeader h;
  h.format_tag = f.u16();
  h.channels = f.u16();
  h.sample_rate = f.u32();
  h.byte_rate = f.u32();
  h.block_align = f.u16();
  h.bits_per_sample = f.u16();
  // One check covers all six reads, because Fields keeps its first error and later reads give 0.
  if (f.failed()) return std::unexpected(f.error());

  const std::uint32_t bits = h.bits_per_sample;
  // Checked before the division below, which would otherwise divide by zero.
  if (h.channels == 0) return std::unexpected(ill_formed("file contains zero channels"));
  // For example, 2 channels with block_align 4 give 2 bytes per sample, so up to 16 bits fit.
  const std::uint32_t bytes_per_sample = h.block_align / h.channels;
  if (bits > bytes_per_sample * 8)
    return std::unexpected(ill_formed("sample bits exceeds size of sample"));
  // Widened to 64 bits because block_align times sample_rate can exceed 32 bits. With block_align
  // 4 at 44100 Hz, byte_rate must be exactly 176400.
  if (static_cast<std::uint64_t>(h.byte_rate) !=
      static_cast<std::uint64_t>(h.block_align) * h.sample_rate)
    return std::unexpected(ill_formed("inconsistent fmt chunk"));
  if (bits % 8 != 0) return std::unexpected(ill_formed("bits per sample is not a multiple of 8"));
  if (bits == 0) return std::unexpected(ill_formed("bits per sample is 0"));
  return h;
}

// The rest of a format chunk of `len` bytes: each reader takes what its format adds to the
// common part, sets the sample format and gives how many bytes of the chunk it has read.
using FormatTail = std::expected<std::uint32_t, WavError>;

FormatTail read_pcm_tail(Fields& f, std::uint32_t len, WavHeader& h) {
  if (len != 16 && len != 18 && len != 40)
    return std::unexpected(ill_formed("unexpected fmt chunk size"));
  std::uint32_t consumed = 16;
  // An 18- or 40-byte PCM chunk reads only its size field here; read_fmt_chunk skips the rest of a
  // 40-byte chunk.
  if (len > 16) {
    f.u16();  // cbSize: meaningless for plain PCM, and non-zero values occur
    consumed = 18;
    if (f.failed()) return std::unexpected(f.error());
    const std::uint32_t bits = h.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24)
      return std::unexpected(ill_formed("bits per sample is not 8 or 16"));
  }
  h.sample_format = WavSampleFormat::Int;
  return consumed;
}

FormatTail read_float_tail(Fields& f, std::uint32_t len, WavHeader& h) {
  if (len != 16 && len != 18) return std::unexpected(ill_formed("unexpected fmt chunk size"));
  std::uint32_t consumed = 16;
  // A float chunk may carry a size field, which must then be zero.
  if (len == 18) {
    const std::uint16_t cb_size = f.u16();
    consumed = 18;
    if (f.failed()) return std::unexpected(f.error());
    if (cb_size != 0) return std::unexpected(ill_formed("unexpected WAVEFORMATEX size"));
  }
  if (h.bits_per_sample != 32) return std::unexpected(ill_formed("bits per sample is not 32"));
  h.sample_format = WavSampleFormat::Float;
  return consumed;
}

// Needs the 22-byte extension: valid bits, channel mask and a sub-format GUID. The sample format
// comes from the GUID, not from the format tag.
FormatTail read_extensible_tail(Fields& f, std::uint32_t len, WavHeader& h) {
  if (len < 40) return std::unexpected(ill_formed("unexpected fmt chunk size"));
  const std::uint16_t cb_size = f.u16();
  if (f.failed()) return std::unexpected(f.error());
  if (cb_size != 22) return std::unexpected(ill_formed("unexpected WAVEFORMATEXTENSIBLE size"));
  const std::uint16_t valid_bits = f.u16();
  f.u32();  // channel mask
  std::array<unsigned char, 16> guid{};
  f.bytes(guid.data(), guid.size());
  if (f.failed()) return std::unexpected(f.error());
  if (guid == kSubtypePcm)
    h.sample_format = WavSampleFormat::Int;
  else if (guid == kSubtypeFloat)
    h.sample_format = WavSampleFormat::Float;
  else
    return std::unexpected(unsupported());
  // Zero valid bits keeps the container bits read in the common part.
  if (valid_bits > 0) h.bits_per_sample = valid_bits;
  return 40;
}

// The tail of the chunk by its format tag; a tag not listed is not supported.
FormatTail read_format_tail(Fields& f, std::uint32_t len, WavHeader& h) {
  switch (h.format_tag) {
    case kFormatPcm:
      return read_pcm_tail(f, len, h);
    case kFormatIeeeFloat:
      return read_float_tail(f, len, h);
    case kFormatExtensible:
      return read_extensible_tail(f, len, h);
    default:
      return std::unexpected(unsupported());
  }
}

// The format chunk of `len` bytes, pad byte included.
std::expected<WavHeader, WavError> read_fmt_chunk(Fields& f, std::uint32_t len) {
  if (len < 16) return std::unexpected(ill_formed("invalid fmt chunk size"));
  auto h = read_common_format(f);
  if (!h) return h;
  const FormatTail consumed = read_format_tail(f, len, *h);
  if (!consumed) return std::unexpected(consumed.error());
  // Skips what the tail did not read, plus the pad byte of an odd length. An extensible chunk of
  // 41 bytes reads 40, so 1 + 1 = 2 bytes are skipped and the next chunk header lines up.
  f.skip(static_cast<std::uint64_t>(len - *consumed) + (len & 1));
  if (f.failed()) return std::unexpected(f.error());
  return h;
}

// Reads from a span, so the bytes must outlive the input. skip only moves the position; a position
// past the end makes every later read return 0.
class MemoryInput final : public WavInput {
 public:
  explicit MemoryInput(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::size_t read(unsigned char* out, std::size_t size, std::error_code&) override {
    if (pos_ >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(size, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, out);
    pos_ += n;
    return n;
  }
  bool skip(std::uint64_t count, std::error_code&) override {
    pos_ += count;
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::uint64_t pos_ = 0;
};

// Adapts an opened platform file, moving its error into `ec`. The file is borrowed, not owned.
class FileInput final : public WavInput {
 public:
  explicit FileInput(platform::ReadableFile& file) : file_(file) {}
  std::size_t read(unsigned char* out, std::size_t size, std::error_code& ec) override {
    auto n = file_.read(out, size);
    if (!n) {
      ec = n.error();
      return 0;
    }
    return *n;
  }
  bool skip(std::uint64_t count, std::error_code& ec) override {
    auto moved = file_.skip(count);
    if (!moved) ec = moved.error();
    return moved.has_value();
  }

 private:
  platform::ReadableFile& file_;
};

}  // namespace

std::expected<WavHeader, WavError> read_wav_header(WavInput& input) {
  Fields f(input);
  const auto riff = f.tag();
  if (f.failed()) return std::unexpected(f.error());
  if (!tag_is(riff, "RIFF")) return std::unexpected(ill_formed("no RIFF tag found"));
  f.u32();  // RIFF length: not relied on
  const auto wave = f.tag();
  if (f.failed()) return std::unexpected(f.error());
  if (!tag_is(wave, "WAVE")) return std::unexpected(ill_formed("no WAVE tag found"));

  // Holds the most recent format chunk. A later fmt chunk before the data chunk replaces an
  // earlier one.
  std::optional<WavHeader> format;
  for (;;) {
    const auto id = f.tag();
    const std::uint32_t len = f.u32();
    if (f.failed()) return std::unexpected(f.error());
    if (tag_is(id, "fmt ")) {
      auto h = read_fmt_chunk(f, len);
      if (!h) return std::unexpected(h.error());
      format = *h;
    } else if (tag_is(id, "data")) {
      if (!format) return std::unexpected(ill_formed("missing fmt chunk"));
      WavHeader h = *format;
      // The format checks leave at least one byte per sample.
      const std::uint32_t bytes_per_sample = h.block_align / h.channels;
      if (len % bytes_per_sample != 0)
        return std::unexpected(ill_formed("data chunk length is not a multiple of sample size"));
      // With len 176400 and 2 bytes per sample, this gives 88200 samples, which must split evenly
      // over 2 channels.
      const std::uint32_t samples = len / bytes_per_sample;
      if (samples % h.channels != 0)
        return std::unexpected(ill_formed("invalid data chunk length"));
      h.data_bytes = len;
      h.sample_count = samples;
      return h;
    } else {
      // Any other chunk, with the pad byte that follows an odd length.
      f.skip(static_cast<std::uint64_t>(len) + (len & 1));
      if (f.failed()) return std::unexpected(f.error());
    }
  }
}

std::expected<WavHeader, WavError> read_wav_header(std::span<const unsigned char> bytes) {
  MemoryInput input(bytes);
  return read_wav_header(input);
}

std::expected<WavHeader, WavError> read_wav_file_header(const std::filesystem::path& path) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::unexpected(io_failure(file.error()));
  // FileInput borrows *file, which lives until this function returns, so the whole parse happens
  // while the file is open.
  FileInput input(*file);
  return read_wav_header(input);
}

}  // namespace vantrel
