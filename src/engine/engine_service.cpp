#include "engine/engine_service.hpp"

#include <algorithm>
#include <mutex>

#include "core/config_store.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "engine/github_mirror.hpp"
#include "engine/runtime_config.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {
namespace {

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return utf8_lossy(path->native());
}

Result<EngineStartInfo> announce_ready(Result<EngineStartInfo> started, EventEmitter& events) {
  if (started) emit_engine_status(events, "ready");
  return started;
}

}  // namespace

Result<EngineStartInfo> engine_start(AppState& state) {
  const EngineSettings settings = lock_engine_and_load_config(state);
  Result<EngineStartInfo> started = [&] {
    std::lock_guard lock(state.engine_mutex);
    return start_engine_server(state.engine, state.env, settings.config, settings.models_dir);
  }();
  return announce_ready(std::move(started), state.events);
}

Result<EngineStartInfo> engine_restart(AppState& state) {
  const EngineSettings settings = lock_engine_and_load_config(state);
  Result<EngineStartInfo> started = [&]() -> Result<EngineStartInfo> {
    std::lock_guard lock(state.engine_mutex);
    if (auto stopped = stop_engine_server(state.engine, state.env); !stopped)
      return std::unexpected(stopped.error());
    return start_engine_server(state.engine, state.env, settings.config, settings.models_dir);
  }();
  return announce_ready(std::move(started), state.events);
}

Result<EngineStopResult> engine_stop(AppState& state) {
  EngineStopResult result;
  {
    std::lock_guard lock(state.engine_mutex);
    if (state.engine.child)
      result.had_process = static_cast<std::uint32_t>(state.engine.child->pid());
    if (auto stopped = stop_engine_server(state.engine, state.env); !stopped)
      return std::unexpected(stopped.error());
  }
  emit_engine_status(state.events, "down");
  return result;
}

EngineCompleteness engine_is_complete(AppState& state) {
  std::lock_guard lock(state.engine_mutex);
  return check_engine_completeness(state.engine.paths.engine);
}

EnginePlatform engine_platform(AppState& state) {
  const AppConfig config = load_app_config(state.config_path.path);
  return {std::string(kEnginePlatformTag), std::string(kEngineRepository),
          std::string(kEngineVersion), normalize_github_mirror(config.githubMirror)};
}

EngineServerLog engine_server_log(AppState& state, std::optional<std::uint64_t> lines) {
  const std::uint64_t count =
      std::clamp<std::uint64_t>(lines.value_or(kDefaultLogLines), 1, kMaxLogLines);
  std::lock_guard lock(state.engine_mutex);
  return {state.engine.command_line, path_text(state.engine.log_path),
          tail_server_log(state.engine, count)};
}

std::string engine_runtime_info(AppState& state) {
  const AppConfig config = load_app_config(state.config_path.path);
  std::lock_guard lock(state.engine_mutex);
  EngineRuntime& engine = state.engine;
  // Unlike a start, this test forgets an ended child without noting its exit code.
  bool running = false;
  if (engine.child) {
    auto ended = engine.child->try_wait();
    if (ended && !*ended) running = true;
    if (ended && *ended) engine.child.reset();
  }

  EngineRuntimeInfo info;
  info.running = running;
  info.port = engine.port;
  if (engine.child) info.pid = static_cast<std::uint32_t>(engine.child->pid());
  info.command = engine.command_line;
  info.log_path = path_text(engine.log_path);
  info.config_path = path_text(engine.runtime_config_path);
  info.threads = default_thread_count(config.threads);
  info.threads_auto = config.threads == 0;
  info.upstream = engine.upstream;
  return json::to_text(info);
}

}  // namespace vantrel
