/*
 * Tests the WAV header reader and the audio probe built on it. Little-endian helpers assemble RIFF
 * files chunk by chunk, and `Fmt` fills in a 16-bit mono 24000 Hz fmt body. The header tests check
 * accepted layouts and the exact refusal message for each malformed one. The probe tests write
 * files and check durations, extension dispatch, error payloads and the JSON reply of the
 * `audio_probe` command.
 */
#include "library/audio_probe.hpp"

#include <any>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/audio.hpp"
#include "library/wav.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Low byte first: 0x1234 becomes "\x34\x12".
std::string le16(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(std::uint32_t v) {
  // The low 16 bits come first, giving four bytes in little-endian order.
  return le16(v & 0xFFFF) + le16(v >> 16);
}

// A chunk with its pad byte after an odd body.
std::string chunk(std::string_view id, std::string_view body) {
  // The size field counts only the body, and the pad byte is extra. For example, "abc" gives a
  // declared size of 3 and 12 bytes in all.
  std::string out =
      std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + std::string(body);
  if (body.size() % 2 == 1) out += '\0';
  return out;
}

// A data chunk header declaring `len` bytes, followed by `present` zero bytes.
std::string data_chunk(std::uint32_t len, std::size_t present = 0) {
  // `len` may exceed `present`. Several cases declare data that is never written, so the reader
  // goes by the declared length.
  return "data" + le32(len) + std::string(present, '\0');
}

// Zero in `align` or `byte_rate` means "derive it". Other values let a case write inconsistent
// fields on purpose.
struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 24000;
  std::uint16_t bits = 16;
  std::uint16_t align = 0;      // 0: channels * bits / 8
  std::uint32_t byte_rate = 0;  // 0: rate * align
  std::string extra = "";       // after the 16 common bytes

  std::string body() const {
    // With the defaults, align = 1 * 16 / 8 = 2 and the byte rate = 24000 * 2 = 48000.
    const std::uint16_t a = align ? align : static_cast<std::uint16_t>(channels * bits / 8);
    const std::uint32_t br = byte_rate ? byte_rate : rate * a;
    return le16(tag) + le16(channels) + le32(rate) + le32(br) + le16(a) + le16(bits) + extra;
  }
  std::string chunk() const { return vantrel::chunk("fmt ", body()); }
};

// Sub-format identifiers for extensible fmt chunks. The cases below show the first read as integer
// samples and the second as float.
const std::string kGuidPcm("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
const std::string kGuidFloat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71",
                             16);

std::string extensible(std::uint16_t valid_bits, const std::string& guid) {
  // Builds the extension: a size field of 22, the valid bits, a 32-bit field of 0x4, then the
  // identifier. That is 24 bytes, making a 40-byte fmt body.
  return le16(22) + le16(valid_bits) + le32(0x4) + guid;
}

std::string riff(std::string_view chunks) {
  // The RIFF size counts "WAVE" plus all chunks.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" +
         std::string(chunks);
}

