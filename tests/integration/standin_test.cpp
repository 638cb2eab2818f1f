// Drives the stand-in engine (audiocpp_server.exe / audiocpp_cli.exe) as real processes over
// loopback HTTP.
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "library/base64.hpp"
#include "library/wav.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

// Passed to posix_spawn in run_cli, so the CLI inherits this process's environment.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous ceiling for anything the stand-in should do at once; reaching it is a failure.
constexpr auto kPatience = 60s;

constexpr const char* kKokoro = "kokoro_tts-q8";  // 24000 Hz
constexpr const char* kEcho = "echo_tts-q8";      // 48000 Hz

// A missing file yields an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a sibling `.tmp` file, then renames it over `p`. A rename within one directory replaces
// the file at once, so the running server never reads a half-written file.
void write_text(const fs::path& p, std::string_view text) {
  const fs::path tmp = p.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, p);
}

// Polls every 20 ms until `done` holds or kPatience passes. One last check after the deadline
// still counts a condition met during the final sleep.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

Json speech_body(std::string_view model, std::string_view text, std::string_view language) {
  return Json{{"model", model}, {"input", text}, {"language", language}};
}

// Requests raw PCM chunks delivered as server-sent events rather than a WAV body.
Json stream_body(std::string_view model, std::string_view text) {
  Json body = speech_body(model, text, "en");
  body["response_format"] = "pcm";
  body["stream_format"] = "sse";
  return body;
}

// A parsed server-sent event: the "event:" name (empty when none) and the data line.
struct SseEvent {
  std::string name;
  std::string data;
};

// An `event:` line names the next `data:` line, and the name is cleared after each data line, so
// unnamed events get an empty name. Blank separators and other lines are ignored, and every data
// line becomes its own event.
std::vector<SseEvent> parse_sse(std::string_view body) {
  std::vector<SseEvent> events;
  std::string name;
  std::istringstream in{std::string(body)};
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("event: ")) name = line.substr(7);
    if (line.starts_with("data: ")) {
      events.push_back({name, line.substr(6)});
      name.clear();
    }
  }
  return events;
}

std::vector<Json> deltas_of(const std::vector<SseEvent>& events) {
  std::vector<Json> out;
  for (const auto& e : events) {
    // Parsing with exceptions off turns non-JSON data such as `[DONE]` into a discarded value that
    // is not an object, so it is skipped.
    const Json data = Json::parse(e.data, nullptr, false);
    if (data.is_object() && data.value("type", "") == "speech.audio.delta") out.push_back(data);
  }
  return out;
}

bool has_done(const std::vector<SseEvent>& events) {
  for (const auto& e : events) {
    // Accepts any of the three end forms: a bare `[DONE]` data line, a named done event, or a JSON
    // body whose type is done.
    if (e.data == "[DONE]" || e.name == "speech.audio.done") return true;
    const Json data = Json::parse(e.data, nullptr, false);
    if (data.is_object() && data.value("type", "") == "speech.audio.done") return true;
  }
  return false;
}

// Views the bytes as unsigned for read_wav_header; an unreadable header gives nullopt.
std::optional<WavHeader> probe(std::string_view wav) {
  auto h =
      read_wav_header(std::span(reinterpret_cast<const unsigned char*>(wav.data()), wav.size()));
  return h ? std::optional(*h) : std::nullopt;
}

// Waits for `pid` to end within the patience; its exit code (or 128 + signal).
std::optional<int> wait_exit(pid_t pid) {
  std::optional<int> code;
  eventually([&] {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  });
  return code;
}

// One stand-in server in its own temporary engine folder, with a runtime configuration listing
// kokoro_tts-q8 and echo_tts-q8.
class StandinEngine {
 public:
  // Copies the server and CLI programs into engine/ and lists two models under
  // models/<family>/<id>. No model files are created there.
  StandinEngine() {
    fs::create_directories(engine_dir());
    fs::create_directories(tmp_.path() / "cache");
    fs::copy_file(VANTREL_STANDIN_SERVER_EXE, engine_dir() / "audiocpp_server.exe");
    fs::copy_file(VANTREL_STANDIN_CLI_EXE, engine_dir() / "audiocpp_cli.exe");
    Json models = Json::array();
    for (const auto& [id, family] : {std::pair{kKokoro, "kokoro_tts"}, {kEcho, "echo_tts"}}) {
      models.push_back(Json{{"id", id},
                            {"family", family},
                            {"path", (tmp_.path() / "models" / family / id).string()},
                            {"task", "tts"},
                            {"mode", "offline"}});
    }
    // Kept as JSON so tests can change it through config() before command_line writes it out.
    config_ = Json{{"host", "127.0.0.1"},
                   {"port", 0},
                   {"backend", "cpu"},
                   {"device", 0},
                   {"threads", 2},
                   {"lazy_load", true},
                   {"max_loaded_models", 1},
                   {"idle_unload_ms", 600000},
                   {"min_free_memory_mb", 1024},
                   {"busy_timeout_ms", 300000},
                   {"voice_dir", (tmp_.path() / "voices").string()},
                   {"models", models}};
  }

