// Streamed chunks from the engine to a reader: per chunk, the time from the stand-in engine's
// send() of a delta event to
//   - its arrival at a plain SSE client reading the stand-in's stream directly,
//   - its channel message's arrival on a bridge's event stream (GET /_ipc/events) while
//     tts_synthesize_stream runs through POST /_ipc, for this build's bridge and, with
//     --baseline, another build's,
// alternating in one run; median, min-max and 99th percentile over every chunk of every round.
// The send times come from send_stamps.so, preloaded into the stand-in by a wrapper under the
// engine program's name; every time is read on the monotonic clock of this machine.
// Usage: chunk_latency [rounds] [--baseline OTHER-vantrel-tts-bridge]
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_run.hpp"
#include "bridge_process.hpp"
#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kModel = "supertonic-q8";
// 20 ms of audio per chunk, one every 10 ms: the text gives about 400 chunks.
constexpr std::string_view kBehaviour = R"({"stream":{"chunkMs":20,"chunkDelayMs":10}})";
constexpr std::string_view kRequest =
    R"({"family":"supertonic","modelId":"supertonic-q8","text":"The stand-in engine reads )"
    R"(this rather long paragraph aloud, one small piece at a time, so that every piece of )"
    R"(it can be timed on its way from the engine to the page.","language":"en",)"
    R"("voice":{"kind":"base"},"prosody":{"speed":1},"decode":{},)"
    R"("output":{"format":"wav","sampleRate":0},"runtime":{"backend":"cpu","device":0}})";

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The unsigned number after the first `key` in `line`; nothing when it is not there.
std::optional<std::int64_t> number_after(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::int64_t n = 0;
  std::size_t k = at + key.size();
  if (k >= line.size() || line[k] < '0' || line[k] > '9') return std::nullopt;
  for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k) n = n * 10 + (line[k] - '0');
  return n;
}

// A plain HTTP/1.1 client on a socket of its own: sends `request`, then hands every complete
// line of the answer to `on_line` with the time the read that completed it returned, until the
// server closes or `on_line` says to stop.
class LineReader {
 public:
  using OnLine = std::function<bool(std::string_view line, std::int64_t ns)>;

  static std::unique_ptr<LineReader> open(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<LineReader>(new LineReader(fd));
  }
  ~LineReader() { ::close(fd_); }

  void read(const OnLine& on_line) {
    std::string pending;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      const std::int64_t ns = now_ns();
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t from = 0;
      for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1)
        if (!on_line(std::string_view(pending).substr(from, end - from), ns)) return;
      pending.erase(0, from);
    }
  }
  // Ends a read running on another thread.
  void shut() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  explicit LineReader(int fd) : fd_(fd) {}
  int fd_;
};

std::string http_request(std::string_view method, std::string_view path, int port,
                         std::string_view extra_headers, std::string_view body) {
  std::string r = std::string(method) + " " + std::string(path) +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                  std::string(extra_headers);
  if (method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n";
  return r + "\r\n" + std::string(body);
}

// Send times the stand-in noted, per chunk index, since the last call.
class SendStamps {
 public:
  explicit SendStamps(fs::path file) : file_(std::move(file)) {}
  std::vector<std::int64_t> take() {
    std::ifstream in(file_);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<std::int64_t> by_seq;
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
      offset_ += line.size() + 1;
      std::size_t space = line.find(' ');
      const auto seq = static_cast<std::size_t>(std::stoll(line.substr(0, space)));
      if (by_seq.size() <= seq) by_seq.resize(seq + 1, -1);
      by_seq[seq] = std::stoll(line.substr(space + 1));
    }
    return by_seq;
  }

 private:
  fs::path file_;
  std::size_t offset_ = 0;
};

// Send -> arrival in milliseconds for every chunk stamped and seen.
void add_delays(const std::vector<std::int64_t>& sent,
                const std::map<std::int64_t, std::int64_t>& seen, std::vector<double>& out,
                std::size_t& missing) {
  for (std::size_t k = 0; k < sent.size(); ++k) {
    const auto it = seen.find(static_cast<std::int64_t>(k));
    if (sent[k] < 0 || it == seen.end()) {
      ++missing;
      continue;
    }
    out.push_back(static_cast<double>(it->second - sent[k]) / 1e6);
  }
}

