#pragma once

// The engine state as the other layers reach it: a copy of what they read, and the steps that
// run under one hold of the engine lock, each for its whole length.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "engine/engine_state.hpp"
#include "engine/server_client.hpp"

namespace vantrel {

// What the engine state holds at one moment.
struct EngineSnapshot {
  std::optional<int> pid;  // of the server child held
  std::optional<std::uint16_t> port;
  bool ready = false;
  std::optional<std::string> loaded_model;
  std::optional<UpstreamInfo> upstream;
  std::optional<std::filesystem::path> log_path;
  std::optional<std::string> command_line;
};
EngineSnapshot engine_snapshot(Engine& engine);

// Starts the server unless its child runs; the start's information is dropped.
Result<void> ensure_server_running(Engine& engine, Environment& env, const AppConfig& config,
                                   const std::filesystem::path& models_dir);

// The running server's client, once a model loaded before other than `model_id` has been
// evicted; `model_id` is then recorded as the loaded one.
Result<ServerClient> claim_server_for_model(Engine& engine, Environment& env,
                                            std::string_view model_id);

// Asks a running server to unload `model_id` (nothing when its child does not run, and the loaded
// model is then forgotten when `forget_when_down`); a loaded model of that id is forgotten.
Result<std::optional<UnloadResponse>> unload_model_on_server(Engine& engine, Environment& env,
                                                             std::string_view model_id,
                                                             bool forget_when_down);

// What unload_all_on_server did: whether the server's child ran, and the loaded model it forgot.
struct UnloadAllOutcome {
  bool running = false;
  std::optional<std::string> forgotten;
};
// Asks a running server to unload every model; the loaded model is forgotten in either case.
Result<UnloadAllOutcome> unload_all_on_server(Engine& engine, Environment& env);

// The client of the server while its child runs.
std::optional<ServerClient> live_server_client(Engine& engine, Environment& env);

// What the status report reads in one hold of the lock.
struct EngineStatusReading {
  std::optional<UpstreamInfo> upstream;  // read afresh; the kept record when unreadable
  bool running = false;                  // a port is recorded and the child runs
  // When running: the health call (a missing client counts as its failure) and its verdict.
  std::optional<Result<HealthResponse>> health;
  bool healthy = false;
  std::optional<std::string> loaded_model;  // when running
  // With `budget_backend`, a healthy server and a loaded model: the device budget.
  std::optional<std::uint64_t> device_budget_mb;
};
// A server found not running forgets its loaded model.
EngineStatusReading read_engine_status(Engine& engine, Environment& env,
                                       std::optional<Backend> budget_backend);

}  // namespace vantrel