  // Kills and reaps a server still tracked, so no process outlives its temporary folder.
  ~StandinEngine() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  fs::path root() const { return tmp_.path(); }
  fs::path engine_dir() const { return tmp_.path() / "engine"; }
  fs::path log_path() const { return tmp_.path() / "server.log"; }
  Json& config() { return config_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Tests call this while the server runs and see the change on the next request. The atomic
  // write_text keeps the server from reading a partial file.
  void set_behaviour(const Json& b) {
    write_text(engine_dir() / "standin-behaviour.json", b.dump());
  }

  // The server's command line as the core builds it.
  std::vector<std::string> command_line() {
    // Each call writes the current config_ and picks a new port. Config edits must come before it,
    // and port_ becomes the port client() connects to.
    const fs::path config_path = tmp_.path() / "cache" / "server.runtime.json";
    write_text(config_path, config_.dump(2));
    port_ = free_loopback_port();
    return {(engine_dir() / "audiocpp_server.exe").string(),
            "--config",
            config_path.string(),
            "--no-ui",
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(port_),
            "--backend",
            "cpu",
            "--device",
            "0",
            "--threads",
            "2"};
  }

  bool start() {
    pid_ = spawn_logged(command_line(), log_path());
    return pid_ > 0;
  }

  // Spawns through a short-lived middle process, so the server's parent is gone at once; this
  // process (a subreaper) inherits it.
  bool start_orphaned() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto args = command_line();
    // The pipe carries the server's pid from the middle process back here.
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t middle = ::fork();
    if (middle == 0) {
      // Runs in the forked middle process, which becomes the server's parent.
      const pid_t server = spawn_logged(args, log_path());
      [[maybe_unused]] auto n = ::write(fds[1], &server, sizeof server);
      // Stays until the server has noted its parent and listens.
      eventually([&] { return read_text(log_path()).contains("listening on"); });
      ::_exit(0);
    }
    ::close(fds[1]);
    // Blocks until the middle process writes the pid. If it dies first, read returns 0 and pid_
    // stays -1, so start_orphaned returns false.
    [[maybe_unused]] auto n = ::read(fds[0], &pid_, sizeof pid_);
    ::close(fds[0]);
    ::waitpid(middle, nullptr, 0);
    return pid_ > 0;
  }

  // Polls /health until it answers 2xx; false when the process ended first.
  bool wait_healthy() {
    // Stops early when the process exits, recording its code and clearing pid_. The trailing `pid_
    // > 0` turns that case into false.
    return eventually([&] {
             if (int status = 0; ::waitpid(pid_, &status, WNOHANG) == pid_) {
               exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
               pid_ = -1;
               return true;
             }
             auto r = client().Get("/health");
             return r && r->status >= 200 && r->status < 300;
           }) &&
           pid_ > 0;
  }

  bool start_healthy() { return start() && wait_healthy(); }

  std::optional<int> wait_exit() {
    // Returns the code wait_healthy may already have reaped instead of waiting on a cleared pid.
    if (pid_ <= 0) return exit_code_;
    exit_code_ = vantrel::wait_exit(pid_);
    // Clearing pid_ after reaping keeps the destructor from signalling a pid that may have been
    // reused.
    if (exit_code_) pid_ = -1;
    return exit_code_;
  }

