#include "engine/engine_service.hpp"

#include <algorithm>
#include <mutex>

#include "core/config_store.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "engine/github_mirror.hpp"
#include "engine/runtime_config.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {
namespace {

std::optional<std::string> optional_path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return path_text(*path);
}

Result<EngineStartInfo> announce_ready(Result<EngineStartInfo> started, EventEmitter& events) {
  if (started) emit_engine_status(events, "ready");
  return started;
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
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
  return {state.engine.command_line, optional_path_text(state.engine.log_path),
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

  json::Writer w;
  w.begin_object();
  w.key("running");
  w.boolean(running);
  w.key("port");
  if (engine.port)
    w.u64(*engine.port);
  else
    w.null();
  w.key("pid");
  if (engine.child)
    w.u64(static_cast<std::uint32_t>(engine.child->pid()));
  else
    w.null();
  w.key("command");
  write_optional_text(w, engine.command_line);
  w.key("logPath");
  write_optional_text(w, optional_path_text(engine.log_path));
  w.key("configPath");
  write_optional_text(w, optional_path_text(engine.runtime_config_path));
  w.key("threads");
  w.u64(default_thread_count(config.threads));
  w.key("threadsAuto");
  w.boolean(config.threads == 0);
  w.key("upstream");
  write_upstream_value(w, engine.upstream);
  w.end_object();
  return std::move(w).take();
}

}  // namespace vantrel