// A root folder with an engine folder whose server program runs the stand-in with the stamps
// library preloaded, and the model's placeholder package.
bool prepare_root(const fs::path& root, const std::vector<vantrel::FamilyManifest>& manifests) {
  const fs::path engine = root / "engine";
  if (!vantrel::fakes::build_engine_folder(
          {engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, manifests))
    return false;
  std::string package;
  for (const auto& m : manifests)
    for (const auto& e : m.models)
      if (e.id == kModel) package = e.packageId;
  if (!vantrel::fakes::install_placeholder_packages(root / "models", {package}, manifests))
    return false;
  // The stand-in finds its folder through /proc/self/exe: the real program stays beside it.
  fs::rename(engine / "audiocpp_server.exe", engine / "audiocpp_server.real");
  {
    std::ofstream wrapper(engine / "audiocpp_server.exe");
    wrapper << "#!/bin/sh\nLD_PRELOAD='" << VANTREL_SEND_STAMPS_SO << "' VANTREL_SEND_STAMPS='"
            << (engine / "send-stamps.log").string() << "' exec '"
            << (engine / "audiocpp_server.real").string() << "' \"$@\"\n";
  }
  fs::permissions(engine / "audiocpp_server.exe",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(engine / "standin-behaviour.json") << kBehaviour;
  return true;
}

// One bridge with its own root and engine, and a reader on its event stream that notes when
// each channel message arrives.
class BridgeSide {
 public:
  BridgeSide(std::string name, const std::string& exe, const fs::path& root)
      : name_(std::move(name)), root_(root), stamps_(root / "engine" / "send-stamps.log") {
    bridge_ = vantrel::bench::start_bridge(exe, root.string());
    if (!bridge_) return;
    events_ = LineReader::open(bridge_->port,
                               http_request("GET", "/_ipc/events", bridge_->port,
                                            "X-Bridge-Token: " + bridge_->token + "\r\n", ""));
    if (!events_) return;
    auto greeted = std::make_shared<std::promise<void>>();
    auto ready = greeted->get_future();
    reader_ = std::thread([this, greeted] {
      bool first = true;
      events_->read([&](std::string_view line, std::int64_t ns) {
        if (first && line.starts_with(": ok")) {
          first = false;
          greeted->set_value();
        }
        if (!line.starts_with(R"(data: {"t":"channel",)")) return true;
        const auto channel = number_after(line, R"("channel":)");
        const auto index = number_after(line, R"("index":)");
        if (!channel || !index) return true;
        std::lock_guard lock(mutex_);
        arrivals_[*channel].emplace(*index, ns);
        return true;
      });
      if (first) greeted->set_value();
    });
    ready_ = ready.wait_for(10s) == std::future_status::ready;
  }

  ~BridgeSide() {
    if (bridge_) {
      ::kill(bridge_->pid, SIGTERM);
      int status = 0;
      ::waitpid(bridge_->pid, &status, 0);
    }
    if (events_) events_->shut();
    if (reader_.joinable()) reader_.join();
  }

  bool ready() const { return bridge_ && events_ && ready_; }
  const std::string& name() const { return name_; }

  // POSTs one envelope to /_ipc; the reply's value, or nothing when it failed.
  std::optional<nlohmann::json> invoke(std::string_view command, const std::string& args) {
    httplib::Client client("127.0.0.1", bridge_->port);
    client.set_read_timeout(120s);
    const std::string body = R"({"t":"invoke","id":)" + std::to_string(++next_id_) + R"(,"cmd":")" +
                             std::string(command) + R"(","args":)" + args + "}";
    auto res = client.Post("/_ipc", {{"X-Bridge-Token", bridge_->token}}, body, "application/json");
    if (!res || res->status != 200) return std::nullopt;
    auto reply = nlohmann::json::parse(res->body, nullptr, false);
    if (reply.is_discarded() || reply.value("ok", false) != true) {
      std::fprintf(stderr, "%s: %s failed: %s\n", name_.c_str(), std::string(command).c_str(),
                   res->body.c_str());
      return std::nullopt;
    }
    return reply["value"];
  }

  // One stream through the bridge; false when it failed.
  bool stream(std::vector<double>& delays, std::size_t& missing) {
    const std::int64_t channel = ++next_channel_;
    const auto reply = invoke("tts_synthesize_stream", R"({"request":)" + std::string(kRequest) +
                                                           R"(,"channel":{"__channel__":)" +
                                                           std::to_string(channel) + "}}");
    if (!reply) return false;
    const auto sent = stamps_.take();
    // The reply may overtake the last channel messages on their own connection.
    std::map<std::int64_t, std::int64_t> seen;
    for (auto until = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
      std::lock_guard lock(mutex_);
      if (arrivals_[channel].size() >= sent.size()) break;
    }
    {
      std::lock_guard lock(mutex_);
      seen = std::move(arrivals_[channel]);
      arrivals_.erase(channel);
    }
    add_delays(sent, seen, delays, missing);
    return true;
  }

  fs::path engine_folder() const { return root_ / "engine"; }
  SendStamps& stamps() { return stamps_; }

 private:
  std::string name_;
  fs::path root_;
  SendStamps stamps_;
  std::optional<vantrel::bench::StartedBridge> bridge_;
  std::unique_ptr<LineReader> events_;
  std::thread reader_;
  bool ready_ = false;
  std::mutex mutex_;
  std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> arrivals_;
  int next_id_ = 0;
  std::int64_t next_channel_ = 0;
};

