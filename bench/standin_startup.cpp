// Measures the stand-in engine: the time from spawning audiocpp_server.exe to its first 2xx
// /health, and the time from posting an SSE speech request for a 100-character text to the first
// audio chunk (the first request after start, and later ones).
// Usage: standin_startup [rounds]
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The 100-character text every speech request reads; the assertion keeps the "(100 chars)" label
// in the printed results true if the sentence is edited.
constexpr std::string_view kText =
    "The stand-in engine reads this sentence aloud so that we can time the very first chunk of "
    "its audio.";
static_assert(kText.size() == 100);

// Each round sends this many further requests to the same server after its first one, so
// later-request samples can reach four times the rounds, e.g. 40 for 10 rounds.
constexpr int kWarmRequests = 4;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The config file and the command-line host, port, device and threads go to vantrel::spawn_logged
// together with the log path; every round writes to the same log path.
pid_t spawn_server(const fs::path& exe, const fs::path& config, int port, const fs::path& log) {
  return vantrel::spawn_logged(
      {exe.string(), "--config", config.string(), "--no-ui", "--host", "127.0.0.1", "--port",
       std::to_string(port), "--device", "0", "--threads", "2"},
      log);
}

// Polls /health without pause until it answers 2xx; the elapsed milliseconds since `t0`.
std::optional<double> wait_healthy(int port, pid_t pid, Clock::time_point t0) {
  // Each attempt may spend up to one second connecting. The 15000 ms budget counts from `t0`,
  // taken before the spawn, so start-up time includes the spawn itself.
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(std::chrono::seconds(1));
  while (ms_since(t0) < 15000) {
    if (auto r = c.Get("/health"); r && r->status >= 200 && r->status < 300) return ms_since(t0);
    // A server that has already exited ends the wait at once with no sample, instead of polling
    // until the budget runs out.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    // The 200 µs sleep between attempts keeps the measurement's resolution well under a
    // millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

// Posts a streamed speech request; milliseconds until the first delta's data line has arrived.
std::optional<double> first_chunk_ms(int port) {
  httplib::Client c("127.0.0.1", port);
  // The same model id, text and format on every call, so first and later requests differ only in
  // their place after start-up.
  const Json body{{"model", "kokoro_tts-q8"},
                  {"input", kText},
                  {"language", "en"},
                  {"response_format", "pcm"},
                  {"stream_format", "sse"}};
  httplib::Request req;
  req.method = "POST";
  req.path = "/v1/audio/speech";
  req.body = body.dump();
  req.set_header("Content-Type", "application/json");
  std::string received;
  std::optional<double> first;
  const auto t0 = Clock::now();
  // The whole body so far is kept and searched on each piece, so an event name or blank line split
  // across pieces is still found. The timer stops only once a blank line follows the delta name,
  // which is when that SSE event is complete. Returning false aborts the transfer, so the rest of
  // the audio is never read.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    received.append(data, n);
    const auto at = received.find("speech.audio.delta");
    if (at != std::string::npos && received.find("\n\n", at) != std::string::npos) {
      first = ms_since(t0);
      return false;  // stop reading
    }
    return true;
  };
  // The send's own result is ignored: a failed request, or one that never sends a delta, leaves
  // `first` empty.
  c.send(req);
  return first;
}

// `print` sorts in place and takes the upper middle as median for even counts, e.g. n=4 reports
// the third smallest.
struct Stats {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  void print(const char* what) {
    if (values.empty()) {
      std::printf("%-44s no samples\n", what);
      return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-44s n=%2zu  min %7.2f ms  median %7.2f ms  max %7.2f ms\n", what, values.size(),
                values.front(), values[values.size() / 2], values.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Any count below one, including text that atoi reads as 0, becomes one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string tmpl = (fs::temp_directory_path() / "standin-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the writable template, which is why tmpl.data() is passed.
  const fs::path root = ::mkdtemp(tmpl.data());
  const fs::path engine = root / "engine";
  fs::create_directories(engine);
  const fs::path exe = engine / "audiocpp_server.exe";
  fs::copy_file(VANTREL_STANDIN_SERVER_EXE, exe);
  const fs::path config = root / "server.runtime.json";
  // One config file, written once, is shared by every round's server.
  std::ofstream(config) << Json{{"host", "127.0.0.1"},
                                {"port", 0},
                                {"backend", "cpu"},
                                {"device", 0},
                                {"threads", 2},
                                {"lazy_load", true},
                                {"max_loaded_models", 1},
                                {"idle_unload_ms", 600000},
                                {"min_free_memory_mb", 1024},
                                {"busy_timeout_ms", 300000},
                                {"voice_dir", (root / "voices").string()},
                                {"models",
                                 {{{"id", "kokoro_tts-q8"},
                                   {"family", "kokoro_tts"},
                                   {"path", (root / "models").string()},
                                   {"task", "tts"},
                                   {"mode", "offline"}}}}}
                               .dump(2);

  Stats startup;
  Stats cold_chunk;
  Stats warm_chunk;
  for (int i = 0; i < rounds; ++i) {
    // A fresh loopback port per round, taken just before the spawn.
    const int port = vantrel::free_loopback_port();
    const auto t0 = Clock::now();
    const pid_t pid = spawn_server(exe, config, port, root / "server.log");
    // A failed spawn ends the whole run with status 1, leaving the temporary folder in place.
    if (pid <= 0) {
      std::fprintf(stderr, "cannot start %s\n", exe.c_str());
      return 1;
    }
    // A round whose server never answers /health adds nothing to any of the three statistics, and
    // its chunks are not measured.
    if (auto ms = wait_healthy(port, pid, t0)) {
      startup.add(*ms);
      if (auto first = first_chunk_ms(port)) cold_chunk.add(*first);
      for (int k = 0; k < kWarmRequests; ++k) {
        if (auto first = first_chunk_ms(port)) warm_chunk.add(*first);
      }
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  startup.print("spawn -> first 2xx /health");
  cold_chunk.print("first audio chunk, first request (100 chars)");
  warm_chunk.print("first audio chunk, later requests");
  // The error_code overload keeps a failed removal from throwing at the end of an otherwise
  // finished run.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
