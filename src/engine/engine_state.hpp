#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_paths.hpp"
#include "core/config_state.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/lock_guarded.hpp"

namespace vantrel {

// The installed engine's version record (engine/version.json).
struct UpstreamInfo {
  std::string audio_cpp_version;
  std::vector<std::string> backend;
  std::optional<std::string> build_date;
  std::optional<std::string> model_set;
  std::optional<std::string> git_sha;
  std::optional<std::string> source_dir;
  std::optional<std::string> synced_at;

  friend bool operator==(const UpstreamInfo&, const UpstreamInfo&) = default;
};

// The local inference engine for the whole run: its folders, the installed build and the state
// of the server process. Reached only through the engine's lock.
struct EngineRuntime {
  const AppPaths paths;
  const std::filesystem::path server_exe;  // <engine>/audiocpp_server.exe
  std::optional<UpstreamInfo> upstream;
  std::unique_ptr<ChildProcess> child;
  std::optional<std::uint16_t> port;  // of the server started by this run, while taken to be up
  bool ready = false;
  std::optional<std::int32_t> last_exit_code;
  std::optional<std::filesystem::path> log_path;
  std::optional<std::filesystem::path> runtime_config_path;
  std::optional<std::string> command_line;  // the launch command as shown to the user
  std::optional<std::string> loaded_model;  // id of the model last loaded on the server

  explicit EngineRuntime(const AppPaths& p)
      : paths(p), server_exe(p.engine / "audiocpp_server.exe") {}
};

// The engine of the run. It owns the lock of its runtime, taken in arrival order: the engine's
// own code holds it through EngineLock ("engine/engine_lock_internal.hpp"), the other layers go
// through the operations of "engine/engine_operations.hpp".
class Engine {
 public:
  using Guard = LockGuarded<EngineRuntime>::Guard;

  explicit Engine(const AppPaths& p) : paths_(p), runtime_(p) {}

  // The application folders; fixed for the run, so read without the lock.
  const AppPaths& paths() const { return paths_; }

 private:
  friend struct EngineLock;

  const AppPaths paths_;
  LockGuarded<EngineRuntime> runtime_;
};

// What an engine start borrows beside the engine: the outside world and the settings file.
struct EngineContext {
  Engine& engine;
  Environment& env;
  EventEmitter& events;
  const ConfigPath& config_path;
};

}  // namespace vantrel
