#pragma once

// The work of the engine commands: start, stop and restart the server, and what the page reads
// about the engine.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_record.hpp"
#include "engine/completeness.hpp"
#include "engine/engine_state.hpp"
#include "engine/release.hpp"
#include "engine/server_process.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {

inline constexpr std::string_view kEnginePlatformTag = "windows";
inline constexpr std::uint64_t kDefaultLogLines = 200;
inline constexpr std::uint64_t kMaxLogLines = 2000;

// Start (or reuse) the server; "engine://status" "ready" on success.
Result<EngineStartInfo> engine_start(const EngineContext& context);
// Stop then start under one hold of the engine lock; "ready" on success.
Result<EngineStartInfo> engine_restart(const EngineContext& context);

struct EngineStopResult {
  std::optional<std::uint32_t> had_process;
  bool ok = true;
};
// Stop the server; "engine://status" "down" on success.
Result<EngineStopResult> engine_stop(Engine& engine, Environment& env, EventEmitter& events);

EngineCompleteness engine_is_complete(Engine& engine);

struct EnginePlatform {
  std::string tag;
  std::string repo;
  std::string version;
  std::optional<std::string> mirror;
};
EnginePlatform engine_platform(const ConfigPath& config_path);

struct EngineServerLog {
  std::optional<std::string> command;
  std::optional<std::string> log_path;
  std::string log;
};
EngineServerLog engine_server_log(Engine& engine, std::optional<std::uint64_t> lines);

// The server process and the installed engine.
struct EngineRuntimeInfo {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> command;
  std::optional<std::string> log_path;
  std::optional<std::string> config_path;
  std::uint32_t threads = 0;
  bool threads_auto = false;
  std::optional<UpstreamInfo> upstream;
};

// EngineRuntimeInfo as a JSON object.
std::string engine_runtime_info(Engine& engine, const ConfigPath& config_path);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<EngineStopResult> {
  static constexpr std::string_view name = "EngineStopResult";
  static constexpr auto fields = std::tuple{
      optional("hadProcess", &EngineStopResult::had_process),
      required("ok", &EngineStopResult::ok),
  };
};

template <>
struct Record<EnginePlatform> {
  static constexpr std::string_view name = "EnginePlatform";
  static constexpr auto fields = std::tuple{
      required("tag", &EnginePlatform::tag),
      required("repo", &EnginePlatform::repo),
      required("version", &EnginePlatform::version),
      optional("mirror", &EnginePlatform::mirror),
  };
};

template <>
struct Record<EngineServerLog> {
  static constexpr std::string_view name = "EngineServerLog";
  static constexpr auto fields = std::tuple{
      optional("command", &EngineServerLog::command),
      optional("logPath", &EngineServerLog::log_path),
      required("log", &EngineServerLog::log),
  };
};

template <>
struct Record<EngineRuntimeInfo> {
  using C = EngineRuntimeInfo;
  static constexpr std::string_view name = "EngineRuntimeInfo";
  static constexpr auto fields = std::tuple{
      required("running", &C::running),   optional("port", &C::port),
      optional("pid", &C::pid),           optional("command", &C::command),
      optional("logPath", &C::log_path),  optional("configPath", &C::config_path),
      required("threads", &C::threads),   required("threadsAuto", &C::threads_auto),
      optional("upstream", &C::upstream),
  };
};

}  // namespace vantrel::json
