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

StreamOutcome read_speech_stream(BackgroundExchange& exchange, const CancelFlag& cancelled,
                                 StreamChunkContext& context, std::chrono::milliseconds tick) {
  StreamOutcome outcome;
  // Only a cancel stops the exchange while it is read.
  const auto waker = cancelled.on_set([&exchange] { exchange.stop(); });
  SseLineReader reader([&](const SpeechAudioDelta& delta) {
    return send_stream_chunk(delta, outcome.collector, context);
  });
  std::optional<std::string> reason;
  bool completed = false;
  auto next_tick = std::chrono::steady_clock::now() + tick;
  std::string piece;
  for (;;) {
    auto next = exchange.next_piece(piece, next_tick);
    if (next == BackgroundExchange::Next::Stopped) {
      outcome.kind = StreamOutcome::Kind::Cancelled;
      return outcome;
    }
    if (next == BackgroundExchange::Next::Timeout) {
      if (cancelled.is_set()) {
        exchange.stop();
        outcome.kind = StreamOutcome::Kind::Cancelled;
        return outcome;
      }
      next_tick += tick;
      continue;
    }
    if (std::chrono::steady_clock::now() >= next_tick) {
      if (cancelled.is_set()) {
        exchange.stop();
        outcome.kind = StreamOutcome::Kind::Cancelled;
        return outcome;
      }
      next_tick = std::chrono::steady_clock::now() + tick;
    }
    SseLineReader::State state = SseLineReader::State::Reading;
    if (next == BackgroundExchange::Next::Piece) {
      state = reader.feed(piece);
    } else if (next == BackgroundExchange::Next::End) {
      state = reader.finish();
      if (state == SseLineReader::State::Reading) break;
    } else {
      if (cancelled.is_set()) {
        outcome.kind = StreamOutcome::Kind::Cancelled;
        return outcome;
      }
      reason = "流式响应中断：" + exchange.failure().payload();
      break;
    }
    if (state == SseLineReader::State::Finished) {
      completed = true;
      break;
    }
    if (state == SseLineReader::State::Failed) {
      reason = app_error_display(*reader.error());
      break;
    }
    if (state == SseLineReader::State::Broken) {
      reason = reader.broken_reason();
      break;
    }
  }
  exchange.stop();
  if (completed) {
    outcome.kind = StreamOutcome::Kind::Completed;
    return outcome;
  }
  outcome.reason = reason.value_or("流式响应在收到完成事件前结束（上游未发送 speech.audio.done）");
  if (outcome.collector.chunks > 0) {
    outcome.kind = StreamOutcome::Kind::Broken;
  } else {
    outcome.kind = StreamOutcome::Kind::Failed;
    outcome.error = AppError::http(outcome.reason);
  }
  return outcome;
}

}  // namespace vantrel
