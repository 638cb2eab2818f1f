// runner_parent spawn|capture <pid file> <log> <program> [args...]: runs the program through the
// system process runner, spawned with its output appended to <log> (its id then written to
// <pid file>) or captured, and waits until it is killed. For the tests of what a kill -9 of the
// application leaves running.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/system_environment.hpp"

int main(int argc, char** argv) {
  using namespace vantrel;
  if (argc < 5) return 2;
  const std::string_view mode = argv[1];
  const std::filesystem::path pid_file = argv[2];
  const std::filesystem::path log = argv[3];
  const ProcessSpec spec{argv[4], std::vector<std::string>(argv + 5, argv + argc), std::nullopt};
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  ProcessRunner& runner = system.environment().processes;
  // The runner is driven from a thread that ends at once, as a command's worker would; the
  // child's handle is kept, as the engine state keeps the server's.
  std::unique_ptr<ChildProcess> kept;
  std::thread([&] {
    if (mode == "spawn") {
      auto child = runner.spawn(spec, log);
      if (!child) std::_Exit(3);
      kept = std::move(*child);
      std::ofstream(pid_file.string() + ".tmp") << kept->pid() << "\n";
      std::filesystem::rename(pid_file.string() + ".tmp", pid_file);
    } else {
      (void)runner.run_capture(spec, std::chrono::hours(1), 1024);
    }
  }).detach();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
