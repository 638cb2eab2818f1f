// Speech synthesis through the command router against the stand-in engine: one-shot and
// streamed synthesis with their events, files and history, cancellation, engine errors, model
// residency, status and the voice list.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/config_store.hpp"
#include "core/json_tree.hpp"
#include "core/system_environment.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/engine_operations.hpp"
#include "engine/server_process.hpp"
#include "library/base64.hpp"
#include "library/history.hpp"
#include "platform/fs.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_environment.hpp"
#include "support/head_only_server.hpp"
#include "support/temp_dir.hpp"
#include "tts/exchange.hpp"
#include "tts/sse.hpp"
#include "tts/tasks.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Falls back to a JSON string carrying the raw text instead of failing, so a malformed payload
// shows up in a failed comparison message rather than stopping the test.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value("<unparsable: " + std::string(text) + ">");
}

constexpr std::string_view kModel = "supertonic-q8";
constexpr std::string_view kOtherModel = "soprano_tts-q8";
constexpr std::string_view kReferenceModel = "qwen3-tts-0_6b-base-q8";

// Leaves the outer object open so callers can append fields such as the channel before closing it.
// The seed of 42 and the format of "wav" are what the history and engine-body checks later expect.
std::string request_json(std::string_view family, std::string_view model,
                         std::string_view text = "hello world") {
  return "{\"request\":{\"family\":\"" + std::string(family) + "\",\"modelId\":\"" +
         std::string(model) + "\",\"text\":\"" + std::string(text) +
         "\",\"language\":\"en\",\"voice\":{\"kind\":\"base\"},\"prosody\":{\"speed\":1},"
         "\"decode\":{\"seed\":42},\"output\":{\"format\":\"wav\",\"sampleRate\":0},"
         "\"runtime\":{\"backend\":\"cpu\",\"device\":0},\"voiceLibName\":\"x\"}";
}

std::string supertonic(std::string_view text = "hello world") {
  return request_json("supertonic", kModel, text) + "}";
}

// Channel id 7 is the only id the resolver built in start() answers with the test's Chunks object;
// any other id resolves to null.
std::string supertonic_stream() {
  return request_json("supertonic", kModel) + ",\"channel\":{\"__channel__\":7}}";
}

class TtsTest : public ::testing::Test {
 protected:
  // Records events; cancels a task through the router when asked to at a given moment.
  class Events final : public EventEmitter {
   public:
    explicit Events(TtsTest& test) : test_(test) {}
    void emit(std::string_view name, std::string payload) override {
      // Parsed before taking the lock so the lock only guards the vector push.
      json::Value p = parse(payload);
      {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
      }
      // The lock is released first because cancel() goes back through the router, and any event
      // that cancellation emits would need this mutex again. The cancel fires on the first
      // progress event past model loading, that is, while the engine is working on the request.
      if (name == "tts://progress" && test_.cancel_at_synthesis &&
          (p["phase"] == "synthesizing" || p["phase"] == "streaming"))
        test_.cancel(p["taskId"].get<std::string>());
    }
    std::vector<fakes::RecordingEvents::Event> all() {
      std::lock_guard lock(mutex_);
      return events_;
    }

   private:
    TtsTest& test_;
    std::mutex mutex_;
    std::vector<fakes::RecordingEvents::Event> events_;
  };

  // Receives streamed chunks sent over the channel; each message is parsed and kept in arrival
  // order.
  class Chunks final : public Channel {
   public:
    explicit Chunks(TtsTest& test) : test_(test) {}
    void send(std::string message) override {
      json::Value m = parse(message);
      {
        std::lock_guard lock(mutex_);
        sent_.push_back(m);
      }
      // Cancelling on chunk 0 means exactly one chunk has reached the channel when the cancel is
      // issued.
      if (test_.cancel_at_first_chunk && m["seq"] == 0)
        test_.cancel(m["taskId"].get<std::string>());
    }
    std::vector<json::Value> sent() {
      std::lock_guard lock(mutex_);
      return sent_;
    }

   private:
    TtsTest& test_;
    std::mutex mutex_;
    std::vector<json::Value> sent_;
  };

