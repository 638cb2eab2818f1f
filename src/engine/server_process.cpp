/*
 * Starts, reuses, checks and stops the inference server child, keeping its handle, port, log path,
 * exit code and ready flag in EngineRuntime. start_engine_server reuses a live child that has a
 * port. Otherwise it picks a port, renders the runtime config, checks the program, starts a fresh
 * log, spawns the child and runs the /health handshake, after which engine.ready is set and the
 * start reply is built. is_server_alive is where an ended child is reaped and its exit code
 * recorded, and early_exit_error reads that code during the handshake. stop_engine_server and
 * kill_process_tree clear the child and port, and tail_server_log supplies the log excerpt quoted
 * in start errors.
 */
#include "engine/server_process.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/config_store.hpp"
#include "core/json.hpp"
#include "core/json_fwd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/runtime_config.hpp"
#include "engine/server_client.hpp"
#include "engine/upstream_info.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::string_view kLogTarget = "service";
// The tail of a server log is read from its last bytes only.
constexpr std::uint64_t kLogTailBytes = 4 * 1024 * 1024;

// "Some(pid)" or "None", as the service log writes a process id.
std::string pid_text(const EngineRuntime& engine) {
  if (!engine.child) return "None";
  return fmt::format("Some({})", engine.child->pid());
}

// A duration as a decimal number in its largest whole unit: 1.2345s, 301ms, 12.5µs, 80ns.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  // A negative duration is clamped to 0 and printed as "0ns".
  const std::int64_t ns = std::max<std::int64_t>(elapsed.count(), 0);
  struct Unit {
    std::int64_t size;
    std::string_view name;
    int digits;
  };
  // Units are ordered largest first, and the first unit no larger than the value wins. For
  // 1'234'500'000 ns, the whole part is "1", the fraction 234500000 loses its trailing zeros to
  // "2345", and the result is "1.2345s". For 301'000'000 ns, the fraction is all zeros, giving
  // "301ms".
  constexpr Unit units[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}};
  for (const Unit& unit : units) {
    if (ns < unit.size) continue;
    std::string text = std::to_string(ns / unit.size);
    // The fraction is zero-padded to the unit's digit count, so 1'005'000'000 ns gives "1.005s"
    // rather than "1.5s".
    std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + std::string(unit.name);
  }
  return std::to_string(ns) + "ns";
}

bool is_ok_status(std::string_view status) {
  // "ok" is matched in any letter case, while "healthy" is compared exactly in wait_until_ready.
  return platform::ascii_iequals(status, "ok");
}

std::string_view backend_name(Backend backend) {
  // The enum's value indexes the name table, so the table's order must match Backend's
  // enumerators.
  return json::Enum<Backend>::names[static_cast<std::size_t>(backend)];
}

Result<std::uint16_t> choose_port(const AppConfig& config) {
  // A configured port is used as given, without checking that it is free.
  if (config.serverPort != 0) return config.serverPort;
  auto port = platform::free_loopback_port();
  if (!port) {
    // The `reading` flag only picks which of the two message texts is used; both quote the
    // underlying I/O error.
    const char* what = port.error().reading ? "无法读取空闲端口：{}" : "无法获取空闲端口：{}";
    return std::unexpected(
        AppError(ErrorKind::EngineStart,
                 fmt::format(fmt::runtime(what), AppError::io(port.error().error).payload())));
  }
  return *port;
}

std::vector<std::string> launch_args(const fs::path& config_path, std::uint16_t port,
                                     const AppConfig& config) {
  // For example, with port 8080, backend Auto, device 0 and threads 0, the arguments are --config
  // <path> --no-ui --host <kServerHost> --port 8080 --device 0 --threads
  // <default_thread_count(0)>.
  std::vector<std::string> args{
      "--config", path_text(config_path), "--no-ui", "--host", std::string(kServerHost),
      "--port",   std::to_string(port)};
  // With Auto, no --backend is passed and the server makes its own choice.
  if (config.backend != Backend::Auto) {
    args.emplace_back("--backend");
    args.emplace_back(backend_name(config.backend));
  }
  args.insert(args.end(), {"--device", std::to_string(config.deviceIndex), "--threads",
                           std::to_string(default_thread_count(config.threads))});
  return args;
}

