/*
 * Parses the engine's server-sent event stream of speech chunks. SseLineReader::feed cuts body
 * pieces into lines, feed_sse_line files each line into the SseParser's pending event name and
 * data, and dispatch_sse_event turns the pending data into a delta, a done marker or some other
 * event. Deltas go to the reader's handler, and a bad named delta or a failing handler fails the
 * reader. wrap_pcm16_wav gives the collected 16-bit PCM a WAV header.
 */
#include "tts/sse.hpp"

#include <cstring>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"

namespace vantrel {
namespace {

// The delta's keys as they may appear; the two PCM keys are one field.
struct DeltaKeys {
  std::optional<std::uint64_t> seq;
  std::optional<std::string> pcm_base64;
  std::optional<std::string> audio;
  std::optional<std::uint32_t> sample_rate;
};

}  // namespace
}  // namespace vantrel

namespace vantrel::json {
template <>
struct Record<vantrel::DeltaKeys> {
  using C = vantrel::DeltaKeys;
  static constexpr std::string_view name = "SpeechAudioDelta";
  static constexpr auto fields = std::tuple{
      optional("seq", &C::seq),
      optional("pcm_base64", &C::pcm_base64),
      optional("audio", &C::audio),
      optional("sample_rate", &C::sample_rate),
  };
};
}  // namespace vantrel::json

namespace vantrel {

// A missing seq or sample_rate becomes 0, and a delta with neither PCM key gets an empty
// pcm_base64.
std::expected<SpeechAudioDelta, std::string> parse_speech_audio_delta(std::string_view text) {
  auto keys = json::from_text<DeltaKeys>(text);
  if (!keys) return std::unexpected(keys.error().message);
  // Each key alone is accepted, but both together are refused, as the reader refuses a repeated
  // key.
  if (keys->pcm_base64 && keys->audio)
    return std::unexpected(std::string("duplicate field `audio`"));
  SpeechAudioDelta d;
  d.seq = keys->seq.value_or(0);
  d.pcm_base64 = keys->pcm_base64 ? std::move(*keys->pcm_base64) : keys->audio.value_or("");
  d.sample_rate = keys->sample_rate.value_or(0);
  return d;
}

Result<std::optional<SseEvent>> dispatch_sse_event(SseParser& parser) {
  // An event name with no data is dropped too, so it cannot carry over to the next event.
  if (parser.data.empty()) {
    parser.event.reset();
    return std::optional<SseEvent>();
  }
  // Cleared after the move because a moved-from string is left in a valid but unspecified state.
  std::string data = std::move(parser.data);
  std::optional<std::string> event = std::move(parser.event);
  parser.data.clear();
  parser.event.reset();

  // The literal end marker, surrounding whitespace ignored, ends the stream whatever the event
  // name.
  if (trim_whitespace(data) == "[DONE]") return std::optional<SseEvent>(SseDone{});
  // An empty name, such as from a bare "event:" line, is treated like no name at all.
  if (event && !event->empty()) {
    if (*event == "speech.audio.done") return std::optional<SseEvent>(SseDone{});
    if (*event == "speech.audio.delta") {
      // Under a delta name a payload that does not parse is an error, unlike the unnamed case
      // below.
      auto delta = parse_speech_audio_delta(data);
      if (!delta)
        return std::unexpected(
            AppError::http("解析音频分片失败：" + delta.error() + "（原始载荷：" + data + "）"));
      return std::optional<SseEvent>(std::move(*delta));
    }
    return std::optional<SseEvent>(SseOther{std::move(*event), std::move(data)});
  }
  // With no name, a JSON object whose string "type" is neither the done nor the delta type becomes
  // an other event; a missing or non-string type falls through to a delta attempt.
  if (auto value = json::parse_value(data); value && value->is_object()) {
    auto type = value->find("type");
    if (type != value->end() && type->is_string()) {
      const auto& t = type->get_ref<const std::string&>();
      if (t == "speech.audio.done") return std::optional<SseEvent>(SseDone{});
      if (t != "speech.audio.delta") return std::optional<SseEvent>(SseOther{"", std::move(data)});
    }
  }
  auto delta = parse_speech_audio_delta(data);
  // An unnamed payload that is not a delta, or carries no PCM, is passed over as an other event
  // rather than failing.
  if (!delta || delta->pcm_base64.empty())
    return std::optional<SseEvent>(SseOther{"", std::move(data)});
  return std::optional<SseEvent>(std::move(*delta));
}

Result<SseFeed> feed_sse_line(SseParser& parser, std::string_view line,
                              const SseChunkHandler& handler) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  bool dispatch = false;
  if (line.empty()) {
    dispatch = true;
  } else if (line.front() == ':') {
    return SseFeed::Continue;
  } else if (line.starts_with("event:")) {
    // A later event line replaces the pending name.
    parser.event = std::string(trim_whitespace(line.substr(6)));
    return SseFeed::Continue;
  } else if (line.starts_with("data:")) {
    std::string_view rest = line.substr(5);
    // Only one leading space is removed, so "data:  x" keeps " x".
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    parser.data = std::string(rest);
    dispatch = true;
  }
  // Lines with other fields, such as "id:", are ignored.
  if (!dispatch) return SseFeed::Continue;
  auto event = dispatch_sse_event(parser);
  if (!event) return std::unexpected(event.error());
  if (!*event) return SseFeed::Continue;
  if (std::holds_alternative<SseDone>(**event)) return SseFeed::Finished;
  // Other events are skipped; only a delta reaches the handler.
  if (auto* delta = std::get_if<SpeechAudioDelta>(&**event)) {
    if (auto handled = handler(*delta); !handled) return std::unexpected(handled.error());
  }
  return SseFeed::Continue;
}