  // Builds the engine folder from the shipped manifests and installs the packages of the four
  // models the tests use. The check for exactly four catches a manifest that dropped one of these
  // ids or listed one twice.
  void SetUp() override {
    auto manifests = fakes::shipped_manifests();
    ASSERT_TRUE(manifests);
    ASSERT_TRUE(fakes::build_engine_folder(
        {paths.engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, *manifests));
    std::vector<std::string> packages;
    for (const FamilyManifest& m : *manifests)
      for (const FamilyModelEntry& e : m.models)
        if (e.id == kModel || e.id == kOtherModel || e.id == "qwen3-tts-1_7b-customvoice-q8" ||
            e.id == kReferenceModel)
          packages.push_back(e.packageId);
    ASSERT_EQ(packages.size(), 4u);
    ASSERT_TRUE(fakes::install_placeholder_packages(paths.models, packages, *manifests));
  }

  // The engine's process tree is killed while holding the engine lock, then the test waits for
  // background exchanges, so no exchange still runs when the fixture's state is destroyed.
  void TearDown() override {
    { (void)kill_process_tree(*EngineLock::lock(state.engine)); }
    BackgroundExchange::wait_all_finished();
  }

  // Every engine reply variation in these tests is driven by this file in the engine folder; the
  // journal read by journal_lines sits in the same folder.
  void behave(std::string_view json) {
    ASSERT_TRUE(platform::write_file(paths.engine / "standin-behaviour.json", json));
  }

  // The promise is shared because the reply callback is stored inside CommandCall and may run on
  // another thread after start returns. The returned future lets a caller wait for the reply, or
  // keep it, as cancel does.
  std::future<CommandReply> start(std::string command, std::string args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall call{std::move(command), std::move(args),
                     [promise](CommandReply r) { promise->set_value(std::move(r)); },
                     [ch = channel](std::uint64_t id) -> std::shared_ptr<Channel> {
                       return id == 7 ? ch : nullptr;
                     }};
    // A false result means the router took no handler for the command, which the test records as a
    // failure.
    EXPECT_TRUE(router.invoke_handler(std::move(call)));
    return future;
  }

  // Blocks the calling thread until the handler delivers its reply.
  CommandReply invoke(std::string command, std::string args = "{}") {
    return start(std::move(command), std::move(args)).get();
  }

  // Called from emitter and channel threads, so the list of pending cancel replies is guarded.
  // Keeping the futures lets tests read the cancel reply after the main call returns.
  void cancel(std::string task_id) {
    std::lock_guard lock(cancel_mutex);
    cancels.push_back(start("tts_cancel", "{\"taskId\":\"" + task_id + "\"}"));
  }

  std::vector<std::string> event_lines() {
    std::vector<std::string> out;
    for (const auto& e : events.all()) {
      json::Value p = parse(e.payload_json);
      out.push_back(e.name + " " +
                    (p.contains("phase") ? p["phase"] : p["state"]).get<std::string>());
    }
    return out;
  }

  // Returns the bodies of engine requests made to one path, in the order the journal recorded
  // them; a missing journal yields an empty list.
  std::vector<std::string> journal_lines(std::string_view path) {
    std::vector<std::string> out;
    std::ifstream in(paths.engine / "standin-journal.jsonl");
    for (std::string line; std::getline(in, line);) {
      json::Value j = parse(line);
      if (j["path"] == path) out.push_back(j["body"].get<std::string>());
    }
    return out;
  }

  // The error_code overload turns a missing audio directory into an empty list instead of an
  // exception; sorting keeps comparisons independent of directory order.
  std::vector<std::string> audio_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(history_audio_dir(paths.history), ec))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A missing or unreadable history index counts as no history.
  std::vector<HistoryEntry> history() {
    auto entries = read_history_index(history_index_path(paths.history));
    return entries ? *entries : std::vector<HistoryEntry>{};
  }

  // Member order matters: paths needs temp, state needs paths and events, and router needs state
  // and pool, so each is built after what it uses and destroyed before it.
  TempDir temp;
  AppPaths paths = app_paths_for_root(temp.path());
  // Every outside address is set to kClosedLoopback for these tests.
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  Events events{*this};
  AppState state{paths, system.environment(), events};
  std::shared_ptr<Chunks> channel = std::make_shared<Chunks>(*this);
  // Plain flags set by a test before its invoke and only read afterwards by the emitter and
  // channel threads.
  bool cancel_at_synthesis = false;
  bool cancel_at_first_chunk = false;
  std::mutex cancel_mutex;
  std::vector<std::future<CommandReply>> cancels;
  WorkerPool pool;
  CommandRouter router{state, pool, command_table()};
};

