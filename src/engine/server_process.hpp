#pragma once

// The engine server process: start (or reuse), readiness, stop, kill, its log and its status
// event. Every function taking an EngineRuntime expects the caller to hold the engine lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_config.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"
#include "engine/engine_state.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {

inline constexpr std::string_view kServerHost = "127.0.0.1";
inline constexpr std::chrono::milliseconds kReadinessDeadline{15'000};
inline constexpr std::chrono::milliseconds kHealthPause{300};
inline constexpr std::size_t kStartFailureLogLines = 20;
// How long the server's process group gets after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kKillGrace{2'000};

// A started or reused server.
struct EngineStartInfo {
  std::uint16_t port = 0;
  std::optional<std::uint32_t> pid;
  std::uint64_t models_registered = 0;
  std::optional<UpstreamInfo> upstream;
  std::optional<std::string> log_path;
};

// EngineStartInfo as a JSON object.
std::string engine_start_info_json(const EngineStartInfo& info);

// The payload of "engine://status".
struct EngineStatusEvent {
  std::string service;
  std::optional<std::string> model_id;
  std::string state;
  std::optional<std::string> backend;
  std::optional<std::int32_t> device;
  std::optional<std::uint64_t> vram_used_mb;
  std::optional<std::string> error;
};

// The settings and models folder a start uses.
struct EngineSettings {
  AppConfig config;
  std::filesystem::path models_dir;
};

// Whether the server child still runs, asked without waiting. A child found ended is dropped
// and its exit code kept in `last_exit_code`; a failed query leaves the state as it was.
bool is_server_alive(EngineRuntime& engine);

// Reads the settings (defaults when unreadable) and the models folder they name (<root>/models
// when it cannot be made). The folder in use is not changed: a settings file read before a
// concurrent change of the folder must not undo it. The root folder is fixed for the run: no
// lock is taken. Never fails.
EngineSettings lock_engine_and_load_config(Engine& engine, const ConfigPath& config_path);

// Reuses a live server or starts a new one and waits for its health check.
Result<EngineStartInfo> start_engine_server(EngineRuntime& engine, Environment& env,
                                            const AppConfig& config,
                                            const std::filesystem::path& models_dir);

// Asks a running server to unload everything (best effort), kills it and clears the server
// fields.
Result<void> stop_engine_server(EngineRuntime& engine, Environment& env);

// Kills the server's process group and waits (bounded) for it to end. Always succeeds.
Result<void> kill_process_tree(EngineRuntime& engine);

// At the application's exit: kills the server this run started, unless another task holds the
// engine lock (the exit never waits for it).
void stop_server_at_exit(Engine& engine);

// The last `lines` non-blank lines of the current server log, joined by line feeds; empty when
// there is no log or it is not readable UTF-8.
std::string tail_server_log(const EngineRuntime& engine, std::size_t lines);
// The same for the log at `log_path`; empty when there is none.
std::string tail_server_log(const std::optional<std::filesystem::path>& log_path,
                            std::size_t lines);

// Sends "engine://status" with the status word ("ready" or "down") and an optional error text.
void emit_engine_status(EventEmitter& events, std::string_view status,
                        const std::optional<std::string>& error = std::nullopt);

// The launch command as shown to the user: pieces with a space or a double quote are quoted.
std::string launch_command_text(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

}  // namespace vantrel

namespace vantrel::json {

// "pid" and "logPath" only when present.
template <>
struct Record<EngineStartInfo> {
  using C = EngineStartInfo;
  static constexpr std::string_view name = "EngineStartInfo";
  static constexpr auto fields = std::tuple{
      required("port", &C::port),
      optional("pid", &C::pid).omit_if_none(),
      required("modelsRegistered", &C::models_registered),
      optional("upstream", &C::upstream),
      optional("logPath", &C::log_path).omit_if_none(),
  };
};

template <>
struct Record<EngineStatusEvent> {
  static constexpr std::string_view name = "EngineStatusEvent";
  static constexpr auto fields = std::tuple{
      required("service", &EngineStatusEvent::service),
      optional("modelId", &EngineStatusEvent::model_id),
      required("state", &EngineStatusEvent::state),
      optional("backend", &EngineStatusEvent::backend),
      optional("device", &EngineStatusEvent::device),
      optional("vramUsedMb", &EngineStatusEvent::vram_used_mb),
      optional("error", &EngineStatusEvent::error),
  };
};

}  // namespace vantrel::json