// The speech request body the engine last received, as the bridge built it.
std::string last_speech_body(const fs::path& engine) {
  std::ifstream in(engine / "standin-journal.jsonl");
  std::string body;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("path", "") == "/v1/audio/speech")
      body = j["body"].get<std::string>();
  }
  return body;
}

// One stream read straight from the engine; false when it failed.
bool plain_stream(int port, const std::string& body, SendStamps& stamps,
                  std::vector<double>& delays, std::size_t& missing) {
  auto reader = LineReader::open(port, http_request("POST", "/v1/audio/speech", port, "", body));
  if (!reader) return false;
  std::map<std::int64_t, std::int64_t> seen;
  bool done = false;
  reader->read([&](std::string_view line, std::int64_t ns) {
    if (!line.starts_with("data: ")) return true;
    if (line.find(R"("type":"speech.audio.done")") != std::string_view::npos) {
      done = true;
      return false;
    }
    if (auto seq = number_after(line, R"("seq":)")) seen.emplace(*seq, ns);
    return true;
  });
  if (!done) return false;
  add_delays(stamps.take(), seen, delays, missing);
  return true;
}

void print(std::string_view what, std::vector<double> ms, std::size_t missing) {
  const auto s = bench::summarize(ms);
  std::sort(ms.begin(), ms.end());
  const double p99 = ms.empty() ? 0 : ms[ms.size() * 99 / 100];
  std::printf("%-32s median %.3f ms (min %.3f, max %.3f; 99th percentile %.3f) over %zu chunks",
              std::string(what).c_str(), s.median, s.min, s.max, p99, ms.size());
  if (missing > 0) std::printf(", %zu not seen", missing);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Options options = bench::options(argc, argv, 5);
  auto manifests = vantrel::fakes::shipped_manifests();
  if (!manifests) return 1;
  vantrel::TempDir temp;

  std::vector<std::unique_ptr<BridgeSide>> sides;
  auto add_side = [&](std::string name, const std::string& folder, const std::string& exe) {
    const fs::path root = temp.path() / folder;
    if (!prepare_root(root, *manifests)) return false;
    sides.push_back(std::make_unique<BridgeSide>(std::move(name), exe, root));
    return sides.back()->ready();
  };
  if (!add_side("this bridge", "this", VANTREL_BRIDGE_EXE) ||
      (!options.baseline.empty() && !add_side("baseline bridge", "baseline", options.baseline))) {
    std::fprintf(stderr, "a bridge did not start\n");
    return 1;
  }

  // A first stream on each bridge starts its engine and loads the model.
  std::vector<std::vector<double>> delays(sides.size() + 1);
  std::vector<std::size_t> missing(sides.size() + 1);
  for (auto& side : sides) {
    std::vector<double> ignored;
    std::size_t none = 0;
    if (!side->stream(ignored, none)) return 1;
  }
  // The plain client reads the engine of this build's bridge.
  const auto info = sides[0]->invoke("engine_runtime_info", "{}");
  if (!info || !(*info)["port"].is_number()) return 1;
  const int engine_port = (*info)["port"].get<int>();
  const std::string body = last_speech_body(sides[0]->engine_folder());

  const std::size_t plain = sides.size();
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t k = 0; k <= sides.size(); ++k) {
      const std::size_t who = (k + static_cast<std::size_t>(round)) % (sides.size() + 1);
      const bool ok = who == plain ? plain_stream(engine_port, body, sides[0]->stamps(),
                                                  delays[who], missing[who])
                                   : sides[who]->stream(delays[who], missing[who]);
      if (!ok) {
        std::fprintf(stderr, "round %d: a stream failed\n", round + 1);
        return 1;
      }
    }
  }

  std::printf("engine send -> arrival, %d rounds, alternating:\n", options.rounds);
  print("plain SSE client", delays[plain], missing[plain]);
  for (std::size_t k = 0; k < sides.size(); ++k)
    print(sides[k]->name() + " channel message", delays[k], missing[k]);
  return 0;
}