// A one-shot call produces exactly three events, and the file name is the task id plus ".wav"
// inside the history audio folder.
TEST_F(TtsTest, OneShotWritesTheFileTheHistoryAndExactlyItsEvents) {
  CommandReply reply = invoke("tts_synthesize", supertonic());
  ASSERT_TRUE(reply.ok) << reply.body;
  json::Value r = parse(reply.body);
  const std::string task = r["taskId"].get<std::string>();
  EXPECT_EQ(r["audioPath"], (history_audio_dir(paths.history) / (task + ".wav")).string());
  EXPECT_EQ(r["sampleRate"], 24000);
  EXPECT_GT(r["audioSec"].get<double>(), 0.1);
  EXPECT_EQ(audio_files(), std::vector<std::string>{task + ".wav"});
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].id, task);
  EXPECT_EQ(history()[0].quant, Quant::Q8);
  EXPECT_EQ(history()[0].params["decode"]["seed"], 42);
  EXPECT_EQ(event_lines(),
            (std::vector<std::string>{"tts://progress modelLoading", "tts://progress synthesizing",
                                      "tts://state success"}));
  EXPECT_EQ(parse(events.all()[0].payload_json),
            parse(R"({"taskId":")" + task +
                  R"(","phase":"modelLoading","percent":null,"message":"准备模型中…",)"
                  R"("segmentIndex":null,"segmentTotal":null})"));
  // The body the engine got is the mapped request with the configured busy time-out.
  auto bodies = journal_lines("/v1/audio/speech");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], R"({"model":"supertonic-q8","input":"hello world","response_format":"wav",)"
                       R"("busy_timeout_ms":300000})");
  // The task leaves the task registry once the call has replied.
  EXPECT_FALSE(synthesis_task_registered(state.tasks, task));
}

// The cases run one after another on the same fixture, so the final checks cover all three: no
// audio file and no success event from any of them.
TEST_F(TtsTest, EngineErrorsAreMapped) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"replies":{"POST /v1/audio/speech":{"status":503,"body":{"error":{"message":"server busy"}}}}})",
       R"({"code":"server_busy","message":"推理服务忙：server busy","detail":null})"},
      {R"({"replies":{"POST /v1/audio/speech":{"status":400,"body":{"detail":"bad"}}}})",
       R"({"code":"bad_request","message":"上游拒绝该请求：POST /v1/audio/speech 被上游拒绝（HTTP 400）：bad","detail":null})"},
      {R"({"replies":{"POST /v1/audio/speech":{"status":204}}})",
       R"({"code":"http_error","message":"HTTP 请求失败：上游返回了空的音频数据","detail":null})"},
  };
  for (const auto& [behaviour, body] : cases) {
    SCOPED_TRACE(behaviour);
    behave(behaviour);
    EXPECT_EQ(invoke("tts_synthesize", supertonic()), (CommandReply{false, body}));
  }
  EXPECT_TRUE(audio_files().empty());
  for (const auto& line : event_lines()) EXPECT_NE(line, "tts://state success");
}

// Three replies that claim or carry audio but cannot be used: plain text labelled as WAV, a RIFF
// header followed by junk, and a stream whose rate changes at chunk 0. Each must fail without
// leaving a file or a history entry.
TEST_F(TtsTest, AReplyThatIsNotAudioLeavesNoFile) {
  const std::pair<std::string, std::string> cases[] = {
      {"tts_synthesize",
       R"({"replies":{"POST /v1/audio/speech":{"body":"not audio","contentType":"audio/wav"}}})"},
      {"tts_synthesize",
       R"({"replies":{"POST /v1/audio/speech":{"body":"RIFF\u0024\u0000\u0000\u0000WAVEfmt )"
       R"(\u0010\u0000\u0000\u0000junkjunkjunkjunk","contentType":"audio/wav"}}})"},
      {"tts_synthesize_stream",
       R"({"stream":{"chunkMs":100,"chunkDelayMs":0,"rateChangeAtChunk":0,)"
       R"("rateChangeTo":4294967295}})"},
  };
  for (const auto& [command, behaviour] : cases) {
    SCOPED_TRACE(behaviour);
    behave(behaviour);
    CommandReply reply =
        invoke(command, command == "tts_synthesize" ? supertonic() : supertonic_stream());
    EXPECT_FALSE(reply.ok) << reply.body;
    EXPECT_EQ(audio_files(), std::vector<std::string>{});
    EXPECT_TRUE(history().empty());
  }
}