// The server's output so far, as a start failure quotes it.
std::string log_excerpt(const EngineRuntime& engine) {
  return tail_server_log(engine, kStartFailureLogLines);
}

// The start failure of a server child that has exited, once is_server_alive saw it end.
std::optional<AppError> early_exit_error(EngineRuntime& engine) {
  // Called only for its effect of reaping an ended child into last_exit_code. spawn_server clears
  // that code, so a code seen here belongs to the current child.
  is_server_alive(engine);
  if (!engine.last_exit_code) return std::nullopt;
  const std::string excerpt = log_excerpt(engine);
  const std::string tail = excerpt.empty()
                               ? "服务未输出任何信息，请检查 engine/ 下后端动态库是否齐全。"
                               : "服务输出：\n" + excerpt;
  return AppError(ErrorKind::EngineStart, fmt::format("推理服务启动后立即退出（退出码 {}）。{}",
                                                      *engine.last_exit_code, tail));
}

// Polls /health until the server answers healthy, exits, or the deadline passes. A healthy
// answer counts only while the child runs and a process of its group (a wrapper's server too)
// holds the port: another program listening there must not pass for it. When the system's socket
// table cannot be read, the answer of a running child counts, and the log says so.
Result<void> wait_until_ready(EngineRuntime& engine, Environment& env, std::uint16_t port) {
  auto client = build_server_client(env, port);
  if (!client) return std::unexpected(client.error());
  // The deadline uses the steady clock, so a change of system time cannot shorten or extend the
  // wait.
  const auto deadline = env.clock.steady_now() + kReadinessDeadline;
  std::string last_error;
  for (;;) {
    // The exit check comes first in every round, so a crashed child is reported as an early exit
    // rather than as a time-out.
    if (auto exited = early_exit_error(engine)) return std::unexpected(*exited);
    if (env.clock.steady_now() >= deadline) {
      const std::string excerpt = log_excerpt(engine);
      return std::unexpected(
          AppError(ErrorKind::EngineTimeout,
                   fmt::format("推理服务在 {} s 内未就绪（端口 {}，最后错误：{}）{}",
                               kReadinessDeadline.count() / 1000, port, last_error,
                               excerpt.empty() ? "" : "。服务输出：\n" + excerpt)));
    }
    auto health = check_server_health(*client);
    if (health && (health->status == "healthy" || is_ok_status(health->status))) {
      // The exit check is repeated here because the child may have ended between the first check
      // and the health reply. Without it, a healthy answer from another listener could pass for
      // this child.
      if (auto exited = early_exit_error(engine)) return std::unexpected(*exited);
      const auto ours = engine.child->group_listens_on(port);
      if (!ours)
        log_info(kLogTarget,
                 fmt::format("无法确认端口 {} 的监听进程（{}），以子进程存活时的健康应答为准", port,
                             ours.error().message()));
      // The wait ends when the owner cannot be determined or is the child's group. A foreign
      // listener keeps polling and records why in last_error.
      if (!ours || *ours) return {};
      last_error = fmt::format("端口 {} 由其他进程应答", port);
    } else if (health) {
      last_error = "status=" + health->status;
    } else {
      last_error = health.error().message();
    }
    // The pause follows every failed round, whether the call failed or the status was wrong.
    env.clock.sleep_for(kHealthPause);
  }
}

// The start reply for the running server on `port` with `models` registered models: its child
// and log as `engine` records them.
Result<EngineStartInfo> start_info(EngineRuntime& engine, std::uint16_t port,
                                   std::uint64_t models) {
  auto upstream = read_upstream_info(engine);
  // If upstream info cannot be read, the whole start reply fails, even though the server is
  // already up.
  if (!upstream) return std::unexpected(upstream.error());
  EngineStartInfo info{port, std::nullopt, models, std::move(*upstream), std::nullopt};
  // The pid and log path are filled in only when the engine records them.
  if (engine.child) info.pid = static_cast<std::uint32_t>(engine.child->pid());
  if (engine.log_path) info.log_path = path_text(*engine.log_path);
  return info;
}

