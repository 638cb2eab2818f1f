// Measures speech synthesis through the command router against the stand-in engine, in one run:
//   - tts_synthesize from call to reply against the same request body posted straight to the
//     stand-in (median of each, and their ratio),
//   - for a stream, the delay from a chunk's data line arriving from the stand-in to its channel
//     message (median and largest),
//   - the time from tts_cancel of a stalled stream (sent 60 to 208 ms into the stall, from
//     another thread) to the stream command's reply, and to the end of the exchange's thread
//     (the engine's connection closed), median and min-max.
// Usage: tts_bench [rounds]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/json_tree.hpp"
#include "core/system_environment.hpp"
#include "engine/engine_operations.hpp"
#include "engine/server_process.hpp"
#include "platform/fs.hpp"
#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"
#include "tts/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using SteadyClock = std::chrono::steady_clock;

// Milliseconds from `a` to `b` as a fraction; negative when `b` comes first.
double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Discards every event: AppState needs an emitter, and this run measures no events.
struct NoEvents final : EventEmitter {
  void emit(std::string_view, std::string) override {}
};

// Notes when each delta data line of a speech stream arrives.
class TimingHttp final : public HttpClient {
 public:
  explicit TimingHttp(HttpClient& inner) : inner_(inner) {}
  // Requests without a body callback pass through untouched; streamed ones get their callback
  // wrapped.
  Result<HttpResponse> send(const HttpRequest& request) override {
    if (!request.on_body) return inner_.send(request);
    HttpRequest timed = request;
    auto tail = std::make_shared<std::string>();
    // The wrapper stamps one arrival per delta marker found, all with the same time for one piece.
    // Between pieces `tail` keeps only the last kEnd.size() bytes, so a marker split across two
    // pieces is still found. It is held by shared_ptr so every copy of the callback shares it. The
    // piece then goes unchanged to the original callback, whose result decides whether reading
    // goes on.
    timed.on_body = [this, tail, next = request.on_body](std::string_view piece) {
      static constexpr std::string_view kEnd = "\"type\":\"speech.audio.delta\"}\n";
      *tail += piece;
      std::size_t at = 0;
      const auto now = SteadyClock::now();
      while ((at = tail->find(kEnd, at)) != std::string::npos) {
        at += kEnd.size();
        std::lock_guard lock(mutex_);
        arrivals_.push_back(now);
      }
      if (tail->size() > kEnd.size()) tail->erase(0, tail->size() - kEnd.size());
      return next(piece);
    };
    return inner_.send(timed);
  }
  // Hands over the stamps gathered so far and leaves the list empty for the next round.
  std::vector<SteadyClock::time_point> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(arrivals_, {});
  }

 private:
  HttpClient& inner_;
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> arrivals_;
};

