// Model eviction against the stand-in engine, over loopback HTTP with the libcurl client.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/system_environment.hpp"
#include "engine/eviction.hpp"
#include "engine/server_client.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Upper bound for each wait in eventually.
constexpr auto kPatience = 60s;
constexpr const char* kKokoro = "kokoro_tts-q8";
constexpr const char* kEcho = "echo_tts-q8";

// A missing file yields an empty string, because the failed stream gives an empty iterator range.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& p, std::string_view text) {
  // Writes a sibling .tmp file and renames it over the target, so the file is replaced in one
  // step.
  const fs::path tmp = p.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, p);
}

// The stand-in server in a temporary engine folder, with kokoro_tts-q8 and echo_tts-q8.
class Standin {
 public:
  // Copies the server and its behaviour file into a temporary engine folder. It writes a config
  // listing both models under models/family/id, with lazy loading and at most two models resident.
  // It then spawns the server on a free loopback port, logging to server.log.
  explicit Standin(const Json& behaviour) {
    const fs::path engine = tmp_.path() / "engine";
    fs::create_directories(engine);
    fs::copy_file(VANTREL_STANDIN_SERVER_EXE, engine / "audiocpp_server.exe");
    write_text(engine / "standin-behaviour.json", behaviour.dump());
    Json models = Json::array();
    for (const auto& [id, family] : {std::pair{kKokoro, "kokoro_tts"}, {kEcho, "echo_tts"}})
      models.push_back(Json{{"id", id},
                            {"family", family},
                            {"path", (tmp_.path() / "models" / family / id).string()},
                            {"task", "tts"},
                            {"mode", "offline"}});
    const Json config{{"host", "127.0.0.1"},
                      {"port", 0},
                      {"backend", "cpu"},
                      {"device", 0},
                      {"threads", 2},
                      {"lazy_load", true},
                      {"max_loaded_models", 2},
                      {"idle_unload_ms", 600000},
                      {"min_free_memory_mb", 1024},
                      {"busy_timeout_ms", 300000},
                      {"voice_dir", (tmp_.path() / "voices").string()},
                      {"models", models}};
    const fs::path config_path = tmp_.path() / "server.runtime.json";
    write_text(config_path, config.dump(2));
    port_ = static_cast<std::uint16_t>(free_loopback_port());
    pid_ =
        spawn_logged({(engine / "audiocpp_server.exe").string(), "--config", config_path.string(),
                      "--no-ui", "--host", "127.0.0.1", "--port", std::to_string(port_)},
                     tmp_.path() / "server.log");
  }
  // SIGKILL followed by waitpid also reaps the child. Both are skipped when spawning gave no
  // positive pid.
  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::uint16_t port() const { return port_; }
  std::string log() const { return read_text(tmp_.path() / "server.log"); }

  // The paths of the unload requests, in order, each with its Content-Length header.
  std::vector<std::string> unload_requests() const {
    std::vector<std::string> out;
    // The server journals each request as one JSON line. Only paths under /v1/tasks/ are kept, and
    // a request without Content-Length shows as length=none.
    std::istringstream in(read_text(tmp_.path() / "engine" / "standin-journal.jsonl"));
    for (std::string line; std::getline(in, line);) {
      const Json entry = Json::parse(line);
      const std::string path = entry["path"];
      if (!path.starts_with("/v1/tasks/")) continue;
      out.push_back(path + " length=" + entry["headers"].value("Content-Length", "none"));
    }
    return out;
  }