TEST_F(TtsTest, AReplyWhoseBodyBreaksBeforeItsFirstByteFailsAsARead) {
  // Loading first starts the engine, so the runtime has a port to redirect.
  ASSERT_TRUE(invoke("tts_model_load", "{\"modelId\":\"" + std::string(kModel) + "\"}").ok);
  auto broken = fakes::HeadOnlyServer::start(
      "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 1000\r\n\r\n");
  ASSERT_TRUE(broken);
  std::uint16_t engine_port = 0;
  {
    auto runtime = EngineLock::lock(state.engine);
    engine_port = runtime->port.value();
    runtime->port = static_cast<std::uint16_t>((*broken)->port());
  }
  struct Case {
    std::string command;
    std::string args;
    std::string message_start;
    std::string last_event;
  };
  // The one-shot path stops at its synthesizing progress event without a state event, while the
  // streamed path ends with a state error event whose error text equals the reply message.
  const Case cases[] = {
      {"tts_synthesize", supertonic(), "HTTP 请求失败：读取合成结果失败：",
       "tts://progress synthesizing"},
      {"tts_synthesize_stream", supertonic_stream(), "HTTP 请求失败：流式响应中断：",
       "tts://state error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    CommandReply reply = invoke(c.command, c.args);
    ASSERT_FALSE(reply.ok);
    const std::string message = parse(reply.body)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    EXPECT_EQ(event_lines().back(), c.last_event);
    if (c.last_event == "tts://state error") {
      EXPECT_EQ(parse(events.all().back().payload_json)["error"], message);
    }
  }
  const auto lines = (*broken)->request_lines();
  // Two POSTs for the two cases shows each call made one request and did not retry.
  EXPECT_EQ(std::ranges::count(lines, "POST /v1/audio/speech HTTP/1.1"), 2);
  EXPECT_TRUE(audio_files().empty());
  // Puts the real engine port back so the runtime again refers to the process TearDown kills.
  EngineLock::lock(state.engine)->port = engine_port;
}

// A cancelled one-shot call replies with an error and emits no state event, so each round
// contributes just its two progress events.
TEST_F(TtsTest, ACancelDuringTheEnginesWorkDiscardsTheResult) {
  cancel_at_synthesis = true;
  // The second round's engine never answers: the cancel still ends the call.
  for (std::string_view behaviour : {"{}", R"({"hang":["POST /v1/audio/speech"]})"}) {
    behave(behaviour);
    // Cleared each round so the single cancel issued in that round is the one checked below.
    cancels.clear();
    EXPECT_EQ(invoke("tts_synthesize", supertonic()),
              (CommandReply{false, R"({"code":"http_error","message":"HTTP 请求失败：任务已取消，)"
                                   R"(本次结果已丢弃","detail":null})"}))
        << behaviour;
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(parse(cancels[0].get().body)["success"].get<bool>());
    EXPECT_TRUE(audio_files().empty());
    EXPECT_TRUE(history().empty());
  }
  EXPECT_EQ(event_lines(), (std::vector<std::string>{
                               "tts://progress modelLoading", "tts://progress synthesizing",
                               "tts://progress modelLoading", "tts://progress synthesizing"}));
}

// Chunk seq values run 0, 1, 2, … with no gap, and the reply's chunk count matches what the
// channel received.
TEST_F(TtsTest, AStreamSendsItsChunksInOrderAndSavesThem) {
  behave(R"({"stream":{"chunkMs":100,"chunkDelayMs":0}})");
  CommandReply reply = invoke("tts_synthesize_stream", supertonic_stream());
  ASSERT_TRUE(reply.ok) << reply.body;
  json::Value r = parse(reply.body);
  const auto chunks = channel->sent();
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(r["chunks"], chunks.size());
  std::string pcm;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["seq"], i);
    EXPECT_EQ(chunks[i]["taskId"], r["taskId"]);
    EXPECT_EQ(chunks[i]["sampleRate"], 24000);
    pcm += *decode_base64(chunks[i]["pcmBase64"].get<std::string>());
  }
  auto wav = platform::read_file(r["audioPath"].get<std::string>());
  ASSERT_TRUE(wav);
  // The saved WAV is a 44-byte header followed by exactly the concatenated PCM of the chunks, so
  // nothing was dropped or reordered between channel and file.
  EXPECT_EQ(wav->substr(44), pcm);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(event_lines(),
            (std::vector<std::string>{"tts://progress modelLoading", "tts://progress streaming",
                                      "tts://state success"}));
  // The engine was asked for PCM over server-sent events.
  json::Value sent = parse(journal_lines("/v1/audio/speech").at(0));
  EXPECT_EQ(sent["response_format"], "pcm");
  EXPECT_EQ(sent["stream_format"], "sse");
}

