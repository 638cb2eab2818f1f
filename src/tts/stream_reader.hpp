#pragma once

// Reading the engine's speech stream: chunks to the page's channel as they arrive, collected
// for the WAV file, until the task's cancel flag wakes the reader (or is seen at a 250 ms tick).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"
#include "tts/exchange.hpp"
#include "tts/sse.hpp"

namespace vantrel {

// One channel message.
struct StreamChunk {
  std::string taskId;
  std::uint64_t seq = 0;
  std::string pcmBase64;
  std::uint32_t sampleRate = 0;
};

struct StreamCollector {
  std::string pcm;
  std::uint64_t chunks = 0;
  std::uint32_t sample_rate = 0;  // the first rate a chunk stated; 0 until then
};

struct StreamChunkContext {
  Channel* channel = nullptr;
  std::string task_id;
  std::uint64_t next_seq = 0;
  std::uint32_t fallback_rate = 0;  // the model's own rate
};

// Decodes and collects one chunk and sends it on the channel.
Result<void> send_stream_chunk(const SpeechAudioDelta& delta, StreamCollector& collector,
                               StreamChunkContext& context);

struct StreamOutcome {
  enum class Kind { Completed, Broken, Failed, Cancelled };
  Kind kind = Kind::Failed;
  StreamCollector collector;
  std::string reason;             // Broken
  std::optional<AppError> error;  // Failed
};

inline constexpr std::chrono::milliseconds kCancelTick{250};

// Reads the body of a 2xx stream response to its end, a completion, a failure or a cancel: a set
// of `cancelled` stops the exchange and wakes the reader at once, and the flag is also looked at
// every `tick`. The exchange is stopped when this returns.
StreamOutcome read_speech_stream(BackgroundExchange& exchange, const CancelFlag& cancelled,
                                 StreamChunkContext& context,
                                 std::chrono::milliseconds tick = kCancelTick);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<StreamChunk> {
  using C = StreamChunk;
  static constexpr std::string_view name = "StreamChunk";
  static constexpr auto fields = std::tuple{
      required("taskId", &C::taskId),
      required("seq", &C::seq),
      required("pcmBase64", &C::pcmBase64),
      required("sampleRate", &C::sampleRate),
  };
};

}  // namespace vantrel::json