 private:
  TempDir tmp_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Polls every 20 ms until done holds or kPatience passes. A final check means a condition met
// right at the deadline still counts.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Whether the server lists `id` as loaded.
std::optional<bool> is_loaded(const ServerClient& client, std::string_view id) {
  // A transport failure or a non-200 reply is recorded as a test failure and yields nullopt. An id
  // missing from data also yields nullopt, and a model without a loaded field counts as not
  // loaded.
  auto reply =
      send_server_request(client, server_request(client, "GET", client.base_url + "/v1/models"));
  if (!reply || reply->status != 200) {
    ADD_FAILURE() << (reply ? reply->body : reply.error().debug());
    return std::nullopt;
  }
  const Json listed = Json::parse(reply->body);
  for (const Json& m : listed["data"])
    if (m.value("id", "") == id) return m.value("loaded", false);
  return std::nullopt;
}

// A client of the started stand-in once it is healthy and has kokoro_tts-q8 resident.
std::optional<ServerClient> ready_with_kokoro(const Standin& standin, Environment& env) {
  auto client = build_server_client(env, standin.port());
  // Waits for health first. A speech request for kokoro then makes the lazily loading server load
  // it, and kokoro must afterwards list as loaded.
  if (!client || !eventually([&] { return check_server_health(*client).has_value(); })) {
    ADD_FAILURE() << "not healthy: " << standin.log();
    return std::nullopt;
  }
  HttpRequest speech = server_request(*client, "POST", client->base_url + "/v1/audio/speech");
  speech.headers.push_back({"Content-Type", "application/json"});
  speech.body = Json{{"model", kKokoro}, {"input", "hello"}, {"language", "en"}}.dump();
  auto spoken = send_server_request(*client, speech);
  if (!spoken || spoken->status != 200 || is_loaded(*client, kKokoro) != true) {
    ADD_FAILURE() << "no resident model: " << standin.log();
    return std::nullopt;
  }
  return *client;
}

struct Case {
  std::string name;
  Json behaviour;
  std::vector<std::string> requests;
  bool evicted;
};

TEST(EngineEviction, AgainstTheStandin) {
  const std::string unload = "/v1/tasks/unload_models length=";
  const std::string all = "/v1/tasks/unload_all_models length=0";
  // Each case pairs a server behaviour with the unload requests it should journal, and each
  // targeted unload carries a 31-byte body. When residency is sticky, two targeted unloads are
  // followed by a bodiless unload_all_models and one more targeted unload. Eviction then fails.
  const std::vector<Case> cases = {
      {"releases at once", Json::object(), {unload + "31", unload + "31"}, true},
      {"releases late", Json{{"unloadLag", true}}, {unload + "31", unload + "31"}, true},
      {"never releases",
       Json{{"stickyResidency", true}},
       {unload + "31", unload + "31", all, unload + "31"},
       false},
  };
  SystemEnvironment system(OutsideAddresses::all_at(kClosedLoopback));
  Environment& env = system.environment();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps the journals and residency from carrying over between cases.
    Standin standin(c.behaviour);
    auto client = ready_with_kokoro(standin, env);
    ASSERT_TRUE(client);
    // Evicts kokoro to make room for echo. On success the outcome names the evicted id; on failure
    // the error is EngineStart.
    auto outcome = evict_previous_model(*client, env.clock, kEcho, std::string(kKokoro));
    EXPECT_EQ(standin.unload_requests(), c.requests);
    EXPECT_EQ(is_loaded(*client, kKokoro), !c.evicted);
    if (c.evicted) {
      ASSERT_TRUE(outcome) << outcome.error().debug();
      EXPECT_EQ(outcome->evicted, kKokoro);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), ErrorKind::EngineStart);
      EXPECT_TRUE(outcome.error().payload().starts_with("模型 kokoro_tts-q8 卸载后仍显示为常驻"));
    }
  }
}

// With unloadLag, the first unload of both ids lists kokoro first and echo second, yet kokoro is
// still loaded afterwards. Only the second call, which puts both ids in the second list, actually
// releases kokoro.
TEST(EngineEviction, LaggingUnloadReleasesOnTheNextUnload) {
  SystemEnvironment system(OutsideAddresses::all_at(kClosedLoopback));
  Standin standin(Json{{"unloadLag", true}});
  auto client = ready_with_kokoro(standin, system.environment());
  ASSERT_TRUE(client);
  const std::vector<std::string> ids{kKokoro, kEcho};
  EXPECT_EQ(unload_models(*client, ids), (UnloadResponse{{kKokoro}, {kEcho}}));
  EXPECT_EQ(is_loaded(*client, kKokoro), true);
  EXPECT_EQ(unload_models(*client, ids), (UnloadResponse{{}, ids}));
  EXPECT_EQ(is_loaded(*client, kKokoro), false);
}

}  // namespace
}  // namespace vantrel
