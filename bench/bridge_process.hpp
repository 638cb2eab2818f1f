#pragma once

// Starts a test bridge for a benchmark and reads the address it prints.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vantrel::bench {

struct StartedBridge {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Runs `exe --root <root>` with standard error on /dev/null; nothing when it prints no address.
inline std::optional<StartedBridge> start_bridge(const std::string& exe, const std::string& root) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  std::vector<std::string> argv_s{exe, "--root", root};
  std::vector<char*> args;
  for (auto& a : argv_s) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  StartedBridge bridge;
  posix_spawn(&bridge.pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (bridge.pid <= 0 || line.find("token=") == std::string::npos) return std::nullopt;
  bridge.port = std::stoi(line.substr(line.find("127.0.0.1:") + 10));
  bridge.token = line.substr(line.find("token=") + 6);
  return bridge;
}

}  // namespace vantrel::bench
