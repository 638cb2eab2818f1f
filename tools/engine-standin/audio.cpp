#include "audio.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

namespace vantrel::standin {
namespace {

// Reads four bytes least significant first, and the caller must ensure at + 4 <= b.size(). Each
// byte goes through unsigned char so that a negative char does not sign-extend into the upper
// bits.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// This is the two-byte form of le32, with the same bounds precondition and the same unsigned char
// cast.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// Appends the low byte first, as RIFF fields are little-endian.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Holds only the format fields the code reads: the tag, channels, rate and bits at offsets 0, 2, 4
// and 14 of the format chunk body.
struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

struct Layout {
  Format format;
  std::size_t data_at = 0;
  std::size_t data_size = 0;  // clipped to what the bytes hold
};

// Walks the chunks up to the data chunk; a format chunk must come first.
std::expected<Layout, std::string> read_layout(std::string_view b) {
  // The 12-byte header is "RIFF", a four-byte size that is not checked, and "WAVE".
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") {
    return std::unexpected("not a RIFF/WAVE file");
  }
  std::size_t at = 12;
  std::optional<Format> format;
  // Each chunk has an 8-byte header, a four-character id and a size, so a trailing fragment
  // shorter than that ends the walk.
  while (at + 8 <= b.size()) {
    const auto id = b.substr(at, 4);
    const std::size_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > b.size()) return std::unexpected("format chunk is cut short");
      // If there is more than one format chunk, the later one replaces the earlier one.
      format = Format{le16(b, body), le16(b, body + 2), le32(b, body + 4), le16(b, body + 14)};
    } else if (id == "data") {
      if (!format) return std::unexpected("data chunk before the format chunk");
      // The size is clipped to the bytes present. A declared size of 0xFFFFFFFF with 1000 bytes
      // after the header gives 1000. Chunks after the first data chunk are never examined.
      return Layout{*format, body, std::min(size, b.size() - body)};
    }
    // Chunk bodies are padded to an even length, so a 7-byte chunk advances 8 bytes past its
    // header.
    at = body + size + (size & 1);
  }
  return std::unexpected(format ? "no data chunk" : "no format chunk");
}

}  // namespace

std::expected<Pcm16, std::string> decode_wav_pcm16(std::string_view bytes) {
  auto layout = read_layout(bytes);
  if (!layout) return std::unexpected(layout.error());
  const Format& f = layout->format;
  if (f.tag != 1 || f.bits != 16 || f.channels == 0 || f.rate == 0) {
    return std::unexpected("not 16-bit integer PCM");
  }
  Pcm16 pcm;
  pcm.sample_rate = f.rate;
  // Bytes per frame. For stereo, a frame is 4 bytes, so 10 data bytes give 2 frames and the last 2
  // bytes are dropped. Only each frame's first sample is read, which keeps channel 0.
  const std::size_t frame = 2u * f.channels;
  const std::size_t frames = layout->data_size / frame;
  pcm.samples.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    pcm.samples.push_back(static_cast<std::int16_t>(le16(bytes, layout->data_at + i * frame)));
  }
  return pcm;
}

std::expected<void, std::string> check_wav_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open the file");
  // The header and the chunks before the data; 64 KiB is far more than any real header.
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The buffer is shrunk to the bytes actually read, so a short file's zero fill is not parsed as
  // chunks.
  head.resize(static_cast<std::size_t>(in.gcount()));
  auto layout = read_layout(head);
  if (!layout) return std::unexpected(layout.error());
  const Format& f = layout->format;
  // Accepts tags 1, 3 and 0xFFFE. Bit depth is not checked here, unlike in decode_wav_pcm16.
  if (f.tag != 1 && f.tag != 3 && f.tag != 0xFFFE) return std::unexpected("unsupported encoding");
  if (f.channels == 0 || f.rate == 0) return std::unexpected("no channels or no sample rate");
  return {};
}

std::vector<std::int16_t> resample_linear(std::span<const std::int16_t> in, std::uint32_t from,
                                          std::uint32_t to) {
  // Returns an unchanged copy when no conversion is needed or a rate is zero, which also avoids
  // dividing by zero below.
  if (from == to || in.empty() || from == 0 || to == 0) return {in.begin(), in.end()};
  // The output length scales with the rate ratio. For example, 3 samples from 8000 to 16000 give 6
  // outputs with step 0.5, read at positions 0, 0.5, 1, 1.5, 2 and 2.5.
  const auto out_len = static_cast<std::size_t>(
      std::llround(static_cast<double>(in.size()) * to / static_cast<double>(from)));
  std::vector<std::int16_t> out;
  out.reserve(out_len);
  const double step = static_cast<double>(from) / to;
  for (std::size_t i = 0; i < out_len; ++i) {
    const double pos = static_cast<double>(i) * step;
    // The clamp and the b fallback cover positions at or past the last sample. At pos 2.5 with 3
    // inputs, j is 2 and b equals a, so in[2] is repeated.
    const auto j = std::min(static_cast<std::size_t>(pos), in.size() - 1);
    const double frac = pos - static_cast<double>(j);
    const double a = in[j];
    const double b = j + 1 < in.size() ? in[j + 1] : in[j];
    // The interpolated value lies between two int16 samples, so rounding it cannot leave the int16
    // range.
    out.push_back(static_cast<std::int16_t>(std::lround(a + (b - a) * frac)));
  }
  return out;
}

std::string pcm_bytes(std::span<const std::int16_t> samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::string wav_image(std::span<const std::int16_t> samples, std::uint32_t sample_rate) {
  // Two bytes per sample. The RIFF size is 36 plus this, because the 44-byte header minus the
  // 8-byte RIFF header leaves 36 bytes.
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  put32(out, 36 + data);
  out += "WAVEfmt ";
  // The 16-byte format body declares PCM, mono and the rate, then a byte rate of rate*2, a 2-byte
  // block alignment and 16 bits per sample.
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, sample_rate);
  put32(out, sample_rate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data);
  out += pcm_bytes(samples);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes become 4 characters, with a partial group rounded up.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group forms a 24-bit value that is cut into four 6-bit alphabet indices.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=". For example, "M" (0x4D) yields indices 19 and 16, which encode as "TQ==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vantrel::standin
