#pragma once

// The composition of the application's states: every state the command handlers borrow, each
// owned by its layer's type.

#include <filesystem>

#include "core/app_paths.hpp"
#include "core/config_state.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "engine/engine_state.hpp"
#include "models/remote_sizes.hpp"
#include "platform/file_lock.hpp"
#include "tts/synthesis.hpp"
#include "tts/tasks.hpp"

namespace vantrel {

struct VoicesDir {
  std::filesystem::path path;
};

struct HistoryDir {
  std::filesystem::path path;
};

// The managed states registered by set-up, in registration order, with the outside world
// (environment and event emitter, owned by the program's start-up wiring). Command handlers borrow
// them for the whole run.
struct AppState {
  AppPaths paths;
  Engine engine;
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
        engine(p),
        config_path{p.config / "config.json"},
        models_dir(p.root),
        voices_dir{p.voices},
        history_dir{p.history},
        env(environment),
        events(emitter) {}

  // The parts an engine start or a model command borrows.
  EngineContext engine_context() { return {engine, env, events, config_path}; }
  // The parts a synthesis borrows.
  SynthesisContext synthesis_context() {
    return {engine, env, events, config_path, tasks, history_dir.path};
  }
};

}  // namespace vantrel