// With the stream breaking after two chunks, both chunks stay on disk as "<task>.partial.wav" and
// the reply message names that path; no history entry is written.
TEST_F(TtsTest, AStreamBrokenAfterSomeChunksKeepsAPartialFile) {
  behave(R"({"stream":{"chunkMs":100,"chunkDelayMs":0,"breakAfterChunks":2}})");
  CommandReply reply = invoke("tts_synthesize_stream", supertonic_stream());
  ASSERT_FALSE(reply.ok);
  json::Value r = parse(reply.body);
  const auto chunks = channel->sent();
  ASSERT_EQ(chunks.size(), 2u);
  const std::string task = chunks[0]["taskId"].get<std::string>();
  EXPECT_EQ(audio_files(), std::vector<std::string>{task + ".partial.wav"});
  const std::string message = r["message"].get<std::string>();
  EXPECT_NE(message.find("流式中途中断（已保留已生成部分：" +
                         (history_audio_dir(paths.history) / (task + ".partial.wav")).string() +
                         "）；流式响应中断："),
            std::string::npos)
      << message;
  EXPECT_TRUE(history().empty());
  auto last = parse(events.all().back().payload_json);
  EXPECT_EQ(last["state"], "error");
  // The error event's text is the reply message without its leading HTTP-failure prefix.
  EXPECT_EQ("HTTP 请求失败：" + last["error"].get<std::string>(), message);
}

// Unlike a cancelled one-shot call, a cancelled stream replies ok with "cancelled": true. The
// engine hangs after one chunk, so only the cancel can end the call.
TEST_F(TtsTest, ACancelledStreamEndsWithoutAFile) {
  behave(R"({"stream":{"chunkMs":100,"chunkDelayMs":0,"hangAfterChunks":1}})");
  cancel_at_first_chunk = true;
  CommandReply reply = invoke("tts_synthesize_stream", supertonic_stream());
  ASSERT_TRUE(reply.ok) << reply.body;
  json::Value r = parse(reply.body);
  EXPECT_EQ(r["cancelled"], true);
  EXPECT_EQ(channel->sent().size(), 1u);
  EXPECT_TRUE(audio_files().empty());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(event_lines().back(), "tts://state cancelled");
}

// The engine never answers the speech request, so no chunk reaches the channel before the cancel.
TEST_F(TtsTest, AStreamCancelledBeforeTheEngineAnswersEnds) {
  behave(R"({"hang":["POST /v1/audio/speech"]})");
  cancel_at_synthesis = true;
  CommandReply reply = invoke("tts_synthesize_stream", supertonic_stream());
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(parse(reply.body)["cancelled"], true);
  EXPECT_TRUE(channel->sent().empty());
  EXPECT_TRUE(audio_files().empty());
  EXPECT_EQ(event_lines().back(), "tts://state cancelled");
}

