#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_paths.hpp"
#include "core/cancel_flag.hpp"
#include "core/config_state.hpp"
#include "core/engine_state.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/fifo_mutex.hpp"
#include "platform/file_lock.hpp"

namespace vantrel {

// File path inside a hub repository -> size in bytes.
using RemoteSizeMap = std::map<std::string, std::uint64_t>;

// Remote package sizes cached per model hub for the run; `mutex` guards both slots.
struct RemoteSizeCache {
  std::mutex mutex;
  std::optional<RemoteSizeMap> hf;
  std::optional<RemoteSizeMap> modelscope;
};

struct VoicesDir {
  std::filesystem::path path;
};

struct HistoryDir {
  std::filesystem::path path;
};

// Running syntheses: task id -> cancel flag.
struct TaskRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<CancelFlag>> tasks;
};

// The managed states registered by set-up, in registration order, with the outside world
// (environment and event emitter, owned by the program's entry point). Command handlers borrow
// them for the whole run.
struct AppState {
  AppPaths paths;
  FifoMutex engine_mutex;  // guards `engine`; taken in arrival order
  EngineRuntime engine;
  ConfigPath config_path;
  ModelsDirState models_dir;
  RemoteSizeCache remote_sizes;
  VoicesDir voices_dir;
  HistoryDir history_dir;
  TaskRegistry tasks;
  Environment& env;
  EventEmitter& events;
  // The lock on the root folder taken by set-up; empty when the state was built without set-up.
  platform::FileLock root_lock;

  AppState(const AppPaths& p, Environment& environment, EventEmitter& emitter)
      : paths(p),
        engine{p},
        config_path{p.config / "config.json"},
        models_dir(p.root),
        voices_dir{p.voices},
        history_dir{p.history},
        env(environment),
        events(emitter) {}
};

}  // namespace vantrel