  httplib::Client client(std::chrono::seconds read_timeout = kPatience) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(read_timeout);
    c.set_connection_timeout(5s);
    // Paths go out exactly as given, so an already encoded query such as `%2F` reaches the server
    // unchanged; the journal test relies on this.
    c.set_url_encode(false);
    return c;
  }

  httplib::Result post(const std::string& path, const Json& body) const {
    return client().Post(path, body.dump(), "application/json");
  }

  std::string log() const { return read_text(log_path()); }

  std::vector<Json> journal() const {
    std::vector<Json> out;
    std::istringstream in(read_text(engine_dir() / "standin-journal.jsonl"));
    // One JSON object per line; a malformed line makes Json::parse throw.
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }

  // Posts a streamed speech request; the body received (possibly cut short) and whether the
  // transfer completed.
  std::pair<std::string, bool> stream(const Json& body,
                                      std::chrono::seconds read_timeout = kPatience) const {
    std::string received;
    auto c = client(read_timeout);
    httplib::Request req;
    req.method = "POST";
    req.path = "/v1/audio/speech";
    req.body = body.dump();
    req.set_header("Content-Type", "application/json");
    // Chunks are kept as they arrive, so a stream that breaks or stalls still returns what came
    // before.
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      received.append(data, n);
      return true;
    };
    auto r = c.send(req);
    // Complete only when a response with status 200 arrived. A read timeout or dropped connection
    // leaves `r` failed.
    return {received, r && r->status == 200};
  }

 private:
  TempDir tmp_;
  Json config_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  int port_ = 0;
};

class StandinServer : public ::testing::Test {
 protected:
  // Every StandinServer test starts from a server answering /health, and the log is shown on
  // failure.
  void SetUp() override { ASSERT_TRUE(engine_.start_healthy()) << engine_.log(); }
  StandinEngine engine_;
};

std::string pcm_of_stream(const std::vector<Json>& deltas) {
  std::string pcm;
  // An undecodable chunk adds a literal `?`, so the comparison with real PCM fails instead of
  // silently dropping bytes.
  for (const auto& d : deltas) pcm += decode_base64(d.value("pcm_base64", "")).value_or("?");
  return pcm;
}

TEST_F(StandinServer, AnswersHealthModelsAndVoices) {
  auto health = engine_.client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(Json::parse(health->body), (Json{{"status", "healthy"}, {"models_configured", 2}}));

  auto models = engine_.client().Get("/v1/models");
  ASSERT_TRUE(models);
  std::vector<std::string> ids;
  const Json listed = Json::parse(models->body);
  for (const auto& m : listed["data"]) ids.push_back(m["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{kKokoro, kEcho}));

  auto voices = engine_.client().Get(std::string("/v1/audio/voices?model=") + kKokoro);
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->status, 200);
  EXPECT_FALSE(Json::parse(voices->body)["data"].empty());
}

TEST_F(StandinServer, SpeaksA16BitMonoWavAtTheModelRate) {
  struct Case {
    const char* model;
    const char* text;
    const char* language;
    std::uint32_t rate;
  };
  for (const Case& c : {Case{kKokoro, "你好，世界。", "zh", 24000},
                        Case{kEcho, "Hello from the stand-in engine.", "en", 48000}}) {
    SCOPED_TRACE(c.model);
    auto r = engine_.post("/v1/audio/speech", speech_body(c.model, c.text, c.language));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto h = probe(r->body);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format_tag, 1);
    EXPECT_EQ(h->channels, 1);
    EXPECT_EQ(h->bits_per_sample, 16);
    EXPECT_EQ(h->sample_rate, c.rate);
    EXPECT_GT(h->sample_count, 0u);
    // A plain 44-byte WAV header followed by the data chunk, with nothing else in the body.
    EXPECT_EQ(h->data_bytes + 44, r->body.size());
  }
}

TEST_F(StandinServer, SseStreamReassemblesToTheOneShotPcm) {
  const std::string text = "The stand-in streams its speech in paced chunks.";
  auto wav = engine_.post("/v1/audio/speech", speech_body(kKokoro, text, "en"));
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->status, 200);

  const auto [body, complete] = engine_.stream(stream_body(kKokoro, text));
  ASSERT_TRUE(complete);
  const auto events = parse_sse(body);
  const auto deltas = deltas_of(events);
  ASSERT_GT(deltas.size(), 1u);
  for (const auto& d : deltas) EXPECT_EQ(d["sample_rate"], 24000);
  EXPECT_EQ(events.front().name, "speech.audio.delta");
  EXPECT_EQ(events.back().name, "speech.audio.done");
  // The streamed PCM joined together must equal the one-shot WAV body after its 44-byte header.
  EXPECT_EQ(pcm_of_stream(deltas), wav->body.substr(44));
}

