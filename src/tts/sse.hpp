#pragma once

// The engine's server-sent event stream of PCM chunks: line framing, events, and the WAV image
// of the collected PCM.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.hpp"

namespace vantrel {

// One chunk of audio as the server sends it.
struct SpeechAudioDelta {
  std::uint64_t seq = 0;
  std::string pcm_base64;  // also read from the key "audio"
  std::uint32_t sample_rate = 0;
};

// The event being read: the data of the last data line and the last event name since the last
// dispatch.
struct SseParser {
  std::string data;
  std::optional<std::string> event;
};

struct SseDone {};
struct SseOther {
  std::string name;
  std::string data;
};
using SseEvent = std::variant<SpeechAudioDelta, SseDone, SseOther>;

enum class SseFeed { Continue, Finished };

using SseChunkHandler = std::function<Result<void>(const SpeechAudioDelta&)>;

// Reads `text` as a delta object: unknown keys skipped, a repeated key (the two PCM keys
// included) or a value of the wrong type refused with the reader's description.
std::expected<SpeechAudioDelta, std::string> parse_speech_audio_delta(std::string_view text);

// Takes the pending event out of the parser; nothing when no data is pending.
Result<std::optional<SseEvent>> dispatch_sse_event(SseParser& parser);

// One line, without its line feed.
Result<SseFeed> feed_sse_line(SseParser& parser, std::string_view line,
                              const SseChunkHandler& handler);

// Longest line the stream reader takes before giving up on the stream.
inline constexpr std::size_t kMaxSseLineBytes = 64 * 1024 * 1024;

// Cuts body pieces into lines and feeds them. Once it has finished, failed or broken off, it
// takes nothing more.
class SseLineReader {
 public:
  enum class State { Reading, Finished, Failed, Broken };

  explicit SseLineReader(SseChunkHandler handler, std::size_t max_line = kMaxSseLineBytes)
      : handler_(std::move(handler)), max_line_(max_line) {}

  // Feeds the lines that `piece` completes.
  State feed(std::string_view piece);
  // At the end of the body: the last line without a line feed, then a last dispatch.
  State finish();

  State state() const { return state_; }
  // The failure of a Failed reader.
  const std::optional<AppError>& error() const { return error_; }
  // Why a Broken reader stopped.
  const std::string& broken_reason() const { return broken_reason_; }

 private:
  State feed_line(std::string_view bytes);

  SseChunkHandler handler_;
  std::size_t max_line_;
  SseParser parser_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of `buffer_` known to hold no line feed
  State state_ = State::Reading;
  std::optional<AppError> error_;
  std::string broken_reason_;
};

// A 44-byte PCM header (mono, 16 bits) and the samples; an odd last byte is dropped.
// BadRequest for rate 0; an Http error when the data does not fit the header's 32-bit sizes.
Result<std::string> wrap_pcm16_wav(std::string_view pcm, std::uint32_t sample_rate);

// Largest data chunk a WAV header can describe.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36;

}  // namespace vantrel