// The first call gives three events; the second starts with modelEvicting at index 3, and the
// unload request names the earlier model.
TEST_F(TtsTest, AModelSwitchEvictsThePreviousModel) {
  ASSERT_TRUE(invoke("tts_synthesize", supertonic()).ok);
  CommandReply second = invoke("tts_synthesize", request_json("soprano_tts", kOtherModel) + "}");
  ASSERT_TRUE(second.ok) << second.body;
  auto lines = event_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "tts://progress modelEvicting");
  auto unloads = journal_lines("/v1/tasks/unload_models");
  ASSERT_FALSE(unloads.empty());
  EXPECT_EQ(parse(unloads[0]), parse(R"({"model_ids":["supertonic-q8"]})"));
  EXPECT_EQ(engine_snapshot(state.engine).loaded_model, std::string(kOtherModel));
}

// With no engine process, unload_all reports notRunning and an empty list; an unknown id is
// refused with model_not_found.
TEST_F(TtsTest, LoadUnloadAndUnloadAll) {
  EXPECT_EQ(invoke("tts_model_unload_all"),
            (CommandReply{true, R"({"notRunning":true,"unloaded":[]})"}));
  EXPECT_EQ(
      invoke("tts_model_load", R"({"modelId":"nope"})"),
      (CommandReply{false, R"({"code":"model_not_found","message":"模型未注册或不存在：)"
                           R"(nope（未在 engines/registry/*.json 中登记）","detail":null})"}));
  const CommandReply loaded =
      invoke("tts_model_load", "{\"modelId\":\"" + std::string(kModel) + "\"}");
  EXPECT_EQ(loaded, (CommandReply{true, R"({"blocked":false,"ok":true,"reason":null,)"
                                        R"("suggestion":[]})"}));
  ASSERT_TRUE(invoke("tts_synthesize", supertonic()).ok);  // makes it resident on the server
  // An id the engine does not hold is listed in notFound while the call still reports success.
  EXPECT_EQ(invoke("tts_model_unload", R"({"modelId":"other"})"),
            (CommandReply{true, R"({"notFound":["other"],"success":true,"unloaded":[]})"}));
  EXPECT_EQ(invoke("tts_model_unload", "{\"modelId\":\"" + std::string(kModel) + "\"}"),
            (CommandReply{true, R"({"notFound":[],"success":true,"unloaded":["supertonic-q8"]})"}));
  ASSERT_TRUE(invoke("tts_model_load", "{\"modelId\":\"" + std::string(kModel) + "\"}").ok);
  EXPECT_EQ(invoke("tts_model_unload_all"),
            (CommandReply{true, R"({"unloaded":["supertonic-q8"]})"}));
  // After unload_all no model is recorded as loaded.
  EXPECT_FALSE(engine_snapshot(state.engine).loaded_model);
}

// Before any load the service is down without an error field, yet the upstream version is still
// reported as a string.
TEST_F(TtsTest, StatusUpAndDown) {
  json::Value down = parse(invoke("runtime_status").body);
  EXPECT_EQ(down["service"], "down");
  EXPECT_EQ(down["state"], "serviceDown");
  EXPECT_FALSE(down.contains("error"));
  EXPECT_TRUE(down["upstream"]["audioCppVersion"].is_string());

  ASSERT_TRUE(invoke("tts_model_load", "{\"modelId\":\"" + std::string(kModel) + "\"}").ok);
  json::Value up = parse(invoke("runtime_status").body);
  EXPECT_EQ(up["service"], "ready");
  EXPECT_EQ(up["state"], "modelReady");
  EXPECT_EQ(up["modelId"], kModel);
  EXPECT_EQ(
      up["loadedModels"],
      parse(R"([{"modelId":"supertonic-q8","family":"supertonic","quant":"q8","vramMb":0}])"));

  // No configured budget: the largest device of the back-end, less 1 GiB.
  behave(R"({"listDevices":{"stdout":"Available devices:\n  cuda:0  \"A\"  (8192 MiB)\n)"
         R"(  vulkan:0  \"B\"  (12288 MiB)\n"}})");
  EXPECT_EQ(parse(invoke("runtime_status").body)["memBudgetMb"], 11264);

  // Only the exact word "OK" counts as healthy; any other status word marks the service down with
  // that word in the error.
  const std::pair<std::string, std::string> health[] = {
      {"OK", "ready"}, {"Healthy", "down"}, {"starting", "down"}};
  for (const auto& [word, service] : health) {
    behave(R"({"health":{"status":")" + word + R"("}})");
    json::Value s = parse(invoke("runtime_status").body);
    EXPECT_EQ(s["service"], service) << word;
    EXPECT_EQ(s["modelId"], kModel);
    if (service == "down") {
      EXPECT_EQ(s["error"], "推理服务健康检查未通过（status=" + word + "）");
    }
  }
}