TEST_F(StandinServer, UnloadAnswersWhatItReallyReleased) {
  const auto unload = [&](const char* id) {
    auto r = engine_.post("/v1/tasks/unload_models", Json{{"model_ids", {id}}});
    return r ? Json::parse(r->body) : Json();
  };
  const Json released{{"unloaded", {kKokoro}}, {"not_found", Json::array()}};
  const Json absent{{"unloaded", Json::array()}, {"not_found", {kKokoro}}};
  const auto speak = [&] {
    auto r = engine_.post("/v1/audio/speech", speech_body(kKokoro, "One.", "en"));
    ASSERT_TRUE(r && r->status == 200);
  };

  // With lazy loading, the model is resident only after it has spoken. Before that, and after one
  // unload, it is reported as not found.
  EXPECT_EQ(unload(kKokoro), absent);
  speak();
  EXPECT_EQ(unload(kKokoro), released);
  EXPECT_EQ(unload(kKokoro), absent);

  speak();
  auto all = engine_.client().Post("/v1/tasks/unload_all_models");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->status, 200);
  EXPECT_EQ(Json::parse(all->body), (Json{{"unloaded", {kKokoro}}}));
  EXPECT_EQ(unload(kKokoro), absent);

  // With sticky residency, unloads keep reporting the model as released, even right after
  // unload_all_models.
  engine_.set_behaviour(Json{{"stickyResidency", true}});
  speak();
  EXPECT_EQ(unload(kKokoro), released);
  ASSERT_TRUE(engine_.client().Post("/v1/tasks/unload_all_models"));
  EXPECT_EQ(unload(kKokoro), released);
}