std::expected<WavHeader, WavError> parse(std::string_view bytes) {
  return read_wav_header(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// WAV header reader

TEST(WavHeader, AcceptedHeaders) {
  // `sample_count` counts samples across all channels, not frames. 8 stereo 8-bit bytes give 8,
  // and 8 stereo 16-bit bytes give 4.
  const struct {
    std::string name, bytes;
    WavSampleFormat format;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint32_t samples;
  } cases[] = {
      {"pcm16 mono", riff(Fmt{}.chunk() + data_chunk(48000)), WavSampleFormat::Int, 1, 24000, 16,
       24000},
      {"pcm8 stereo, 18-byte fmt",
       riff(Fmt{.channels = 2, .rate = 8000, .bits = 8, .extra = le16(0)}.chunk() +
            data_chunk(8, 8)),
       WavSampleFormat::Int, 2, 8000, 8, 8},
      {"pcm24, 40-byte fmt",
       riff(Fmt{.bits = 24, .extra = le16(22) + std::string(22, '\0')}.chunk() + data_chunk(30)),
       WavSampleFormat::Int, 1, 24000, 24, 10},
      {"pcm32 in 16-byte fmt", riff(Fmt{.bits = 32}.chunk() + data_chunk(8)), WavSampleFormat::Int,
       1, 24000, 32, 2},
      {"float", riff(Fmt{.tag = 3, .rate = 48000, .bits = 32}.chunk() + data_chunk(16)),
       WavSampleFormat::Float, 1, 48000, 32, 4},
      {"float, 18-byte fmt",
       riff(Fmt{.tag = 3, .channels = 2, .bits = 32, .extra = le16(0)}.chunk() + data_chunk(16)),
       WavSampleFormat::Float, 2, 24000, 32, 4},
      {"extensible int",
       riff(Fmt{.tag = 0xFFFE, .channels = 2, .bits = 16, .extra = extensible(16, kGuidPcm)}
                .chunk() +
            data_chunk(8)),
       WavSampleFormat::Int, 2, 24000, 16, 4},
      {"extensible 20 valid bits in 24",
       riff(Fmt{.tag = 0xFFFE, .bits = 24, .extra = extensible(20, kGuidPcm)}.chunk() +
            data_chunk(9)),
       WavSampleFormat::Int, 1, 24000, 20, 3},
      {"extensible float, longer fmt",
       riff(Fmt{.tag = 0xFFFE, .bits = 32, .extra = extensible(0, kGuidFloat) + "abc"}.chunk() +
            data_chunk(8)),
       WavSampleFormat::Float, 1, 24000, 32, 2},
      {"odd chunks with pad bytes around fmt",
       riff(chunk("JUNK", "abc") + Fmt{}.chunk() + chunk("LIST", "INFOx") + data_chunk(4)),
       WavSampleFormat::Int, 1, 24000, 16, 2},
      {"second fmt wins", riff(Fmt{.rate = 8000}.chunk() + Fmt{}.chunk() + data_chunk(2)),
       WavSampleFormat::Int, 1, 24000, 16, 1},
  };
  // The reported bits are the valid bits when set, so 20 in a 24-bit container gives 20. A
  // valid-bits value of 0 keeps the container's 32.
  for (const auto& c : cases) {
    auto h = parse(c.bytes);
    ASSERT_TRUE(h.has_value()) << c.name << ": " << h.error().message;
    EXPECT_EQ(h->sample_format, c.format) << c.name;
    EXPECT_EQ(h->channels, c.channels) << c.name;
    EXPECT_EQ(h->sample_rate, c.rate) << c.name;
    EXPECT_EQ(h->bits_per_sample, c.bits) << c.name;
    EXPECT_EQ(h->sample_count, c.samples) << c.name;
  }
}

// Each case breaks one rule while keeping the others consistent. For example, `align` and
// `byte_rate` are set by hand so that zero or 12 bits trips the bits check, not the alignment one.
TEST(WavHeader, RefusedHeaders) {
  const std::string bad = "Ill-formed WAVE file: ";
  const std::string short_read = "Failed to read enough bytes.";
  const std::string unsupported = "The wave format of the file is not supported.";
  const std::string fmt = Fmt{}.chunk();
  const struct {
    std::string name, bytes, message;
  } cases[] = {
      {"empty", "", short_read},
      {"riff only", "RIFF", short_read},
      {"no riff", "RIFX" + le32(4) + "WAVE", bad + "no RIFF tag found"},
      {"no wave", "RIFF" + le32(4) + "AVI ", bad + "no WAVE tag found"},
      {"no chunks", riff(""), short_read},
      {"ends inside fmt", riff(fmt.substr(0, 14)), short_read},
      {"chunk runs past the end", riff(chunk("LIST", "ab").substr(0, 9)), short_read},
      {"data before fmt", riff(data_chunk(2) + fmt), bad + "missing fmt chunk"},
      {"fmt of 14 bytes", riff(chunk("fmt ", Fmt{}.body().substr(0, 14)) + data_chunk(2)),
       bad + "invalid fmt chunk size"},
      {"pcm fmt of 20 bytes", riff(Fmt{.extra = le32(0)}.chunk() + data_chunk(2)),
       bad + "unexpected fmt chunk size"},
      {"float fmt of 20 bytes", riff(Fmt{.tag = 3, .bits = 32, .extra = le32(0)}.chunk()),
       bad + "unexpected fmt chunk size"},
      {"extensible fmt of 18 bytes", riff(Fmt{.tag = 0xFFFE, .extra = le16(22)}.chunk()),
       bad + "unexpected fmt chunk size"},
      {"float cbSize 2", riff(Fmt{.tag = 3, .bits = 32, .extra = le16(2)}.chunk()),
       bad + "unexpected WAVEFORMATEX size"},
      {"extensible cbSize 20",
       riff(Fmt{.tag = 0xFFFE, .extra = le16(20) + std::string(22, '\0')}.chunk()),
       bad + "unexpected WAVEFORMATEXTENSIBLE size"},
      {"zero channels", riff(Fmt{.channels = 0, .align = 2}.chunk()),
       bad + "file contains zero channels"},
      {"zero bits", riff(Fmt{.bits = 0, .align = 2, .byte_rate = 48000}.chunk()),
       bad + "bits per sample is 0"},
      {"12 bits", riff(Fmt{.bits = 12, .align = 2, .byte_rate = 48000}.chunk()),
       bad + "bits per sample is not a multiple of 8"},
      {"pcm 32 bits in 18-byte fmt", riff(Fmt{.bits = 32, .extra = le16(0)}.chunk()),
       bad + "bits per sample is not 8 or 16"},
      {"float of 16 bits", riff(Fmt{.tag = 3, .bits = 16}.chunk()),
       bad + "bits per sample is not 32"},
      {"24 bits in 2 bytes", riff(Fmt{.bits = 24, .align = 2}.chunk()),
       bad + "sample bits exceeds size of sample"},
      {"byte rate off", riff(Fmt{.byte_rate = 48001}.chunk()), bad + "inconsistent fmt chunk"},
      {"half a sample", riff(fmt + data_chunk(3)),
       bad + "data chunk length is not a multiple of sample size"},
      {"stereo, odd sample count", riff(Fmt{.channels = 2}.chunk() + data_chunk(6)),
       bad + "invalid data chunk length"},
      {"adpcm", riff(Fmt{.tag = 2, .bits = 16}.chunk()), unsupported},
      {"extensible, unknown sub-format",
       riff(Fmt{.tag = 0xFFFE, .extra = extensible(16, std::string(16, '\x07'))}.chunk()),
       unsupported},
  };
  for (const auto& c : cases) {
    auto h = parse(c.bytes);
    ASSERT_FALSE(h.has_value()) << c.name;
    EXPECT_EQ(h.error().message, c.message) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Probe

class AudioProbeTest : public ::testing::Test {
 protected:
  TempDir tmp;

  // Uses EXPECT, not ASSERT, so a failed write is reported while the path is still returned.
  fs::path file(std::string_view name, std::string_view bytes) {
    const fs::path p = tmp.path() / name;
    EXPECT_TRUE(platform::write_file(p, bytes).has_value());
    return p;
  }
};

// Duration is samples / channels / rate, and the bit rate is rate * channels * bits. For the
// second case, 88200 bytes are 44100 samples, 22050 frames and 0.5 s, and 44100 * 2 * 16 =
// 1411200. The bytes need not be present.
TEST_F(AudioProbeTest, DurationsAndBitRates) {
  const struct {
    std::string bytes;
    double duration;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t bit_rate;
  } cases[] = {
      {riff(Fmt{}.chunk() + data_chunk(48000, 48000)), 1.0, 24000, 1, 384000},
      {riff(Fmt{.channels = 2, .rate = 44100}.chunk() + data_chunk(88200)), 0.5, 44100, 2, 1411200},
      {riff(Fmt{.tag = 3, .rate = 48000, .bits = 32}.chunk() + data_chunk(4800)), 0.025, 48000, 1,
       1536000},
      {riff(Fmt{.rate = 8000, .bits = 8}.chunk() + chunk("LIST", "INFO") + data_chunk(3)),
       3.0 / 8000, 8000, 1, 64000},
      {riff(Fmt{.channels = 2}.chunk() + data_chunk(0)), 0.0, 24000, 2, 768000},
  };
  for (const auto& c : cases) {
    const fs::path p = file("a.wav", c.bytes);
    auto info = probe_audio_file(p);
    ASSERT_TRUE(info.has_value()) << info.error().debug();
    EXPECT_EQ(*info, (AudioInfo{p.string(), c.duration, c.rate, c.channels, "wav", c.bit_rate,
                                std::nullopt}));
  }
}

// Only the last extension decides, compared without case. A name with no extension, or one like
// ".wav" or "take.", is reported with ".".
TEST_F(AudioProbeTest, ExtensionsChooseTheProbe) {
  const std::string wav = riff(Fmt{}.chunk() + data_chunk(48000));
  const struct {
    std::string name;
    std::string refused_ext;  // empty: probed as WAV
    bool probed;
  } cases[] = {
      {"take.WAV", "", true},      {"take.Wav", "", true}, {"take.wav.mp3", ".mp3", false},
      {"take.MP3", ".mp3", false}, {".wav", ".", false},   {"take", ".", false},
      {"take.", ".", false},
  };
  for (const auto& c : cases) {
    const fs::path p = file(c.name, wav);
    auto info = probe_audio_file(p);
    if (c.probed) {
      ASSERT_TRUE(info.has_value()) << c.name;
      EXPECT_EQ(info->durationSec, 1.0);
      continue;
    }
    ASSERT_FALSE(info.has_value()) << c.name;
    EXPECT_EQ(info.error(),
              AppError(ErrorKind::Unsupported,
                       "暂不支持解析 " + c.refused_ext + " 音频（当前仅支持 wav）：" + p.string()));
  }
  // Any name is probed as WAV by the WAV probe itself.
  EXPECT_TRUE(probe_wav_file(file("take.mp3", wav)).has_value());
}

// Read failures carry the path and the system or parser text as BadRequest. A zero sample rate has
// its own message.
TEST_F(AudioProbeTest, FailuresNameThePath) {
  const fs::path missing = tmp.path() / "missing.wav";
  const fs::path zero_rate = file("zero.wav", riff(Fmt{.rate = 0}.chunk() + data_chunk(4)));
  const fs::path odd = file("odd.wav", riff(Fmt{.channels = 2}.chunk() + data_chunk(2)));
  const fs::path folder = tmp.path() / "folder.wav";
  fs::create_directory(folder);

  const struct {
    fs::path path;
    std::string payload;
  } cases[] = {
      {missing, "读取音频失败 " + missing.string() + "：No such file or directory (os error 2)"},
      {folder, "读取音频失败 " + folder.string() + "：Is a directory (os error 21)"},
      {odd, "读取音频失败 " + odd.string() + "：Ill-formed WAVE file: invalid data chunk length"},
      {zero_rate, "音频采样率无效（0）：" + zero_rate.string()},
  };
  for (const auto& c : cases) {
    auto info = probe_audio_file(c.path);
    ASSERT_FALSE(info.has_value()) << c.path;
    EXPECT_EQ(info.error(), AppError(ErrorKind::BadRequest, c.payload));
  }

  // A name that is not valid UTF-8 is shown with U+FFFD.
  const fs::path bad_name = tmp.path() / "b\xFF.wav";
  auto info = probe_audio_file(bad_name);
  ASSERT_FALSE(info.has_value());
  EXPECT_NE(info.error().payload().find("b\uFFFD.wav"), std::string::npos);
}

// A non-regular file fails with EINVAL, so the probe refuses it rather than reading it.
TEST_F(AudioProbeTest, OnlyRegularFilesAreOpened) {
  const fs::path fifo = tmp.path() / "x.wav";
  auto info = with_fifo(fifo, [&] { return probe_audio_file(fifo); });
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), AppError(ErrorKind::BadRequest, "读取音频失败 " + fifo.string() +
                                                              "：Invalid argument (os error 22)"));
}

// Both names fail with BadRequest, even "real.wav\0.mp3", which ends in .mp3. The NUL check
// therefore runs before the extension is chosen.
TEST_F(AudioProbeTest, PathWithANulIsRefused) {
  // Cut at the NUL, each name would reach one of these.
  const std::string wav = riff(Fmt{}.chunk() + data_chunk(48000));
  file("real.mp3", wav);
  file("real.wav", wav);
  const std::string cases[] = {std::string("real.mp3\0.wav", 13),
                               std::string("real.wav\0.mp3", 13)};
  for (const auto& name : cases) {
    const fs::path p = tmp.path() / name;
    const AppError refused(ErrorKind::BadRequest,
                           "读取音频失败 " + p.string() + "：Invalid argument (os error 22)");
    auto info = probe_audio_file(p);
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), refused);
    auto as_wav = probe_wav_file(p);
    ASSERT_FALSE(as_wav.has_value());
    EXPECT_EQ(as_wav.error(), refused);
  }
}

