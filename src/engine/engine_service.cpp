/*
 * Carries out the engine commands by taking the engine lock around each step that touches the
 * runtime, and doing outward work such as emitting status events or tailing the log file outside
 * that hold. Start and restart load their settings first, then start under their own hold of the
 * lock, and emit "ready" only on success. Stop emits "down" once its hold has ended. The log and
 * runtime-info reads copy fields out of the runtime into records for the page.
 */
#include "engine/engine_service.hpp"

#include <algorithm>

#include "core/config_store.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/github_mirror.hpp"
#include "engine/runtime_config.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {
namespace {

std::optional<std::string> optional_path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  // A missing path stays missing rather than turning into empty text.
  return path_text(*path);
}

Result<EngineStartInfo> announce_ready(Result<EngineStartInfo> started, EventEmitter& events) {
  // The result passes through unchanged; the event is sent only for a success.
  if (started) emit_engine_status(events, "ready");
  return started;
}

}  // namespace

Result<EngineStartInfo> engine_start(const EngineContext& context) {
  // Settings are loaded before the lambda takes the runtime lock, and the lambda releases it on
  // return, so the event below is sent without the lock held.
  const EngineSettings settings = lock_engine_and_load_config(context.engine, context.config_path);
  Result<EngineStartInfo> started = [&] {
    auto runtime = EngineLock::lock(context.engine);
    return start_engine_server(*runtime, context.env, settings.config, settings.models_dir);
  }();
  return announce_ready(std::move(started), context.events);
}

Result<EngineStartInfo> engine_restart(const EngineContext& context) {
  const EngineSettings settings = lock_engine_and_load_config(context.engine, context.config_path);
  Result<EngineStartInfo> started = [&]() -> Result<EngineStartInfo> {
    auto runtime = EngineLock::lock(context.engine);
    // A failed stop ends the restart with no start attempt; because stop and start share one hold,
    // no other caller sees the server between them.
    if (auto stopped = stop_engine_server(*runtime, context.env); !stopped)
      return std::unexpected(stopped.error());
    return start_engine_server(*runtime, context.env, settings.config, settings.models_dir);
  }();
  return announce_ready(std::move(started), context.events);
}

Result<EngineStopResult> engine_stop(Engine& engine, Environment& env, EventEmitter& events) {
  EngineStopResult result;
  {
    auto runtime = EngineLock::lock(engine);
    // The pid is read before the stop runs; had_process stays empty when no child is held.
    if (runtime->child) result.had_process = static_cast<std::uint32_t>(runtime->child->pid());
    if (auto stopped = stop_engine_server(*runtime, env); !stopped)
      return std::unexpected(stopped.error());
  }
  // Sent after the lock's scope has closed, and only when the stop succeeded.
  emit_engine_status(events, "down");
  return result;
}

EngineCompleteness engine_is_complete(Engine& engine) {
  return check_engine_completeness(engine.paths().engine);
}

EnginePlatform engine_platform(const ConfigPath& config_path) {
  const AppConfig config = load_app_config(config_path.path);
  return {std::string(kEnginePlatformTag), std::string(kEngineRepository),
          std::string(kEngineVersion), normalize_github_mirror(config.githubMirror)};
}

EngineServerLog engine_server_log(Engine& engine, std::optional<std::uint64_t> lines) {
  // The requested count is clamped to 1..kMaxLogLines: none gives 200, 0 gives 1 and 5000 gives
  // 2000.
  const std::uint64_t count =
      std::clamp<std::uint64_t>(lines.value_or(kDefaultLogLines), 1, kMaxLogLines);
  EngineServerLog log;
  std::optional<std::filesystem::path> log_path;
  {
    auto runtime = EngineLock::lock(engine);
    log.command = runtime->command_line;
    log_path = runtime->log_path;
  }
  log.log_path = optional_path_text(log_path);
  // Only the command and the path are copied under the lock; the file is tailed after release, so
  // a slow read does not hold up other engine callers.
  log.log = tail_server_log(log_path, count);
  return log;
}

std::string engine_runtime_info(Engine& engine_state, const ConfigPath& config_path) {
  const AppConfig config = load_app_config(config_path.path);
  auto runtime = EngineLock::lock(engine_state);
  EngineRuntime& engine = *runtime;
  // Unlike a start, this test forgets an ended child without noting its exit code.
  bool running = false;
  if (engine.child) {
    // An empty result leaves running false but keeps the child, so its pid is still reported;
    // false means it still runs, true means it ended and is dropped.
    auto ended = engine.child->try_wait();
    if (ended && !*ended) running = true;
    if (ended && *ended) engine.child.reset();
  }

  EngineRuntimeInfo info;
  info.running = running;
  info.port = engine.port;
  if (engine.child) info.pid = static_cast<std::uint32_t>(engine.child->pid());
  info.command = engine.command_line;
  info.log_path = optional_path_text(engine.log_path);
  info.config_path = optional_path_text(engine.runtime_config_path);
  // threads is the count default_thread_count derives from the setting; threads_auto marks a
  // setting of 0.
  info.threads = default_thread_count(config.threads);
  info.threads_auto = config.threads == 0;
  info.upstream = engine.upstream;
  return json::to_text(info);
}

}  // namespace vantrel
