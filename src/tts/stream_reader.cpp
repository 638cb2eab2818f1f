#include "tts/stream_reader.hpp"

#include "core/json.hpp"
#include "library/base64.hpp"

namespace vantrel {

Result<void> send_stream_chunk(const SpeechAudioDelta& delta, StreamCollector& collector,
                               StreamChunkContext& context) {
  if (collector.sample_rate == 0) collector.sample_rate = delta.sample_rate;
  auto pcm = decode_base64(delta.pcm_base64);
  if (!pcm)
    return std::unexpected(AppError::http("音频分片 seq=" + std::to_string(delta.seq) +
                                          " 的 base64 解码失败：不是合法的标准 Base64 文本"));
  if (pcm->size() > kMaxWavDataBytes - collector.pcm.size())
    return std::unexpected(AppError::http("流式音频超过 WAV 文件 32 位长度的上限（" +
                                          std::to_string(kMaxWavDataBytes) + " 字节），无法保存"));
  collector.pcm += *pcm;
  ++collector.chunks;
  if (context.channel != nullptr) {
    StreamChunk message{context.task_id, context.next_seq, delta.pcm_base64,
                        delta.sample_rate != 0 ? delta.sample_rate : context.fallback_rate};
    context.channel->send(json::to_text(message));
  }
  ++context.next_seq;
  return {};
}

namespace {

// How reading a stream ended: a cancel, the completion event, or a stop before it (with its reason
// when one is known).
struct StreamEnd {
  enum class Kind { Cancelled, Completed, Stopped } kind;
  std::optional<std::string> reason;

  static StreamEnd cancel() { return {Kind::Cancelled, std::nullopt}; }
  static StreamEnd completion() { return {Kind::Completed, std::nullopt}; }
  static StreamEnd stop(std::optional<std::string> why) { return {Kind::Stopped, std::move(why)}; }
};

// Stops the exchange when a cancel has been asked for; true then.
bool stop_if_cancelled(BackgroundExchange& exchange, const CancelFlag& cancelled) {
  if (!cancelled.is_set()) return false;
  exchange.stop();
  return true;
}

// The end a reader's state stands for; none while it is still reading.
std::optional<StreamEnd> end_of_state(SseLineReader::State state, const SseLineReader& reader) {
  switch (state) {
    case SseLineReader::State::Finished:
      return StreamEnd::completion();
    case SseLineReader::State::Failed:
      return StreamEnd::stop(app_error_display(*reader.error()));
    case SseLineReader::State::Broken:
      return StreamEnd::stop(reader.broken_reason());
    case SseLineReader::State::Reading:
      break;
  }
  return std::nullopt;
}

// Feeds the body to `reader` piece by piece until the stream ends. The flag is looked at on every
// `tick` that passes, with or without pieces.
StreamEnd read_until_end(BackgroundExchange& exchange, const CancelFlag& cancelled,
                         SseLineReader& reader, std::chrono::milliseconds tick) {
  auto next_tick = std::chrono::steady_clock::now() + tick;
  std::string piece;
  for (;;) {
    auto next = exchange.next_piece(piece, next_tick);
    if (next == BackgroundExchange::Next::Stopped) return StreamEnd::cancel();
    if (next == BackgroundExchange::Next::Timeout) {
      if (stop_if_cancelled(exchange, cancelled)) return StreamEnd::cancel();
      next_tick += tick;
      continue;
    }
    if (std::chrono::steady_clock::now() >= next_tick) {
      if (stop_if_cancelled(exchange, cancelled)) return StreamEnd::cancel();
      next_tick = std::chrono::steady_clock::now() + tick;
    }
    SseLineReader::State state = SseLineReader::State::Reading;
    if (next == BackgroundExchange::Next::Piece) {
      state = reader.feed(piece);
    } else if (next == BackgroundExchange::Next::End) {
      state = reader.finish();
      if (state == SseLineReader::State::Reading) return StreamEnd::stop(std::nullopt);
    } else {
      if (cancelled.is_set()) return StreamEnd::cancel();
      return StreamEnd::stop("流式响应中断：" + exchange.failure().payload());
    }
    if (auto end = end_of_state(state, reader)) return std::move(*end);
  }
}

// The outcome of a stream that ended without a cancel: completed, else broken when chunks came
// before the end and failed when none did.
void settle_outcome(StreamOutcome& outcome, StreamEnd end) {
  if (end.kind == StreamEnd::Kind::Completed) {
    outcome.kind = StreamOutcome::Kind::Completed;
    return;
  }
  outcome.reason = std::move(end.reason)
                       .value_or("流式响应在收到完成事件前结束（上游未发送 speech.audio.done）");
  if (outcome.collector.chunks > 0) {
    outcome.kind = StreamOutcome::Kind::Broken;
  } else {
    outcome.kind = StreamOutcome::Kind::Failed;
    outcome.error = AppError::http(outcome.reason);
  }
}

}  // namespace

StreamOutcome read_speech_stream(BackgroundExchange& exchange, const CancelFlag& cancelled,
                                 StreamChunkContext& context, std::chrono::milliseconds tick) {
  StreamOutcome outcome;
  // Only a cancel stops the exchange while it is read.
  const auto waker = cancelled.on_set([&exchange] { exchange.stop(); });
  SseLineReader reader([&](const SpeechAudioDelta& delta) {
    return send_stream_chunk(delta, outcome.collector, context);
  });
  StreamEnd end = read_until_end(exchange, cancelled, reader, tick);
  if (end.kind == StreamEnd::Kind::Cancelled) {
    outcome.kind = StreamOutcome::Kind::Cancelled;
    return outcome;
  }
  exchange.stop();
  settle_outcome(outcome, std::move(end));
  return outcome;
}

}  // namespace vantrel
