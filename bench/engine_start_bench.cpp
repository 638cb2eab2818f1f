// Measures the engine service against the stand-in engine, in one run:
//   - the stand-in's own time from spawn to its first 2xx /health (polled without pause),
//   - engine_start from call to reply (spawn, runtime configuration, health polling every
//     300 ms, model count, version record), and the overhead of the one over the other,
//   - engine_stop from call to the server's process group gone.
// With --wrapped the engine program is a shell script that runs the stand-in as its child (no
// exec), as a wrapper that sets up the server's environment would.
// Usage: engine_start_bench [rounds] [--wrapped]
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/app_state.hpp"
#include "core/app_paths.hpp"
#include "core/system_environment.hpp"
#include "engine/engine_service.hpp"
#include "support/child_process.hpp"
#include "support/engine_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct NoEvents final : vantrel::EventEmitter {
  void emit(std::string_view, std::string) override {}
};

struct Stats {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const {
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  void print(const char* what) const {
    if (values.empty()) {
      std::printf("%-40s no samples\n", what);
      return;
    }
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-40s n=%2zu  min %7.2f ms  median %7.2f ms  max %7.2f ms\n", what, sorted.size(),
                sorted.front(), median(), sorted.back());
  }
};

// The stand-in started by hand: spawn to first 2xx /health, polled without pause.
std::optional<double> standin_spawn_to_healthy(const fs::path& engine, const fs::path& root) {
  const int port = vantrel::free_loopback_port();
  const auto t0 = Clock::now();
  const pid_t pid = vantrel::spawn_logged(
      {(engine / "audiocpp_server.exe").string(), "--config",
       (root / "cache" / "server.runtime.json").string(), "--no-ui", "--host", "127.0.0.1",
       "--port", std::to_string(port), "--device", "0", "--threads", "2"},
      root / "standin.log");
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(1));
  std::optional<double> ms;
  while (ms_since(t0) < 15000) {
    if (auto r = client.Get("/health"); r && r->status / 100 == 2) {
      ms = ms_since(t0);
      break;
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return ms;
}

// Whether a live process (zombies aside) belongs to process group `group`.
bool group_alive(pid_t group) {
  return !vantrel::group_members(group).empty();
}

// The engine program becomes a shell script running the stand-in as its child.
bool wrap_engine_program(const fs::path& engine) {
  const fs::path exe = engine / "audiocpp_server.exe";
  std::error_code ec;
  fs::rename(exe, engine / "audiocpp_server.exe.real", ec);
  if (ec) return false;
  std::ofstream(exe) << "#!/bin/sh\n\"$0.real\" \"$@\"\nexit $?\n";
  fs::permissions(exe, fs::perms::owner_all, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  bool wrapped = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--wrapped")
      wrapped = true;
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  std::string tmpl = (fs::temp_directory_path() / "engine-start-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  const vantrel::AppPaths paths = vantrel::app_paths_for_root(root);
  auto manifests = vantrel::fakes::shipped_manifests();
  if (!manifests ||
      !vantrel::fakes::build_engine_folder(
          {paths.engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, *manifests)) {
    std::fprintf(stderr, "cannot build the engine folder\n");
    return 1;
  }
  if (wrapped && !wrap_engine_program(paths.engine)) {
    std::fprintf(stderr, "cannot wrap the engine program\n");
    return 1;
  }

  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(vantrel::kClosedLoopback));
  NoEvents events;
  vantrel::AppState state(paths, system.environment(), events);

  Stats standin, start, overhead, stop;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    auto started = vantrel::engine_start(state.engine_context());
    const double start_ms = ms_since(t0);
    if (!started) {
      std::fprintf(stderr, "engine_start failed: %s\n", started.error().message().c_str());
      return 1;
    }
    start.add(start_ms);
    const auto t1 = Clock::now();
    auto stopped = vantrel::engine_stop(state.engine, state.env, state.events);
    const auto group = static_cast<pid_t>(*started->pid);
    while (group_alive(group) && ms_since(t1) < 5000) std::this_thread::yield();
    const double stop_ms = ms_since(t1);
    if (!stopped || group_alive(group)) {
      std::fprintf(stderr, "engine_stop left a process of the server's group running\n");
      return 1;
    }
    stop.add(stop_ms);
    // The runtime configuration written by engine_start serves the hand-made start too.
    if (auto ms = standin_spawn_to_healthy(paths.engine, root)) {
      standin.add(*ms);
      overhead.add(start_ms - *ms);
    }
  }
  standin.print("stand-in: spawn -> first 2xx /health");
  start.print("engine_start: call -> reply");
  overhead.print("engine_start overhead over the stand-in");
  stop.print("engine_stop: call -> process group gone");
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