Result<EngineStartInfo> reuse_running_server(EngineRuntime& engine, Environment& env) {
  // Precondition: engine.port is set. start_engine_server calls this only after checking that.
  const std::uint16_t port = *engine.port;
  // A failed model listing counts as 0 registered models and does not fail the reuse.
  const std::uint64_t models = list_server_models(env, port).value_or(0);
  log_info(kLogTarget,
           fmt::format("服务已在运行，本次复用现有实例：端口={} 已注册模型={} 个", port, models));
  return start_info(engine, port, models);
}

void log_start_settings(std::uint16_t port, const AppConfig& config) {
  log_info(kLogTarget,
           fmt::format("准备启动推理服务：端口={}，后端={}，设备={}，线程={}", port,
                       backend_name(config.backend), config.deviceIndex,
                       config.threads == 0 ? std::string("自动") : std::to_string(config.threads)));
}

// <logs>/server-<unix seconds>.log.
fs::path new_server_log_path(const EngineRuntime& engine, Environment& env) {
  // Two starts within the same second get the same file name, which is why start_server_log
  // empties the file.
  const std::int64_t seconds = std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(env.clock.system_now().time_since_epoch())
          .count(),
      0);
  return engine.paths.logs / fmt::format("server-{}.log", seconds);
}

Result<void> check_server_program(const EngineRuntime& engine) {
  std::error_code ec;
  // An error while checking existence is treated as a missing program.
  if (!fs::exists(engine.server_exe, ec))
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("找不到推理服务程序：{}", path_text(engine.server_exe))));
  return {};
}

// A log of the same second is started afresh; the child appends to it.
Result<void> start_server_log(const fs::path& log_path) {
  std::error_code ec;
  // Only a real failure sets ec; an existing folder leaves it clear.
  fs::create_directories(log_path.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (auto created = platform::write_file(log_path, ""); !created)
    return std::unexpected(AppError::io(created.error()));
  return {};
}

// Starts the server child and records it, its port, log and command line in `engine`.
Result<void> spawn_server(EngineRuntime& engine, Environment& env,
                          const std::vector<std::string>& args, std::uint16_t port,
                          const fs::path& log_path) {
  // The child runs in its program's folder, and its output goes to log_path.
  auto child = env.processes.spawn(
      ProcessSpec{engine.server_exe, args, engine.server_exe.parent_path()}, log_path);
  if (!child)
    return std::unexpected(AppError(ErrorKind::EngineStart,
                                    fmt::format("启动推理服务失败：{}", child.error().payload())));

  // A previous handle is released without a kill; its process is reaped once it ends.
  engine.child = std::move(*child);
  engine.port = port;
  engine.log_path = log_path;
  engine.command_line = launch_command_text(engine.server_exe, args);
  // Clearing the previous child's exit code keeps early_exit_error from reporting an old exit as a
  // failure of this start.
  engine.last_exit_code.reset();
  log_info(kLogTarget, fmt::format("已拉起子进程：PID={} 监听端口={} 子进程日志={}",
                                   pid_text(engine), port, path_text(log_path)));
  return {};
}

// The /health handshake of a new child; a child that fails it is killed.
Result<void> handshake(EngineRuntime& engine, Environment& env, std::uint16_t port) {
  log_info(kLogTarget, fmt::format("开始 /health 握手（端口={}）…", port));
  const auto began = env.clock.steady_now();
  if (auto ready = wait_until_ready(engine, env, port); !ready) {
    log_error(kLogTarget, fmt::format("/health 握手失败（耗时 {}）：{}；回收子进程 PID={}",
                                      elapsed_text(env.clock.steady_now() - began),
                                      ready.error().message(), pid_text(engine)));
    (void)kill_process_tree(engine);
    return ready;
  }
  log_info(kLogTarget, fmt::format("/health 握手成功（耗时 {}）",
                                   elapsed_text(env.clock.steady_now() - began)));
  return {};
}

// Marks the new server ready and describes it.
Result<EngineStartInfo> ready_server_info(EngineRuntime& engine, Environment& env,
                                          std::uint16_t port) {
  const std::uint64_t models = list_server_models(env, port).value_or(0);
  // The ready flag is set only after a successful handshake. A failed model count still reports
  // ready, with 0 models.
  engine.ready = true;
  log_info(kLogTarget, fmt::format("服务就绪：端口={} PID={} 已注册模型={} 个", port,
                                   pid_text(engine), models));
  return start_info(engine, port, models);
}

}  // namespace