// A synthesis, a model load or an engine start reads the settings on its own; when they name
// another models folder than the one the last change of the setting made current (a settings
// read that a concurrent change overtook), the folder in use stays.
TEST_F(TtsTest, OnlyAChangeOfTheSettingChangesTheModelsFolderInUse) {
  // config_set makes "chosen" the current folder; the file is then rewritten directly with the old
  // folder, so a later settings read disagrees with the last change.
  const fs::path chosen = temp.path() / "chosen";
  ASSERT_TRUE(invoke("config_set", R"({"patch":{"modelsDir":")" + chosen.string() + R"("}})").ok);
  AppConfig before_the_change = load_app_config(state.config_path.path);
  before_the_change.modelsDir = paths.models.string();
  ASSERT_TRUE(save_app_config(state.config_path.path, before_the_change));

  const std::pair<std::string, std::string> commands[] = {
      {"tts_synthesize", supertonic()},
      {"tts_model_load", "{\"modelId\":\"" + std::string(kOtherModel) + "\"}"},
      {"engine_restart", "{}"},
  };
  // Each command reads the rewritten settings on its own, and models_dir_info must still report
  // the folder the last config_set chose.
  for (const auto& [command, args] : commands) {
    CommandReply reply = invoke(command, args);
    EXPECT_TRUE(reply.ok) << command << " " << reply.body;
    EXPECT_EQ(parse(invoke("models_dir_info").body)["dir"], chosen.string()) << command;
  }
}

TEST_F(TtsTest, VoicesMergeTheManifestAndTheServer) {
  // Without a running engine only the manifest's nine voices are returned.
  EXPECT_EQ(parse(invoke("tts_list_voices", R"({"modelId":"qwen3-tts-1_7b-customvoice-q8"})").body)
                .size(),
            9u);  // no server: the manifest's voices only
  ASSERT_TRUE(invoke("tts_model_load", "{\"modelId\":\"" + std::string(kModel) + "\"}").ok);
  json::Value voices =
      parse(invoke("tts_list_voices", R"({"modelId":"qwen3-tts-1_7b-customvoice-q8"})").body);
  ASSERT_TRUE(voices.is_array());
  std::vector<std::string> ids;
  for (const auto& v : voices) ids.push_back(v["id"].get<std::string>());
  // Once the engine runs, its voices are added to the manifest's: at least eleven in total,
  // manifest voices first, and "Vivian" appears once even if the server lists it too. "standin_en"
  // is an id only the server lists.
  ASSERT_GE(ids.size(), 11u);
  EXPECT_EQ(ids[0], "Vivian");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "Vivian"), 1);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "standin_en"), ids.end());
  // One voices query per call with the engine up; the earlier call without an engine made none.
  auto query = journal_lines("/v1/audio/voices");
  EXPECT_EQ(query.size(), 1u);
}