SseLineReader::State SseLineReader::feed_line(std::string_view bytes) {
  auto fed = feed_sse_line(parser_, utf8_lossy(bytes), handler_);
  if (!fed) {
    error_ = fed.error();
    state_ = State::Failed;
  } else if (*fed == SseFeed::Finished) {
    state_ = State::Finished;
  }
  return state_;
}

SseLineReader::State SseLineReader::feed(std::string_view piece) {
  if (state_ != State::Reading) return state_;
  buffer_.append(piece);
  std::size_t start = 0;
  for (;;) {
    // The search starts at scanned_, so bytes already searched in an earlier call are not searched
    // again; start marks the first byte of the next line.
    const void* hit = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
    if (hit == nullptr) break;
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
    // A finished or failed line ends the feed; the rest of the buffer, later lines included, is
    // dropped.
    if (feed_line(std::string_view(buffer_).substr(start, nl - start)) != State::Reading) {
      buffer_.clear();
      scanned_ = 0;
      return state_;
    }
    start = nl + 1;
    scanned_ = start;
  }
  // Drops the consumed lines; what remains has no line feed, hence scanned_ equals its size.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  // The limit applies only to the unfinished line left over, so many short lines in one piece
  // never trip it.
  if (buffer_.size() > max_line_) {
    buffer_.clear();
    scanned_ = 0;
    state_ = State::Broken;
    broken_reason_ =
        "流式响应中断：事件流的一行超过 " + std::to_string(max_line_) + " 字节仍没有换行";
  }
  return state_;
}

SseLineReader::State SseLineReader::finish() {
  if (state_ != State::Reading) return state_;
  // The leftover bytes are fed as a last line, as if a line feed followed them.
  if (!buffer_.empty()) {
    std::string last = std::move(buffer_);
    buffer_.clear();
    scanned_ = 0;
    if (feed_line(last) != State::Reading) return state_;
  }
  auto event = dispatch_sse_event(parser_);
  if (!event) {
    error_ = event.error();
    state_ = State::Failed;
    return state_;
  }
  if (!*event) return state_;
  if (std::holds_alternative<SseDone>(**event)) {
    state_ = State::Finished;
  } else if (auto* delta = std::get_if<SpeechAudioDelta>(&**event)) {
    if (auto handled = handler_(*delta); !handled) {
      error_ = handled.error();
      state_ = State::Failed;
    }
  }
  return state_;
}

Result<std::string> wrap_pcm16_wav(std::string_view pcm, std::uint32_t sample_rate) {
  if (sample_rate == 0)
    return std::unexpected(AppError(ErrorKind::BadRequest, "采样率无效（0），无法封装音频"));
  // Clears the lowest bit to keep whole 16-bit samples: 5 bytes give n = 4.
  const std::uint64_t n = pcm.size() & ~std::uint64_t{1};
  // The RIFF size field holds 36 + n, which must fit in 32 bits.
  if (n > kMaxWavDataBytes)
    return std::unexpected(AppError::http("写入 WAV 失败：音频数据 " + std::to_string(n) +
                                          " 字节，超出 WAV 文件头 32 位长度的上限"));
  std::string out;
  // The header is 44 bytes.
  out.reserve(n + 44);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  // Little-endian header: fmt chunk size 16, format 1 (PCM), 1 channel, the rate, 2 bytes per
  // frame, 16 bits per sample.
  out += "RIFF";
  u32(static_cast<std::uint32_t>(36 + n));
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(sample_rate);
  // The byte rate is computed in 64 bits before narrowing: 24000 Hz gives 48000.
  u32(static_cast<std::uint32_t>(std::uint64_t{sample_rate} * 2));
  u16(2);
  u16(16);
  out += "data";
  u32(static_cast<std::uint32_t>(n));
  out.append(pcm.substr(0, n));
  return out;
}

}  // namespace vantrel