std::string engine_start_info_json(const EngineStartInfo& info) {
  return json::to_text(info);
}

bool is_server_alive(EngineRuntime& engine) {
  // With no child, the server reads as not alive, and last_exit_code is left as it was.
  if (!engine.child) return false;
  auto ended = engine.child->try_wait();
  // If the wait check fails, the server reads as not alive, but the handle is kept and no exit
  // code is recorded.
  if (!ended) return false;
  if (!*ended) return true;
  // A signal end has no exit code: it reads as the conventional 128 + signal.
  const ProcessExit& exit = **ended;
  // For example, a child ended by signal 9 gets code 137. An exit with neither a code nor a signal
  // gets 128.
  engine.last_exit_code = exit.code ? *exit.code : 128 + exit.signal.value_or(0);
  // Dropping the handle makes later calls return false at once, without waiting again.
  engine.child.reset();
  return false;
}

EngineSettings lock_engine_and_load_config(Engine& engine, const ConfigPath& config_path) {
  const fs::path& root = engine.paths().root;
  AppConfig config = load_app_config(config_path.path);
  auto models_dir = configured_models_dir(root, config);
  // If configured_models_dir fails, <root>/models is used instead.
  return {std::move(config), models_dir ? std::move(*models_dir) : root / "models"};
}