// Four requests refused during preparation: whitespace-only text, a padded " mp3 " format, a 16000
// Hz rate when the model's native rate is 24000, and streaming on a model without streaming.
TEST_F(TtsTest, PreparationRefusesBeforeAnyRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"tts_synthesize",
       R"({"request":{"family":"supertonic","modelId":"supertonic-q8","text":" \n ","language":"en",)"
       R"("voice":{"kind":"base"},"prosody":{"speed":1},"decode":{},)"
       R"("output":{"format":"wav","sampleRate":0},"runtime":{"backend":"cpu","device":0}}})"},
      {"tts_synthesize",
       R"({"request":{"family":"supertonic","modelId":"supertonic-q8","text":"hi","language":"en",)"
       R"("voice":{"kind":"base"},"prosody":{"speed":1},"decode":{},)"
       R"("output":{"format":" mp3 ","sampleRate":0},"runtime":{"backend":"cpu","device":0}}})"},
      {"tts_synthesize",
       R"({"request":{"family":"supertonic","modelId":"supertonic-q8","text":"hi","language":"en",)"
       R"("voice":{"kind":"base"},"prosody":{"speed":1},"decode":{},)"
       R"("output":{"format":"WAV","sampleRate":16000},"runtime":{"backend":"cpu","device":0}}})"},
      {"tts_synthesize_stream",
       R"({"request":{"family":"kokoro_tts","modelId":"kokoro_tts-q8","text":"hi","language":"en",)"
       R"("voice":{"kind":"base"},"prosody":{"speed":1},"decode":{},)"
       R"("output":{"format":"wav","sampleRate":0},"runtime":{"backend":"cpu","device":0}},)"
       R"("channel":{"__channel__":7}})"},
  };
  std::vector<std::string> messages;
  for (const auto& [command, args] : cases) {
    CommandReply reply = invoke(command, args);
    ASSERT_FALSE(reply.ok);
    messages.push_back(parse(reply.body)["message"].get<std::string>());
  }
  // The third message is about the sample rate rather than the format, so "WAV" in upper case
  // passed the format check.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "上游拒绝该请求：待合成文本为空",
                "当前引擎不支持该能力：当前版本只支持 WAV 输出（MP3 "
                "编码依赖尚未启用）。请在「输出」里把格式改回 WAV，或用 WAV 生成后再导出。",
                "当前引擎不支持该能力：采样率转换尚未启用：Supertonic 3 Q8_0 的原生采样率为 24000 "
                "Hz，请把输出采样率设为「保持原生」。",
                "当前引擎不支持该能力：Kokoro 82M v1.0 Q8_0 不支持流式合成（capabilities.streaming "
                "= false），请改用一次性生成。"}));
  // None of these refusals sent a speech request to the engine, and no event beyond model loading
  // was emitted.
  EXPECT_TRUE(journal_lines("/v1/audio/speech").empty());
  for (const auto& line : event_lines()) EXPECT_EQ(line, "tts://progress modelLoading");
}

TEST_F(TtsTest, AReferenceUnderANonAsciiPathReachesTheEngineAsATemporaryCopy) {
  const fs::path folder = temp.path() / "声音";
  fs::create_directories(folder);
  ASSERT_TRUE(
      platform::write_file(folder / "ref.wav", *wrap_pcm16_wav(std::string(48000, '\0'), 24000)));
  const std::string args =
      R"({"request":{"family":"qwen3_tts","modelId":"qwen3-tts-0_6b-base-q8","text":"hi",)"
      R"("language":"en","voice":{"kind":"reference","audioPath":")" +
      (folder / "ref.wav").string() +
      R"("},"prosody":{"speed":1},"decode":{},"output":{"format":"wav","sampleRate":0},)"
      R"("runtime":{"backend":"cpu","device":0}}})";
  CommandReply reply = invoke("tts_synthesize", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  json::Value sent = parse(journal_lines("/v1/audio/speech").at(0));
  const std::string ref = sent["voice_ref"].get<std::string>();
  // The engine receives a copy under the cache's ref-proxy folder with a 40-character file name.
  // The copy is gone after the call, while the history keeps the original path.
  EXPECT_EQ(fs::path(ref).parent_path(), paths.cache / "ref-proxy");
  EXPECT_EQ(fs::path(ref).filename().string().size(), 4u + 32u + 4u);
  EXPECT_FALSE(fs::exists(ref));
  EXPECT_EQ(history().at(0).params["voice"]["audioPath"], (folder / "ref.wav").string());
}

TEST_F(TtsTest, UnloadAfterGenerateReleasesTheModelBeforeTheSuccessEvent) {
  // Saved before the call, so the synthesis reads unloadAfterGenerate as true.
  AppConfig config;
  config.unloadAfterGenerate = true;
  ASSERT_TRUE(save_app_config(state.config_path.path, config));
  ASSERT_TRUE(invoke("tts_synthesize", supertonic()).ok);
  auto unloads = journal_lines("/v1/tasks/unload_models");
  // Exactly one unload request names the model, and success is still the last event, so the unload
  // finished before success was emitted.
  ASSERT_EQ(unloads.size(), 1u);
  EXPECT_EQ(parse(unloads[0]), parse(R"({"model_ids":["supertonic-q8"]})"));
  EXPECT_EQ(event_lines().back(), "tts://state success");
  EXPECT_FALSE(engine_snapshot(state.engine).loaded_model);
}

}  // namespace
}  // namespace vantrel