// The reply writes the duration as 1.0 and a null waveformPeaks. An unsupported extension is
// refused before the file is looked up, so the relative "x.flac" need not exist.
TEST_F(AudioProbeTest, CommandReply) {
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state{app_paths_for_root(tmp.path()), fake.env, events};
  const fs::path p = file("take.wav", riff(Fmt{}.chunk() + data_chunk(48000)));
  CommandArgs args("audio_probe");
  args.add("path", p.string());
  EXPECT_EQ(handle_audio_probe(state, args),
            (CommandReply{true, R"({"path":")" + p.string() +
                                    R"(","durationSec":1.0,"sampleRate":24000,"channels":1,)"
                                    R"("codec":"wav","bitRate":384000,"waveformPeaks":null})"}));

  CommandArgs bad("audio_probe");
  bad.add("path", std::string("x.flac"));
  EXPECT_EQ(handle_audio_probe(state, bad),
            (CommandReply{false,
                          R"({"code":"unsupported","message":"当前引擎不支持该能力：)"
                          R"(暂不支持解析 .flac 音频（当前仅支持 wav）：x.flac","detail":null})"}));

  file("real.mp3", riff(Fmt{}.chunk() + data_chunk(48000)));
  CommandArgs cut("audio_probe");
  cut.add("path", (tmp.path() / std::string("real.mp3\0.wav", 13)).string());
  EXPECT_EQ(
      handle_audio_probe(state, cut),
      (CommandReply{false, "{\"code\":\"bad_request\",\"message\":\"上游拒绝该请求：读取音频失败 " +
                               tmp.path().string() +
                               "/real.mp3\\u0000.wav：Invalid argument (os error 22)\","
                               "\"detail\":null}"}));
}

}  // namespace
}  // namespace vantrel
