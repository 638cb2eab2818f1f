// Measures the application spine:
//  1. the round trip of config_get through the test bridge (POST /_ipc), median of many calls;
//  2. the time from starting the desktop program to the page's first command (config_get),
//     observed as the first opening of config/config.json (set-up, finding no file, only writes
//     it through a temporary file and a rename).
// The second measurement needs an X display (run under xvfb-run).
// Usage: spine_latency [round_trips] [starts]
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void bridge_round_trips(int rounds) {
  int out[2];
  if (::pipe(out) != 0) return;
  const fs::path root =
      fs::temp_directory_path() / ("vantrel-bench-bridge-" + std::to_string(::getpid()));
  const pid_t pid = spawn({VANTREL_BRIDGE_EXE, "--root", root.string()}, out[1]);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const auto port_at = line.find("127.0.0.1:") + 10;
  const int port = std::stoi(line.substr(port_at));
  const std::string token = line.substr(line.find("token=") + 6);

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"X-Bridge-Token", token}};
  const std::string body = R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})";
  std::vector<double> samples;
  for (int i = 0; i < rounds + 10; ++i) {
    const auto t0 = Clock::now();
    auto res = client.Post("/_ipc", headers, body, "application/json");
    const double ms = ms_since(t0);
    if (!res || res->status != 200) {
      std::fprintf(stderr, "round trip failed\n");
      break;
    }
    if (i >= 10) samples.push_back(ms);  // the first calls warm up the pool
  }
  stop(pid);
  fs::remove_all(root);
  std::printf("config_get through the bridge: median %.3f ms over %zu calls (min %.3f, max %.3f)\n",
              median(samples), samples.size(), *std::min_element(samples.begin(), samples.end()),
              *std::max_element(samples.begin(), samples.end()));
}

void start_to_first_command(int starts) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("start to first command: skipped (no DISPLAY; run under xvfb-run)\n");
    return;
  }
  std::vector<double> samples;
  for (int i = 0; i < starts; ++i) {
    // A copy of the program in its own folder, so that folder is its root.
    const fs::path root =
        fs::temp_directory_path() / ("vantrel-bench-window-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "config");
    fs::copy_file(VANTREL_APP_EXE, root / "vantrel_tts");

    const int fd = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd, (root / "config").c_str(), IN_OPEN);
    const auto t0 = Clock::now();
    const pid_t pid = spawn(
        {(root / "vantrel_tts").string(), "--test-only-outside-url", "http://127.0.0.1:9"}, -1);
    double ms = -1;
    char buf[4096];
    while (ms < 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        if (ev->len > 0 && std::string(ev->name) == "config.json") ms = ms_since(t0);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    ::close(fd);
    stop(pid);
    fs::remove_all(root);
    if (ms >= 0) samples.push_back(ms);
  }
  if (!samples.empty())
    std::printf("process start to the page's first command: median %.1f ms over %zu starts\n",
                median(samples), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const int starts = argc > 2 ? std::atoi(argv[2]) : 5;
  bridge_round_trips(rounds);
  start_to_first_command(starts);
  return 0;
}
