/*
 * Each function takes the engine lock once through EngineLock::lock and holds it until it returns,
 * so checking the server child, calling the server and updating the recorded loaded model happen
 * with no other caller in between. Reads copy fields out of the runtime. The model operations
 * reach the server through running_server_client on the recorded port, and keep
 * runtime->loaded_model in step with what they asked of it. A failing server call is returned as
 * its error and leaves the recorded model unchanged.
 */
#include "engine/engine_operations.hpp"

#include "core/text.hpp"
#include "engine/devices.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/eviction.hpp"
#include "engine/server_process.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {

EngineSnapshot engine_snapshot(Engine& engine) {
  auto runtime = EngineLock::lock(engine);
  EngineSnapshot snapshot;
  // The pid is taken whenever a child object is held; whether that child still runs is not checked
  // here.
  if (runtime->child) snapshot.pid = runtime->child->pid();
  snapshot.port = runtime->port;
  snapshot.ready = runtime->ready;
  snapshot.loaded_model = runtime->loaded_model;
  snapshot.upstream = runtime->upstream;
  snapshot.log_path = runtime->log_path;
  snapshot.command_line = runtime->command_line;
  return snapshot;
}

Result<void> ensure_server_running(Engine& engine, Environment& env, const AppConfig& config,
                                   const std::filesystem::path& models_dir) {
  auto runtime = EngineLock::lock(engine);
  // A live child is reused as it is; the EngineStartInfo of a start is dropped and only its error
  // is passed on.
  if (is_server_alive(*runtime)) return {};
  auto started = start_engine_server(*runtime, env, config, models_dir);
  if (!started) return std::unexpected(started.error());
  return {};
}

Result<ServerClient> claim_server_for_model(Engine& engine, Environment& env,
                                            std::string_view model_id) {
  auto runtime = EngineLock::lock(engine);
  // Unlike the unload operations, the child is not checked first; whatever running_server_client
  // fails with is returned as is.
  auto client = running_server_client(env, runtime->port);
  if (!client) return std::unexpected(client.error());
  // Eviction runs before the new id is recorded, so a failed eviction keeps the previous id and
  // the caller gets no client. Example: with "a" recorded and model_id "b", "a" is unloaded and
  // confirmed gone, then "b" is recorded; with "b" already recorded nothing is unloaded.
  auto evicted = evict_previous_model(*client, env.clock, model_id, runtime->loaded_model);
  if (!evicted) return std::unexpected(evicted.error());
  runtime->loaded_model = std::string(model_id);
  return client;
}

Result<std::optional<UnloadResponse>> unload_model_on_server(Engine& engine, Environment& env,
                                                             std::string_view model_id,
                                                             bool forget_when_down) {
  auto runtime = EngineLock::lock(engine);
  // With the child down there is nothing to ask: the record is cleared only on request, and the
  // result is nullopt rather than an error.
  if (!is_server_alive(*runtime)) {
    if (forget_when_down) runtime->loaded_model.reset();
    return std::nullopt;
  }
  auto client = running_server_client(env, runtime->port);
  if (!client) return std::unexpected(client.error());
  auto unloaded = unload_models(*client, {std::string(model_id)});
  if (!unloaded) return std::unexpected(unloaded.error());
  // The record is cleared only when it names this id; unloading "a" while "b" is recorded keeps
  // "b".
  if (runtime->loaded_model == model_id) runtime->loaded_model.reset();
  return std::move(*unloaded);
}

Result<UnloadAllOutcome> unload_all_on_server(Engine& engine, Environment& env) {
  auto runtime = EngineLock::lock(engine);
  // A server that is down counts as unloaded: the record is cleared and running stays false.
  if (!is_server_alive(*runtime)) {
    runtime->loaded_model.reset();
    return UnloadAllOutcome{};
  }
  auto client = running_server_client(env, runtime->port);
  if (!client) return std::unexpected(client.error());
  if (auto done = unload_all_models(*client); !done) return std::unexpected(done.error());
  // std::exchange hands back the recorded id and clears it in one step, so forgotten reports what
  // was dropped.
  return UnloadAllOutcome{true, std::exchange(runtime->loaded_model, std::nullopt)};
}

std::optional<ServerClient> live_server_client(Engine& engine, Environment& env) {
  auto runtime = EngineLock::lock(engine);
  // A dead child and a failed client both give nullopt; the client error is not kept.
  if (!is_server_alive(*runtime)) return std::nullopt;
  auto client = running_server_client(env, runtime->port);
  if (!client) return std::nullopt;
  return std::move(*client);
}

EngineStatusReading read_engine_status(Engine& engine, Environment& env,
                                       std::optional<Backend> budget_backend) {
  auto runtime = EngineLock::lock(engine);
  EngineStatusReading reading;
  (void)read_upstream_info(*runtime);
  reading.upstream = runtime->upstream;
  // Either no recorded port or a dead child means not running; the loaded model record is then
  // cleared and health stays empty.
  if (!runtime->port || !is_server_alive(*runtime)) {
    runtime->loaded_model.reset();
    return reading;
  }
  reading.running = true;
  reading.loaded_model = runtime->loaded_model;
  auto client = running_server_client(env, runtime->port);
  // A client failure is stored as the health result's error, so health is set whenever running is
  // true.
  reading.health = client ? check_server_health(*client)
                          : Result<HealthResponse>(std::unexpected(client.error()));
  const Result<HealthResponse>& health = *reading.health;
  // The status must be exactly "healthy", or "ok" in any letter case: "OK" passes, while "Healthy"
  // fails both tests.
  reading.healthy =
      health && (health->status == "healthy" || to_lower_unicode(health->status) == "ok");
  // The budget probe runs the device tool while the engine lock is still held, and only when a
  // backend is given.
  if (reading.healthy && reading.loaded_model && budget_backend)
    reading.device_budget_mb = device_budget_mb(env, runtime->paths.engine, *budget_backend);
  return reading;
}

}  // namespace vantrel
