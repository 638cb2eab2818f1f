#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/base64.hpp"
#include "support/fake_environment.hpp"
#include "tts/exchange.hpp"
#include "tts/sse.hpp"
#include "tts/stream_reader.hpp"

namespace vantrel {
namespace {

struct Read {
  SseLineReader::State state;
  std::vector<std::string> pcm;  // decoded chunks, in order
  std::string error;             // display text of a failure, or the broken-off reason
};

// Feeds `body` in pieces of `piece` bytes, then ends it.
Read read_body(std::string_view body, std::size_t piece = 7, std::size_t max_line = 1 << 20) {
  Read out{};
  SseLineReader reader(
      [&](const SpeechAudioDelta& d) -> Result<void> {
        auto pcm = decode_base64(d.pcm_base64);
        if (!pcm) return std::unexpected(AppError::http("bad base64 seq=" + std::to_string(d.seq)));
        out.pcm.push_back(*pcm);
        return {};
      },
      max_line);
  for (std::size_t at = 0; at < body.size() && reader.state() == SseLineReader::State::Reading;
       at += piece)
    reader.feed(body.substr(at, piece));
  out.state = reader.finish();
  if (reader.error()) out.error = reader.error()->message();
  if (out.state == SseLineReader::State::Broken) out.error = reader.broken_reason();
  return out;
}

constexpr auto kReading = SseLineReader::State::Reading;
constexpr auto kFinished = SseLineReader::State::Finished;
constexpr auto kFailed = SseLineReader::State::Failed;
constexpr auto kBroken = SseLineReader::State::Broken;

TEST(SseReader, ReadsStreamsOfEveryForm) {
  const std::string ab = encode_base64("ab"), cd = encode_base64("cd");
  struct Case {
    std::string body;
    SseLineReader::State state;
    std::vector<std::string> pcm;
    std::string error;
  };
  const Case cases[] = {
      // Named events, a blank line after each; the done event ends the stream.
      {"event: speech.audio.delta\ndata: {\"seq\":0,\"pcm_base64\":\"" + ab +
           "\",\"sample_rate\":24000}\n\nevent: speech.audio.done\ndata: {}\n\nevent: "
           "speech.audio.delta\ndata: {\"pcm_base64\":\"" +
           cd + "\"}\n",
       kFinished,
       {"ab"},
       ""},
      // [DONE] with blanks around it, under any event name.
      {"data: {\"pcm_base64\":\"" + ab + "\"}\nevent: x\ndata:  [DONE] \n", kFinished, {"ab"}, ""},
      // No event lines: the type tells; PCM under "audio"; a delta without PCM is ignored.
      {"data: {\"type\":\"speech.audio.delta\",\"audio\":\"" + ab +
           "\"}\ndata: {\"type\":\"speech.audio.delta\"}\ndata: {\"type\":\"speech.audio.done\"}\n",
       kFinished,
       {"ab"},
       ""},
      // CR LF line ends, comments, id and retry lines; an event line with two CRs.
      {": hello\r\nid: 1\r\nretry: 5\r\nevent: speech.audio.delta\r\r\ndata: {\"pcm_base64\":\"" +
           ab + "\"}\r\n\r\n",
       kReading,
       {"ab"},
       ""},
      // A done event name followed by a blank line ends nothing; an empty data line forgets it.
      {"event: speech.audio.done\n\nevent: speech.audio.done\ndata:\n", kReading, {}, ""},
      // A last line without a line feed still counts.
      {"data: {\"pcm_base64\":\"" + ab + "\"}\ndata: [DONE]", kFinished, {"ab"}, ""},
      // Both PCM keys: refused under the delta name, ignored without one.
      {"data: {\"pcm_base64\":\"" + ab + "\",\"audio\":\"" + ab + "\"}\n", kReading, {}, ""},
      {"event: speech.audio.delta\ndata: {\"pcm_base64\":\"" + ab + "\",\"audio\":\"" + ab +
           "\"}\n",
       kFailed,
       {},
       "HTTP 请求失败：解析音频分片失败：duplicate field "
       "`audio`（原始载荷：{\"pcm_base64\":\"YWI=\",\"audio\":\"YWI=\"}）"},
      // Bad Base64 fails through the chunk handler.
      {"event: speech.audio.delta\ndata: {\"seq\":3,\"pcm_base64\":\"a\"}\n",
       kFailed,
       {},
       "HTTP 请求失败：bad base64 seq=3"},
      // Error events and unknown names are ignored; the body ends without completion.
      {"event: error\ndata: {\"error\":\"x\"}\nevent: speech.audio.delta\ndata: "
       "{\"pcm_base64\":\"" +
           ab + "\"}\n",
       kReading,
       {"ab"},
       ""},
      // A data line without a blank after the colon keeps its value whole.
      {"data:{\"pcm_base64\":\"" + ab + "\"}\ndata:[DONE]\n", kFinished, {"ab"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size()}) {
      Read r = read_body(c.body, piece);
      EXPECT_EQ(r.state, c.state);
      EXPECT_EQ(r.pcm, c.pcm);
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(SseReader, ALineWithoutABreakBeyondTheLimitBreaksTheStream) {
  Read r = read_body(std::string(100, 'x'), 7, 64);
  EXPECT_EQ(r.state, kBroken);
  EXPECT_EQ(r.error, "流式响应中断：事件流的一行超过 64 字节仍没有换行");
}

TEST(PcmWav, HeaderAndOddBytes) {
  auto empty = wrap_pcm16_wav("", 24000);
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 44u);
  auto u32_at = [](const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
  };
  EXPECT_EQ(empty->substr(0, 16), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  EXPECT_EQ(u32_at(*empty, 4), 36u);
  EXPECT_EQ(u32_at(*empty, 24), 24000u);
  EXPECT_EQ(u32_at(*empty, 28), 48000u);
  EXPECT_EQ(u32_at(*empty, 40), 0u);
  auto odd = wrap_pcm16_wav("abc", 16000);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->size(), 46u);
  EXPECT_EQ(odd->substr(44), "ab");
  EXPECT_EQ(wrap_pcm16_wav("", 0).error().debug(),
            R"(BadRequest("采样率无效（0），无法封装音频"))");
}

class RecordingChannel : public Channel {
 public:
  void send(std::string message_json) override { sent.push_back(std::move(message_json)); }
  std::vector<std::string> sent;
};

TEST(StreamChunks, NumberedByTheCallWithTheFirstStatedRate) {
  RecordingChannel channel;
  StreamCollector collector;
  StreamChunkContext context{&channel, "t", 0, 22050};
  const std::string ab = encode_base64("ab");
  ASSERT_TRUE(send_stream_chunk({9, ab, 0}, collector, context).has_value());
  ASSERT_TRUE(send_stream_chunk({10, ab, 24000}, collector, context).has_value());
  ASSERT_TRUE(send_stream_chunk({11, "", 16000}, collector, context).has_value());
  EXPECT_EQ(send_stream_chunk({12, "!", 16000}, collector, context).error().debug(),
            R"(Http("音频分片 seq=12 的 base64 解码失败：不是合法的标准 Base64 文本"))");
  EXPECT_EQ(collector.pcm, "abab");
  EXPECT_EQ(collector.chunks, 3u);
  EXPECT_EQ(collector.sample_rate, 24000u);
  EXPECT_EQ(channel.sent, (std::vector<std::string>{
                              R"({"taskId":"t","seq":0,"pcmBase64":"YWI=","sampleRate":22050})",
                              R"({"taskId":"t","seq":1,"pcmBase64":"YWI=","sampleRate":24000})",
                              R"({"taskId":"t","seq":2,"pcmBase64":"","sampleRate":16000})"}));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// A channel that sets a flag when its first message arrives.
class CancellingChannel : public Channel {
 public:
  explicit CancellingChannel(CancelFlag& flag) : flag_(flag) {}
  void send(std::string message_json) override {
    sent.push_back(std::move(message_json));
    flag_.set();
  }
  std::vector<std::string> sent;

 private:
  CancelFlag& flag_;
};

std::string delta_line(std::string_view pcm) {
  return "event: speech.audio.delta\ndata: {\"pcm_base64\":\"" + encode_base64(pcm) +
         "\",\"sample_rate\":16000}\n\n";
}

// Sends the head and `pieces`, then waits until the exchange is stopped, or ends with `error`.
fakes::FakeHttpClient::Script stream_script(std::vector<std::string> pieces,
                                            std::optional<std::string> error) {
  return [pieces, error](const HttpRequest& request) -> Result<fakes::FakeHttpClient::Answer> {
    request.on_response(HttpResponse{200, {}});
    for (const std::string& p : pieces)
      if (!request.on_body(p)) return std::unexpected(AppError::http("stopped"));
    if (error) return std::unexpected(AppError::http(*error));
    while (!request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::unexpected(AppError::http("stopped"));
  };
}

TEST(SpeechStream, ACancelIsSeenWhileThePeerSendsNothing) {
  fakes::FakeHttpClient http;
  http.on_request(stream_script({delta_line("ab")}, std::nullopt));
  CancelFlag cancelled;
  CancellingChannel channel(cancelled);
  StreamChunkContext context{&channel, "t", 0, 24000};
  auto exchange = BackgroundExchange::start(http, HttpRequest{});
  ASSERT_TRUE(exchange->wait_head().has_value());
  StreamOutcome outcome = read_speech_stream(*exchange, cancelled, context);
  EXPECT_EQ(outcome.kind, StreamOutcome::Kind::Cancelled);
  EXPECT_EQ(channel.sent.size(), 1u);
  exchange.reset();
  BackgroundExchange::wait_all_finished();
}

// With a tick that never comes, only the wake of a set flag ends the wait: before the head, and
// while the body stalls after a chunk.
TEST(SpeechStream, ACancelWakesTheWaitAtOnce) {
  constexpr std::chrono::hours kNever{24};
  fakes::FakeHttpClient http;
  http.on_request([](const HttpRequest& request) -> Result<fakes::FakeHttpClient::Answer> {
    while (!request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::unexpected(AppError::http("stopped"));
  });
  CancelFlag before_head;
  auto exchange = BackgroundExchange::start(http, HttpRequest{});
  std::thread canceller([&] { before_head.set(); });
  EXPECT_FALSE(exchange->wait_head(before_head, kNever).has_value());
  canceller.join();

  http.on_request(stream_script({delta_line("ab")}, std::nullopt));
  CancelFlag in_body;
  StreamChunkContext context{nullptr, "t", 0, 24000};
  exchange = BackgroundExchange::start(http, HttpRequest{});
  ASSERT_TRUE(exchange->wait_head(in_body, kNever).value().has_value());
  canceller = std::thread([&] { in_body.set(); });
  StreamOutcome outcome = read_speech_stream(*exchange, in_body, context, kNever);
  canceller.join();
  EXPECT_EQ(outcome.kind, StreamOutcome::Kind::Cancelled);
  exchange.reset();
  BackgroundExchange::wait_all_finished();
}

TEST(SpeechStream, ABodyBrokenAfterChunksKeepsThemWithTheReason) {
  fakes::FakeHttpClient http;
  http.on_request(stream_script({delta_line("ab"), delta_line("cd")}, "connection reset"));
  CancelFlag cancelled;
  StreamChunkContext context{nullptr, "t", 0, 24000};
  auto exchange = BackgroundExchange::start(http, HttpRequest{});
  ASSERT_TRUE(exchange->wait_head().has_value());
  StreamOutcome outcome = read_speech_stream(*exchange, cancelled, context);
  EXPECT_EQ(outcome.kind, StreamOutcome::Kind::Broken);
  EXPECT_EQ(outcome.collector.pcm, "abcd");
  EXPECT_EQ(outcome.collector.sample_rate, 16000u);
  EXPECT_EQ(outcome.reason, "流式响应中断：connection reset");

  http.on_request(stream_script({": only a comment\n"}, "connection reset"));
  exchange = BackgroundExchange::start(http, HttpRequest{});
  ASSERT_TRUE(exchange->wait_head().has_value());
  outcome = read_speech_stream(*exchange, cancelled, context);
  EXPECT_EQ(outcome.kind, StreamOutcome::Kind::Failed);
  EXPECT_EQ(outcome.error->debug(), R"(Http("流式响应中断：connection reset"))");
  exchange.reset();
  BackgroundExchange::wait_all_finished();
}

}  // namespace
}  // namespace vantrel