std::string launch_command_text(const fs::path& program, const std::vector<std::string>& args) {
  // Only pieces containing a space or a double quote are quoted. Inside quotes, each " is escaped
  // with a backslash and other backslashes stay as they are; for example, a"b becomes "a\"b".
  auto quoted = [](std::string_view piece) {
    if (piece.find_first_of(" \"") == std::string_view::npos) return std::string(piece);
    std::string out = "\"";
    for (char c : piece) {
      if (c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string text = quoted(path_text(program));
  for (const std::string& arg : args) text += " " + quoted(arg);
  return text;
}

Result<EngineStartInfo> start_engine_server(EngineRuntime& engine, Environment& env,
                                            const AppConfig& config, const fs::path& models_dir) {
  // Reuse requires both a running child and a recorded port; a live child without a port is
  // started anew.
  if (is_server_alive(engine) && engine.port) return reuse_running_server(engine, env);

  auto port = choose_port(config);
  if (!port) return std::unexpected(port.error());
  log_start_settings(*port, config);
  // The runtime config is written before the program check, so it is rendered even when the server
  // program is missing.
  auto config_path = render_server_runtime_config(engine, config, models_dir, *port);
  if (!config_path) return std::unexpected(config_path.error());
  const fs::path log_path = new_server_log_path(engine, env);
  // The ready flag is cleared before the steps that can fail, so a failed start leaves it false.
  engine.ready = false;
  if (auto found = check_server_program(engine); !found) return std::unexpected(found.error());

  const std::vector<std::string> args = launch_args(*config_path, *port, config);
  // The log is created empty before the spawn, so the child appends from the start of the file.
  if (auto started = start_server_log(log_path); !started) return std::unexpected(started.error());
  if (auto spawned = spawn_server(engine, env, args, *port, log_path); !spawned)
    return std::unexpected(spawned.error());
  if (auto ready = handshake(engine, env, *port); !ready) return std::unexpected(ready.error());
  return ready_server_info(engine, env, *port);
}

Result<void> stop_engine_server(EngineRuntime& engine, Environment& env) {
  if (engine.port) {
    // Unloading is best-effort and its errors are ignored. It is tried whenever a port is
    // recorded, even without a child.
    if (auto client = build_server_client(env, *engine.port)) (void)unload_all_models(*client);
  }
  if (!engine.child) {
    // Without a child, only the port is cleared. The kill path clears the port itself.
    engine.port.reset();
  } else if (auto killed = kill_process_tree(engine); !killed) {
    return killed;
  }
  // The loaded model and ready flag are reset only after the child is gone or was never there.
  engine.loaded_model.reset();
  engine.ready = false;
  return {};
}

Result<void> kill_process_tree(EngineRuntime& engine) {
  // Moving the handle out leaves engine.child empty whatever kill_group returns. The kill result
  // is ignored.
  std::unique_ptr<ChildProcess> child = std::move(engine.child);
  if (child) (void)child->kill_group(kKillGrace);
  engine.port.reset();
  return {};
}

void stop_server_at_exit(Engine& engine) {
  // This acts only when the lock is obtained and a child is recorded; otherwise it does nothing.
  auto runtime = EngineLock::try_lock(engine);
  if (runtime && (*runtime)->child) (void)kill_process_tree(**runtime);
}

std::string tail_server_log(const EngineRuntime& engine, std::size_t lines) {
  return tail_server_log(engine.log_path, lines);
}

std::string tail_server_log(const std::optional<fs::path>& log_path, std::size_t lines) {
  if (!log_path) return {};
  auto file = platform::ReadableFile::open(*log_path);
  if (!file) return {};
  std::error_code ec;
  const std::uint64_t size = fs::file_size(*log_path, ec);
  // If the size cannot be read, the log is not cut and zero bytes are read, so the excerpt is
  // empty.
  const bool cut = !ec && size > kLogTailBytes;
  // A log larger than the limit is read from its last kLogTailBytes bytes only.
  if (cut && !file->skip(size - kLogTailBytes)) return {};
  std::string text(cut ? kLogTailBytes : std::min<std::uint64_t>(ec ? 0 : size, kLogTailBytes),
                   '\0');
  auto got = file->read(text.data(), text.size());
  if (!got) return {};
  text.resize(*got);
  // Only whole lines of a cut log count: the first one may start mid-line.
  std::string_view view(text);
  if (cut) {
    // A cut log whose last 4 MiB contain no newline yields no lines at all.
    const std::size_t first_break = view.find('\n');
    view =
        first_break == std::string_view::npos ? std::string_view() : view.substr(first_break + 1);
  }
  // Invalid UTF-8 anywhere in the text gives an empty excerpt rather than part of one.
  if (!json::is_valid_utf8(view)) return {};

  std::vector<std::string_view> kept;
  while (!view.empty()) {
    const std::size_t end = view.find('\n');
    std::string_view line = view.substr(0, end);
    view = end == std::string_view::npos ? std::string_view() : view.substr(end + 1);
    // CRLF line ends are accepted by removing a trailing carriage return.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines are dropped before counting, so `lines` counts only non-blank lines.
    if (trim_whitespace(line).empty()) continue;
    kept.push_back(line);
  }
  // For example, with 10 kept lines and lines = 3, the excerpt starts at index 7 and joins the
  // last three lines with "\n".
  const std::size_t from = kept.size() > lines ? kept.size() - lines : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += kept[i];
  }
  return out;
}

void emit_engine_status(EventEmitter& events, std::string_view status,
                        const std::optional<std::string>& error) {
  // The kind is "serviceReady" only for status "ready", and "serviceDown" for any other status.
  // All members except status, kind and error are empty.
  const EngineStatusEvent event{std::string(status),
                                std::nullopt,
                                status == "ready" ? "serviceReady" : "serviceDown",
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                error};
  events.emit_record("engine://status", event);
}

}  // namespace vantrel