TEST_F(StandinServer, RefusesBadRequestsWithErrorBodies) {
  const fs::path wav = engine_.root() / "ref.wav";
  const fs::path not_wav = engine_.root() / "ref.txt";
  {
    auto r = engine_.post("/v1/audio/speech", speech_body(kKokoro, "Reference.", "en"));
    ASSERT_TRUE(r);
    write_text(wav, r->body);
    write_text(not_wav, "plain text");
  }
  // Takes the body by value and returns a copy with one key replaced.
  const auto with = [](Json body, const char* key, Json value) {
    body[key] = std::move(value);
    return body;
  };
  const Json ok = speech_body(kKokoro, "Hello.", "en");
  struct Case {
    const char* name;
    std::string path;
    Json body;
    int status;
  };
  // `reference WAV` is the one case expected to succeed; it uses audio the server itself produced.
  const Case cases[] = {
      {"unknown model", "/v1/audio/speech", with(ok, "model", "nobody"), 404},
      {"missing reference", "/v1/audio/speech",
       with(ok, "voice_ref", (engine_.root() / "gone.wav").string()), 400},
      {"reference not a WAV", "/v1/audio/speech", with(ok, "voice_ref", not_wav.string()), 400},
      {"reference WAV", "/v1/audio/speech", with(ok, "voice_ref", wav.string()), 200},
      {"empty input", "/v1/audio/speech", with(ok, "input", "  "), 400},
      {"WAV on a stream", "/v1/audio/speech",
       with(with(ok, "stream_format", "sse"), "response_format", "wav"), 400},
      {"unload body", "/v1/tasks/unload_models", Json{{"ids", {kKokoro}}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = engine_.post(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // Every refusal must carry a non-empty `error.message`.
    if (c.status >= 400) {
      const Json error = Json::parse(r->body, nullptr, false);
      ASSERT_TRUE(error.contains("error")) << r->body;
      EXPECT_FALSE(error["error"].value("message", "").empty());
    }
  }
  auto voices = engine_.client().Get("/v1/audio/voices?model=nobody");
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->status, 404);
}

TEST_F(StandinServer, JournalsEveryRequest) {
  ASSERT_TRUE(engine_.client().Get("/v1/audio/voices?model=a+b%2Fc"));
  ASSERT_TRUE(engine_.post("/v1/tasks/unload_models", Json{{"model_ids", {kEcho}}}));
  ASSERT_TRUE(engine_.client().Delete("/nowhere"));

  const auto journal = engine_.journal();
  // Readiness polls come first, so the three requests made here are counted from the end.
  ASSERT_GE(journal.size(), 4u);  // the readiness polls come first
  const auto& voices = journal[journal.size() - 3];
  EXPECT_EQ(voices["method"], "GET");
  EXPECT_EQ(voices["path"], "/v1/audio/voices");
  EXPECT_EQ(voices["target"], "/v1/audio/voices?model=a+b%2Fc");
  // The query is stored decoded: `+` becomes a space and `%2F` a slash.
  EXPECT_EQ(voices["query"], (Json{{"model", "a b/c"}}));
  const auto& unload = journal[journal.size() - 2];
  EXPECT_EQ(unload["path"], "/v1/tasks/unload_models");
  EXPECT_EQ(unload["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(Json::parse(unload["body"].get<std::string>()), (Json{{"model_ids", {kEcho}}}));
  EXPECT_EQ(journal.back()["method"], "DELETE");
  EXPECT_EQ(journal.back()["path"], "/nowhere");
}

TEST_F(StandinServer, ConfiguredRepliesReplaceEndpoints) {
  struct Case {
    const char* key;
    Json reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"POST /v1/audio/speech",
       {{"status", 503}, {"body", {{"error", {{"message", "Insufficient Memory"}}}}}},
       503,
       R"({"error":{"message":"Insufficient Memory"}})"},
      {"POST /v1/tasks/unload_models", {{"status", 200}, {"body", "not json"}}, 200, "not json"},
      {"POST /v1/tasks/unload_all_models", {{"status", 204}}, 204, ""},
      {"GET /v1/models", {{"status", 500}}, 500, ""},
      {"GET /v1/audio/voices", {{"status", 200}, {"body", {"alpha"}}}, 200, R"(["alpha"])"},
      {"GET /health", {{"status", 200}, {"body", {{"status", "OK"}}}}, 200, R"({"status":"OK"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    engine_.set_behaviour(Json{{"replies", {{c.key, c.reply}}}});
    const std::string key = c.key;
    // Keys are "METHOD path"; the path is the part after the space.
    const std::string path = key.substr(key.find(' ') + 1);
    // GET requests carry a model query and POSTs a model_ids body, so each configured reply
    // replaces a request the endpoint would otherwise accept.
    auto r = key.starts_with("GET ") ? engine_.client().Get(path + "?model=" + kKokoro)
                                     : engine_.post(path, Json{{"model_ids", {kKokoro}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(StandinServer, HealthFollowsTheReadinessSettings) {
  struct Case {
    Json health;
    int status;
    Json body;
  };
  // A `loadingMs` of 600000 keeps the server loading for the whole test, while 1 has already
  // passed. A configured status string is echoed alongside models_configured.
  const Case cases[] = {
      {Json{{"neverReady", true}}, 503, Json{{"status", "loading"}}},
      {Json{{"loadingMs", 600000}}, 503, Json{{"status", "loading"}}},
      {Json{{"loadingMs", 1}}, 200, Json{{"status", "healthy"}, {"models_configured", 2}}},
      {Json{{"status", "ok"}}, 200, Json{{"status", "ok"}, {"models_configured", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.health.dump());
    engine_.set_behaviour(Json{{"health", c.health}});
    auto r = engine_.client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(Json::parse(r->body), c.body);
  }
}

TEST_F(StandinServer, StreamFaultsAsConfigured) {
  using Check = std::function<void(const std::vector<SseEvent>&, bool complete)>;
  struct Case {
    Json stream;
    Check check;
  };
  // Each stream setting is paired with a check of the events parsed from the body and of whether
  // the transfer completed.
  const Case cases[] = {
      {Json{{"omitSampleRate", true}},
       [](const std::vector<SseEvent>& events, bool complete) {
         EXPECT_TRUE(complete);
         for (const auto& d : deltas_of(events)) EXPECT_FALSE(d.contains("sample_rate"));
       }},
      {Json{{"rateChangeAtChunk", 1}, {"rateChangeTo", 16000}},
       [](const std::vector<SseEvent>& events, bool) {
         const auto d = deltas_of(events);
         ASSERT_GE(d.size(), 2u);
         EXPECT_EQ(d[0]["sample_rate"], 24000);
         EXPECT_EQ(d[1]["sample_rate"], 16000);
       }},
      {Json{{"breakAfterChunks", 2}},
       [](const std::vector<SseEvent>& events, bool complete) {
         // The connection is cut after two chunks, so the transfer is incomplete and no done
         // marker arrives.
         EXPECT_FALSE(complete);
         EXPECT_EQ(deltas_of(events).size(), 2u);
         EXPECT_FALSE(has_done(events));
       }},
      {Json{{"badBase64AtChunk", 1}},
       [](const std::vector<SseEvent>& events, bool) {
         const auto d = deltas_of(events);
         ASSERT_GE(d.size(), 2u);
         EXPECT_TRUE(decode_base64(d[0]["pcm_base64"].get<std::string>()));
         EXPECT_FALSE(decode_base64(d[1]["pcm_base64"].get<std::string>()));
       }},
      {Json{{"bothPcmKeys", true}},
       [](const std::vector<SseEvent>& events, bool) {
         for (const auto& d : deltas_of(events)) EXPECT_EQ(d["audio"], d["pcm_base64"]);
       }},
      {Json{{"pcmKey", "audio"}},
       [](const std::vector<SseEvent>& events, bool) {
         for (const auto& d : deltas_of(events)) {
           EXPECT_TRUE(d.contains("audio"));
           EXPECT_FALSE(d.contains("pcm_base64"));
         }
       }},
      {Json{{"noDone", true}},
       [](const std::vector<SseEvent>& events, bool complete) {
         // The transfer completes normally but without any done marker.
         EXPECT_TRUE(complete);
         EXPECT_FALSE(deltas_of(events).empty());
         EXPECT_FALSE(has_done(events));
       }},
      {Json{{"eventLines", false}, {"doneForm", "[DONE]"}},
       [](const std::vector<SseEvent>& events, bool) {
         // Without event lines every event is unnamed, and the stream ends with a bare `[DONE]`.
         for (const auto& e : events) EXPECT_EQ(e.name, "");
         EXPECT_FALSE(deltas_of(events).empty());
         EXPECT_EQ(events.back().data, "[DONE]");
       }},
      {Json{{"chunkDelayMs", 30}, {"chunkMs", 100}},
       [](const std::vector<SseEvent>& events, bool complete) {
         EXPECT_TRUE(complete);
         EXPECT_TRUE(has_done(events));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream.dump());
    engine_.set_behaviour(Json{{"stream", c.stream}});
    const auto [body, complete] = engine_.stream(stream_body(kKokoro, "A short streamed line."));
    c.check(parse_sse(body), complete);
  }
}

TEST_F(StandinServer, HangsWhereTold) {
  engine_.set_behaviour(Json{{"hang", {"GET /v1/models"}}, {"stream", {{"hangAfterChunks", 1}}}});
  // The 1 s read timeout turns the hung endpoint into a failed result instead of a 60 s wait.
  EXPECT_FALSE(engine_.client(1s).Get("/v1/models"));

  const auto [body, complete] = engine_.stream(stream_body(kKokoro, "Stalls after one."), 1s);
  EXPECT_FALSE(complete);
  EXPECT_EQ(deltas_of(parse_sse(body)).size(), 1u);

  // Health still answers, so the hangs affect only the named endpoint and the stream.
  auto health = engine_.client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST(StandinProcess, ExitsEarlyWithItsOutput) {
  struct Case {
    Json early_exit;
    bool listens;
  };
  // The first case exits before it ever listens; the second listens, then exits after 300 ms.
  for (const Case& c :
       {Case{{{"stdout", "ggml_cuda_init: no CUDA devices"}, {"exitCode", 3}}, false},
        Case{{{"stderr", "lost the device"}, {"exitCode", 4}, {"afterMs", 300}}, true}}) {
    SCOPED_TRACE(c.early_exit.dump());
    StandinEngine engine;
    engine.set_behaviour(Json{{"earlyExit", c.early_exit}});
    ASSERT_TRUE(engine.start());
    EXPECT_EQ(engine.wait_exit(), c.early_exit["exitCode"].get<int>());
    // The stdout text when given, otherwise the stderr text.
    const std::string line = c.early_exit.value("stdout", c.early_exit.value("stderr", ""));
    EXPECT_TRUE(engine.log().contains(line + "\n")) << engine.log();
    EXPECT_EQ(engine.log().contains("listening on"), c.listens) << engine.log();
  }
}

TEST(StandinProcess, RefusesABadCommandLineOrConfiguration) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil_config;
    std::function<void(std::vector<std::string>&)> spoil_args;
    int exit_code;
    const char* mentions;
  };
  const auto keep_config = [](Json&) {};
  const auto keep_args = [](std::vector<std::string>&) {};
  // Configuration faults exit with 1 and command-line faults with 2. `args[5]` is the value
  // following `--host` in command_line.
  const Case cases[] = {
      {"config without port", [](Json& c) { c.erase("port"); }, keep_args, 1, "`port`"},
      {"model without path", [](Json& c) { c["models"][0].erase("path"); }, keep_args, 1, "`path`"},
      {"unknown argument", keep_config, [](auto& args) { args.push_back("--gpu"); }, 2, "--gpu"},
      {"other host", keep_config, [](auto& args) { args[5] = "0.0.0.0"; }, 2, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinEngine engine;
    c.spoil_config(engine.config());
    // Built after spoil_config, so the spoiled configuration is what gets written.
    auto args = engine.command_line();
    c.spoil_args(args);
    const pid_t pid = spawn_logged(args, engine.log_path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), c.exit_code);
    EXPECT_TRUE(engine.log().contains(c.mentions)) << engine.log();
  }
}

TEST(StandinProcess, EndsWithItsParentUnlessToldToOutliveIt) {
  for (const bool outlive : {false, true}) {
    SCOPED_TRACE(outlive ? "outlives" : "ends");
    StandinEngine engine;
    // Without this setting the server must exit 0 once its parent is gone. With it, the server
    // logs that the parent is gone and keeps serving.
    if (outlive) engine.set_behaviour(Json{{"outliveParent", true}});
    ASSERT_TRUE(engine.start_orphaned());
    if (outlive) {
      EXPECT_TRUE(eventually([&] { return engine.log().contains("parent process gone"); }));
      EXPECT_TRUE(engine.wait_healthy()) << engine.log();
    } else {
      EXPECT_EQ(engine.wait_exit(), 0) << engine.log();
    }
  }
}

// Runs the stand-in CLI of `engine` with `arg`; exit code, stdout and stderr.
struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The CLI's stdout and stderr go to files truncated on each run. If posix_spawn fails, exit_code
// stays -1 and the files are read as they were.
CliRun run_cli(const StandinEngine& engine, const std::string& arg) {
  const fs::path out = engine.root() / "cli.out";
  const fs::path err = engine.root() / "cli.err";
  std::vector<std::string> argv_s{(engine.engine_dir() / "audiocpp_cli.exe").string(), arg};
  // argv must end with a null pointer, and the char pointers stay valid because argv_s lives until
  // the end of the function.
  std::vector<char*> argv{argv_s[0].data(), argv_s[1].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  CliRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    run.exit_code = wait_exit(pid).value_or(-1);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

TEST(StandinCli, ListsOneCpuDeviceOrWhatItIsTold) {
  StandinEngine engine;
  const CliRun plain = run_cli(engine, "--list-devices");
  EXPECT_EQ(plain.exit_code, 0);
  std::vector<std::string> device_lines;
  std::istringstream lines(plain.out);
  for (std::string line; std::getline(lines, line);) {
    // Device lines may be indented, so leading spaces are stripped before the prefix check.
    line.erase(0, line.find_first_not_of(' '));
    if (line.starts_with("cpu:") || line.starts_with("cuda:")) device_lines.push_back(line);
  }
  ASSERT_EQ(device_lines.size(), 1u) << plain.out;
  EXPECT_TRUE(device_lines[0].starts_with("cpu:0 ")) << device_lines[0];
  EXPECT_TRUE(device_lines[0].contains("\"Stand-in CPU\"")) << device_lines[0];
  EXPECT_TRUE(device_lines[0].ends_with(" MiB)")) << device_lines[0];

  const std::string listing = "cuda:0  \"Stand-in GPU\"  VRAM: 8192 MiB\n";
  // The configured output, error text and exit code replace the default device listing exactly.
  engine.set_behaviour(
      Json{{"listDevices", {{"stdout", listing}, {"stderr", "warning\n"}, {"exitCode", 1}}}});
  const CliRun told = run_cli(engine, "--list-devices");
  EXPECT_EQ(told.exit_code, 1);
  EXPECT_EQ(told.out, listing);
  EXPECT_EQ(told.err, "warning\n");

  // `--help` is not treated as a successful run and exits with 2.
  EXPECT_EQ(run_cli(engine, "--help").exit_code, 2);
}

}  // namespace
}  // namespace vantrel