// Stamps each message before `on_message` runs, so the stamp excludes the handler's own time.
class TimedChannel final : public Channel {
 public:
  std::function<void(const std::string&)> on_message;
  void send(std::string message) override {
    const auto now = SteadyClock::now();
    {
      std::lock_guard lock(mutex_);
      times_.push_back(now);
    }
    if (on_message) on_message(message);
  }
  std::vector<SteadyClock::time_point> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  TempDir temp;
  const AppPaths paths = app_paths_for_root(temp.path());
  auto manifests = fakes::shipped_manifests();
  if (!manifests ||
      !fakes::build_engine_folder(
          {paths.engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, *manifests)) {
    std::fprintf(stderr, "cannot build the engine folder\n");
    return 1;
  }
  std::string package;
  for (const auto& m : *manifests)
    for (const auto& e : m.models)
      if (e.id == "supertonic-q8") package = e.packageId;
  if (!fakes::install_placeholder_packages(paths.models, {package}, *manifests)) return 1;

  // Only the HTTP client is replaced by the timing wrapper; clock, processes, programs and
  // addresses are passed on unchanged.
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  TimingHttp http(system.environment().http);
  Environment env{system.environment().clock, system.environment().processes, http,
                  system.environment().programs, system.environment().addresses};
  NoEvents events;
  AppState state(paths, env, events);
  auto channel = std::make_shared<TimedChannel>();
  WorkerPool pool;
  CommandRouter router(state, pool, command_table());

  // Runs a command through the router and returns a future for its reply. Every channel id
  // resolves to the one TimedChannel. Dropping the future does not wait for the reply.
  auto start = [&](std::string command, std::string args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    router.invoke_handler(
        {std::move(command), std::move(args),
         [promise](CommandReply r) { promise->set_value(std::move(r)); },
         [channel](std::uint64_t) -> std::shared_ptr<Channel> { return channel; }});
    return future;
  };
  // Writes the given JSON as standin-behaviour.json in the engine folder; the write's result is
  // ignored.
  auto behave = [&](std::string_view json) {
    (void)platform::write_file(paths.engine / "standin-behaviour.json", json);
  };

  const std::string request =
      R"({"family":"supertonic","modelId":"supertonic-q8","text":"The stand-in engine reads this )"
      R"(sentence aloud so that we can time one synthesis.","language":"en","voice":{"kind":"base"},)"
      R"("prosody":{"speed":1},"decode":{},"output":{"format":"wav","sampleRate":0},)"
      R"("runtime":{"backend":"cpu","device":0}})";
  // The warm-up must succeed before the next lines run, because they read the engine's port and
  // its journal of requests.
  if (!start("tts_synthesize", "{\"request\":" + request + "}").get().ok) {
    std::fprintf(stderr, "warm-up synthesis failed\n");
    return 1;
  }
  std::string body;
  const std::uint16_t port = *engine_snapshot(state.engine).port;
  {
    std::ifstream in(paths.engine / "standin-journal.jsonl");
    // The last journalled /v1/audio/speech line wins, so the direct posts send exactly the body
    // the router built.
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse_value(line);
      if (j && (*j)["path"] == "/v1/audio/speech") body = (*j)["body"].get<std::string>();
    }
  }

  // One-shot: through the router against the same body posted straight to the stand-in.
  std::vector<double> routed, direct;
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  // Each round times a routed call and then a direct post, so both see much the same machine
  // state.
  for (int i = 0; i < rounds; ++i) {
    auto t0 = SteadyClock::now();
    if (!start("tts_synthesize", "{\"request\":" + request + "}").get().ok) return 1;
    routed.push_back(ms_between(t0, SteadyClock::now()));
    t0 = SteadyClock::now();
    auto res = client.Post("/v1/audio/speech", body, "application/json");
    if (!res || res->status != 200) return 1;
    direct.push_back(ms_between(t0, SteadyClock::now()));
  }
  // A ratio above one means the router is slower, e.g. 110 ms over 100 ms gives 1.100.
  std::printf("one-shot: router median %.1f ms, direct median %.1f ms, ratio %.3f\n",
              bench::summarize(routed).median, bench::summarize(direct).median,
              bench::summarize(routed).median / bench::summarize(direct).median);

  // Stream: data line arrival to channel message.
  behave(R"({"stream":{"chunkMs":100,"chunkDelayMs":10}})");
  std::vector<double> delays;
  for (int i = 0; i < rounds; ++i) {
    // Clearing both stamp lists before each round keeps earlier traffic out of its pairs.
    http.take();
    channel->take();
    auto reply = start("tts_synthesize_stream",
                       "{\"request\":" + request + ",\"channel\":{\"__channel__\":1}}")
                     .get();
    if (!reply.ok) return 1;
    auto arrived = http.take();
    auto sent = channel->take();
    // Arrivals and messages are paired by position; the shorter list bounds the pairing, so extra
    // stamps on either side are dropped.
    for (std::size_t k = 0; k < std::min(arrived.size(), sent.size()); ++k)
      delays.push_back(ms_between(arrived[k], sent[k]));
  }
  const bench::Summary delay = bench::summarize(delays);
  std::printf("stream: chunk arrival to channel message median %.3f ms [%.3f-%.3f] (%zu chunks)\n",
              delay.median, delay.min, delay.max, delays.size());

  // Cancel of a stream the stand-in has stalled after its first chunk, sent from another thread
  // once the reader has waited on the silent stream for a while.
  behave(R"({"stream":{"chunkMs":100,"chunkDelayMs":0,"hangAfterChunks":1}})");
  std::vector<double> cancels, closes;
  for (int i = 0; i < rounds; ++i) {
    std::promise<std::string> first_task;
    auto task_id = first_task.get_future();
    bool first = true;
    // Only the first message is used, and the flag keeps the promise from being set twice. The
    // handler runs on whichever thread sends the message.
    channel->on_message = [&](const std::string& message) {
      if (!first) return;
      first = false;
      first_task.set_value((*json::parse_value(message))["taskId"].get<std::string>());
    };
    auto reply = start("tts_synthesize_stream",
                       "{\"request\":" + request + ",\"channel\":{\"__channel__\":1}}");
    const std::string task = task_id.get();
    // Cycles through 60, 97, 134, 171 and 208 ms every five rounds, the span the results describe.
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + 37 * (i % 5)));
    const auto cancelled_at = SteadyClock::now();
    // The cancel's own reply is not waited for; only the stream's reply times the cancel.
    start("tts_cancel", "{\"taskId\":\"" + task + "\"}");
    if (!reply.get().ok) return 1;
    cancels.push_back(ms_between(cancelled_at, SteadyClock::now()));
    // Waiting for every exchange thread makes `closes` include the engine connection's teardown.
    BackgroundExchange::wait_all_finished();
    closes.push_back(ms_between(cancelled_at, SteadyClock::now()));
    // Cleared so that no later message calls a handler holding references to this round's locals.
    channel->on_message = nullptr;
  }
  const bench::Summary cancel = bench::summarize(cancels);
  std::printf("cancel of a stalled stream to reply: median %.1f ms [%.1f-%.1f] (%d rounds)\n",
              cancel.median, cancel.min, cancel.max, rounds);
  const bench::Summary close = bench::summarize(closes);
  std::printf("cancel of a stalled stream to the end of its exchange: median %.1f ms [%.1f-%.1f]\n",
              close.median, close.min, close.max);

  // The engine is stopped before waiting on the exchanges, so none is left waiting on it.
  stop_server_at_exit(state.engine);
  BackgroundExchange::wait_all_finished();
  return 0;
}
