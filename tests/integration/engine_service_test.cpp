// The engine service against the stand-in engine: start, reuse, stop and restart, start
// failures, and what the information commands report.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/config_store.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "core/system_environment.hpp"
#include "core/text.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/engine_operations.hpp"
#include "engine/engine_service.hpp"
#include "platform/fs.hpp"
#include "support/child_process.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_environment.hpp"
#include "support/log_file_guard.hpp"
#include "support/temp_dir.hpp"
#include "tts/engine_models.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value("<unparsable: " + std::string(text) + ">");
}

// Real wall-clock time; monotonic time that runs 30 times faster while the code sleeps, so a
// readiness deadline passes in half a second of real polling.
class QuickClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + skipped_;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration / 30);
    std::lock_guard lock(mutex_);
    skipped_ += duration - duration / 30;
  }

 private:
  std::mutex mutex_;
  std::chrono::milliseconds skipped_{0};
};

bool process_exists(int pid) {
  return ::kill(pid, 0) == 0;
}

// True once process group `group` has no live process left.
bool group_ends(int group) {
  for (auto until = std::chrono::steady_clock::now() + 10s; !group_members(group).empty();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The user that the programs of the tests that act as another user run as.
constexpr uid_t kOtherUser = 65534;

// Makes the calling thread, and it alone (the C library's calls would change every thread), user
// kOtherUser without supplementary groups or capabilities. Needs root.
void become_other_user() {
  ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
  ASSERT_EQ(::syscall(SYS_setresgid, kOtherUser, kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser), 0);
}

// The system's process runner with a hook before each spawn; how its children's groups are
// looked at for a listening socket can be replaced.
class HookedRunner final : public ProcessRunner {
 public:
  using SocketCheck = std::function<Result<bool>(ChildProcess& child, std::uint16_t port)>;

  explicit HookedRunner(ProcessRunner& real) : real_(real) {}

  std::function<void()> before_spawn;
  SocketCheck group_listens_on;

  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec,
                                              const fs::path& output) override {
    if (before_spawn) before_spawn();
    auto child = real_.spawn(spec, output);
    if (!child || !group_listens_on) return child;
    return std::make_unique<Checked>(std::move(*child), group_listens_on);
  }
  Result<CaptureResult> run_capture(const ProcessSpec& spec, std::chrono::milliseconds timeout,
                                    std::size_t max_bytes) override {
    return real_.run_capture(spec, timeout, max_bytes);
  }

 private:
  struct Checked final : ChildProcess {
    Checked(std::unique_ptr<ChildProcess> c, SocketCheck check)
        : child(std::move(c)), check(std::move(check)) {}
    int pid() const override { return child->pid(); }
    Result<std::optional<ProcessExit>> try_wait() override { return child->try_wait(); }
    Result<ProcessExit> kill_group(std::chrono::milliseconds grace) override {
      return child->kill_group(grace);
    }
    Result<bool> group_listens_on(std::uint16_t port) override { return check(*child, port); }
    std::unique_ptr<ChildProcess> child;
    SocketCheck check;
  };
  ProcessRunner& real_;
};

class EngineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manifests = fakes::shipped_manifests();
    ASSERT_TRUE(manifests);
    ASSERT_TRUE(fakes::build_engine_folder(
        {paths.engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, *manifests));
    auto packages = fakes::spec_packages(*manifests);
    ASSERT_TRUE(fakes::install_placeholder_packages(paths.models, {packages[0].id}, *manifests));
    package_id = packages[0].id;
  }

  void TearDown() override { (void)kill_process_tree(*EngineLock::lock(state->engine)); }

  // Runs the readiness loop 30 times faster (the process and HTTP stay real).
  void use_quick_clock() { use(quick_clock, system.environment().processes); }

  void use(Clock& clock, ProcessRunner& runner) {
    env.emplace(Environment{clock, runner, system.environment().http, system.environment().programs,
                            system.environment().addresses});
    state.emplace(paths, *env, events);
  }

  // Makes the engine program a shell script that runs `body` and stays the parent of what it
  // starts; "$0.real" is the stand-in server.
  void wrap_engine(std::string_view body) {
    const fs::path exe = paths.engine / "audiocpp_server.exe";
    fs::rename(exe, paths.engine / "audiocpp_server.exe.real");
    ASSERT_TRUE(platform::write_file(exe, "#!/bin/sh\n" + std::string(body) + "\nexit $?\n"));
    fs::permissions(exe, fs::perms::owner_all);
  }

  void behave(std::string_view json) {
    ASSERT_TRUE(platform::write_file(paths.engine / "standin-behaviour.json", json));
  }

  void configure(void (*change)(AppConfig&)) {
    AppConfig config;
    change(config);
    ASSERT_TRUE(save_app_config(state->config_path.path, config));
  }

  std::vector<std::string> event_services() {
    std::vector<std::string> out;
    for (const auto& e : events.events()) {
      EXPECT_EQ(e.name, "engine://status");
      out.push_back(parse(e.payload_json)["service"].get<std::string>());
    }
    return out;
  }

  TempDir temp;
  AppPaths paths = app_paths_for_root(temp.path());
  std::string package_id;
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  QuickClock quick_clock;
  fakes::RecordingEvents events;
  std::optional<Environment> env;
  std::optional<AppState> state{std::in_place, paths, system.environment(), events};
};

TEST_F(EngineServiceTest, StartsReusesStopsAndRestarts) {
  auto first = engine_start(state->engine_context());
  ASSERT_TRUE(first) << first.error().debug();
  ASSERT_TRUE(first->pid);
  EXPECT_EQ(first->models_registered, 1u);
  EXPECT_TRUE(process_exists(static_cast<int>(*first->pid)));

  const fs::path config_file = paths.cache / "server.runtime.json";
  const json::Value config = parse(*platform::read_file(config_file));
  EXPECT_EQ(config["port"], first->port);
  ASSERT_EQ(config["models"].size(), 1u);
  EXPECT_NE(config["models"][0]["path"].get<std::string>().find(package_id), std::string::npos);
  const std::string command = *engine_snapshot(state->engine).command_line;
  EXPECT_NE(command.find(" --no-ui --host 127.0.0.1 --port " + std::to_string(first->port) +
                         " --device 0 --threads "),
            std::string::npos)
      << command;
  EXPECT_EQ(command.find("--backend"), std::string::npos) << "auto passes no backend";
  const json::Value reply = parse(engine_start_info_json(*first));
  EXPECT_EQ(reply["upstream"]["audioCppVersion"].is_string(), true);
  EXPECT_EQ(reply["logPath"], utf8_lossy(engine_snapshot(state->engine).log_path->native()));

  // A live server is reused: same process, no new runtime configuration.
  ASSERT_TRUE(platform::write_file(config_file, "marker"));
  auto again = engine_start(state->engine_context());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid, first->pid);
  EXPECT_EQ(again->port, first->port);
  EXPECT_EQ(*platform::read_file(config_file), "marker");

  auto stopped = engine_stop(state->engine, state->env, state->events);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->had_process, first->pid);
  EXPECT_FALSE(process_exists(static_cast<int>(*first->pid)));
  auto stopped_again = engine_stop(state->engine, state->env, state->events);
  ASSERT_TRUE(stopped_again);
  EXPECT_EQ(stopped_again->had_process, std::nullopt);

  // A restart takes up changed settings.
  configure([](AppConfig& c) {
    c.backend = Backend::Cpu;
    c.threads = 6;
  });
  auto restarted = engine_restart(state->engine_context());
  ASSERT_TRUE(restarted) << restarted.error().debug();
  EXPECT_NE(restarted->pid, first->pid);
  EXPECT_NE(
      engine_snapshot(state->engine).command_line->find("--backend cpu --device 0 --threads 6"),
      std::string::npos);

  EXPECT_EQ(event_services(),
            (std::vector<std::string>{"ready", "ready", "down", "down", "ready"}));
  EXPECT_EQ(parse(events.events()[0].payload_json),
            parse(R"({"service":"ready","modelId":null,"state":"serviceReady","backend":null,)"
                  R"("device":null,"vramUsedMb":null,"error":null})"));
}

TEST_F(EngineServiceTest, AConfiguredPortIsUsedAsItIs) {
  AppConfig config;
  config.serverPort = static_cast<std::uint16_t>(free_loopback_port());
  ASSERT_TRUE(save_app_config(state->config_path.path, config));
  auto started = engine_start(state->engine_context());
  ASSERT_TRUE(started) << started.error().debug();
  EXPECT_EQ(started->port, config.serverPort);
}

// A plain loopback listener (no port sharing) that answers every request as a healthy server;
// its socket belongs to this program's user, or to kOtherUser.
class HealthyImpostor {
 public:
  explicit HealthyImpostor(bool other_user = false) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A socket belongs to the user that made it.
    std::thread([&] {
      if (other_user) become_other_user();
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }).join();
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len))
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ::close(client)) {
        char request[4096];
        [[maybe_unused]] auto got = ::read(client, request, sizeof request);
        const std::string_view body = R"({"status":"healthy","models_configured":0})";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
        [[maybe_unused]] auto sent = ::write(client, reply.data(), reply.size());
      }
    });
  }
  ~HealthyImpostor() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Another program answering /health on the configured port is not taken for the server, which
// cannot bind there and exits.
TEST_F(EngineServiceTest, AnotherProgramOnTheConfiguredPortIsNotTheServer) {
  HealthyImpostor impostor;
  ASSERT_NE(impostor.port(), 0);
  AppConfig config;
  config.serverPort = impostor.port();
  ASSERT_TRUE(save_app_config(state->config_path.path, config));
  auto started = engine_start(state->engine_context());
  ASSERT_FALSE(started) << engine_start_info_json(*started);
  EXPECT_EQ(started.error().kind(), ErrorKind::EngineStart);
  EXPECT_TRUE(
      started.error().payload().starts_with("推理服务启动后立即退出（退出码 1）。服务输出："))
      << started.error().payload();
  EXPECT_NE(started.error().payload().find("address in use"), std::string::npos);
  EXPECT_FALSE(engine_snapshot(state->engine).pid);
  EXPECT_FALSE(engine_snapshot(state->engine).ready);
  EXPECT_TRUE(events.events().empty());
}

// A wrapper that runs the server as its child: the server's listener is in the wrapper's group.
// A stop ends the whole group.
TEST_F(EngineServiceTest, AServerRunByAWrapperIsReadyAndEndsWithIt) {
  wrap_engine(R"("$0.real" "$@")");
  auto started = engine_start(state->engine_context());
  ASSERT_TRUE(started) << started.error().debug();
  const int group = static_cast<int>(*started->pid);
  EXPECT_GE(group_members(group).size(), 2u) << "the wrapper and the server";
  EXPECT_EQ(parse(serialize_runtime_status(
                runtime_status(state->engine, state->env, state->config_path)))["service"],
            "ready");
  ASSERT_TRUE(engine_stop(state->engine, state->env, state->events));
  EXPECT_TRUE(group_ends(group));
}

// A healthy answer from a program outside the child's group is not the server's, also when the
// child runs on.
TEST_F(EngineServiceTest, AHealthyAnswerFromOutsideTheGroupIsRefused) {
  use_quick_clock();
  HealthyImpostor impostor;
  ASSERT_NE(impostor.port(), 0);
  AppConfig config;
  config.serverPort = impostor.port();
  ASSERT_TRUE(save_app_config(state->config_path.path, config));
  wrap_engine("sleep 1000");
  auto started = engine_start(state->engine_context());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ErrorKind::EngineTimeout);
  EXPECT_NE(started.error().payload().find("最后错误：端口 " + std::to_string(impostor.port()) +
                                           " 由其他进程应答"),
            std::string::npos)
      << started.error().payload();
  EXPECT_FALSE(engine_snapshot(state->engine).pid);
}

// When the socket table cannot be read, a running child's healthy answer counts, and the log
// says why.
TEST_F(EngineServiceTest, SocketsThatCannotBeReadLeaveTheHealthAnswerToDecide) {
  const LogFileGuard log_file;
  init_log_file(paths.logs);
  HookedRunner runner(system.environment().processes);
  runner.group_listens_on = [](ChildProcess&, std::uint16_t) -> Result<bool> {
    return std::unexpected(AppError::io(std::make_error_code(std::errc::permission_denied)));
  };
  use(system.environment().clock, runner);
  auto started = engine_start(state->engine_context());
  ASSERT_TRUE(started) << started.error().debug();
  EXPECT_NE(platform::read_file(paths.logs / "app.log")
                ->find("无法确认端口 " + std::to_string(started->port) + " 的监听进程"),
            std::string::npos);
}

// For a program that is not root, the server's listener is a socket of its user seen among the
// descriptors of a member of the child's group that it can read. A member that hides its
// descriptors (non-dumpable) neither makes another program of the same user the server nor keeps
// the server from being recognised; a server that runs as another user is not the program's.
TEST_F(EngineServiceTest, OnlyAListenerOfTheUserSeenInTheGroupIsTheServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    std::string name;
    std::string body;          // run as kOtherUser: $h is the non-dumpable helper, $r the server
    bool impostor;             // a healthy program of kOtherUser listens on the configured port
    bool looks_as_other_user;  // the program looks at the sockets as kOtherUser
    bool ready;
  };
  const Case cases[] = {
      {"a hidden member and another program", R"("$h" & exec sleep 1000)", true, true, false},
      {"a hidden member beside the server", R"("$h" & exec "$r" "$@")", false, true, true},
      {"the server of another user", R"(exec "$r" "$@")", false, false, false},
  };
  HookedRunner runner(system.environment().processes);
  use(quick_clock, runner);
  // The other user reaches the engine folder and what the server reads.
  for (const fs::path& p : {temp.path(), paths.engine, paths.models})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  wrap_engine(
      fmt::format("exec setpriv --reuid={0} --regid={0} --clear-groups /bin/sh \"$0.case\" "
                  "\"{1}\" \"$0.real\" \"$@\"",
                  kOtherUser, VANTREL_NON_DUMPABLE_EXE));
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::write_file(paths.engine / "audiocpp_server.exe.case",
                                     "h=$1 r=$2\nshift 2\n" + c.body + "\n"));
    std::optional<HealthyImpostor> impostor;
    AppConfig config;
    if (c.impostor) config.serverPort = impostor.emplace(true).port();
    ASSERT_TRUE(save_app_config(state->config_path.path, config));
    runner.group_listens_on = nullptr;
    if (c.looks_as_other_user)
      runner.group_listens_on = [](ChildProcess& child, std::uint16_t port) {
        Result<bool> listens = false;
        std::thread([&] {
          become_other_user();
          listens = child.group_listens_on(port);
        }).join();
        return listens;
      };
    auto started = engine_start(state->engine_context());
    EXPECT_EQ(started.has_value(), c.ready)
        << c.name << ": " << (started ? "ready" : started.error().debug());
    if (!c.ready && !started) {
      EXPECT_EQ(started.error().kind(), ErrorKind::EngineTimeout) << c.name;
      EXPECT_NE(started.error().payload().find("由其他进程应答"), std::string::npos)
          << c.name << ": " << started.error().payload();
    }
    ASSERT_TRUE(engine_stop(state->engine, state->env, state->events));
  }
}

// A status report that waits for the engine lock while a start runs reports, and keeps, the
// version record as it is once it has the lock, not an older one read before.
TEST_F(EngineServiceTest, AStatusReportDuringAStartKeepsTheNewerVersionRecord) {
  HookedRunner runner(system.environment().processes);
  std::promise<void> spawning, go;
  runner.before_spawn = [&] {
    spawning.set_value();
    go.get_future().wait();
  };
  use(system.environment().clock, runner);
  Result<EngineStartInfo> started = std::unexpected(AppError(ErrorKind::Io, "not run"));
  std::thread start([&] { started = engine_start(state->engine_context()); });
  spawning.get_future().wait();  // the start holds the engine lock
  RuntimeStatus status;
  std::thread report([&] { status = runtime_status(state->engine, *env, state->config_path); });
  while (EngineLock::waiting(state->engine) == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::write_file(paths.engine / "version.json",
                                   R"({"audioCppVersion":"newer","backend":["cpu"]})"));
  go.set_value();
  start.join();
  report.join();
  ASSERT_TRUE(started) << started.error().debug();
  EXPECT_EQ(started->upstream->audio_cpp_version, "newer");
  EXPECT_EQ(status.upstream.audio_cpp_version, "newer");
  EXPECT_EQ(
      parse(engine_runtime_info(state->engine, state->config_path))["upstream"]["audioCppVersion"],
      "newer");
}

TEST_F(EngineServiceTest, AServerThatExitsAtOnceIsReportedWithItsOutput) {
  struct Case {
    std::string_view behaviour;
    std::string_view ending;
  };
  const Case cases[] = {
      {R"({"earlyExit":{"stderr":"first\n\n  \nsecond","exitCode":3}})",
       "服务输出：\nfirst\nsecond"},
      {R"({"earlyExit":{"exitCode":1}})",
       "服务未输出任何信息，请检查 engine/ 下后端动态库是否齐全。"},
  };
  for (const Case& c : cases) {
    behave(c.behaviour);
    auto started = engine_start(state->engine_context());
    ASSERT_FALSE(started) << c.behaviour;
    EXPECT_EQ(started.error().kind(), ErrorKind::EngineStart);
    EXPECT_TRUE(started.error().payload().starts_with("推理服务启动后立即退出（退出码 "))
        << started.error().payload();
    EXPECT_TRUE(started.error().payload().ends_with(c.ending)) << started.error().payload();
    EXPECT_FALSE(engine_snapshot(state->engine).pid);
    EXPECT_FALSE(engine_snapshot(state->engine).port);
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(EngineServiceTest, TheHealthStatusDecidesReadiness) {
  use_quick_clock();
  struct Case {
    std::string_view status;
    bool ready;
  };
  for (const Case& c : {Case{"healthy", true}, Case{"ok", true}, Case{"OK", true}, Case{"oK", true},
                        Case{"Healthy", false}, Case{"starting", false}}) {
    behave(R"({"health":{"status":")" + std::string(c.status) + R"("}})");
    auto started = engine_start(state->engine_context());
    ASSERT_EQ(started.has_value(), c.ready) << c.status;
    if (c.ready) {
      ASSERT_TRUE(engine_stop(state->engine, state->env, state->events));
      continue;
    }
    EXPECT_EQ(started.error().kind(), ErrorKind::EngineTimeout);
    const std::string port =
        parse(*platform::read_file(paths.cache / "server.runtime.json"))["port"].dump();
    EXPECT_TRUE(
        started.error().payload().starts_with("推理服务在 15 s 内未就绪（端口 " + port +
                                              "，最后错误：status=" + std::string(c.status) + "）"))
        << started.error().payload();
    EXPECT_FALSE(engine_snapshot(state->engine).pid) << "the process is killed";
  }
}

TEST_F(EngineServiceTest, AServerThatNeverAnswersTimesOut) {
  behave(R"({"hang":["GET /health"]})");
  auto started = engine_start(state->engine_context());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ErrorKind::EngineTimeout);
  EXPECT_NE(started.error().payload().find("最后错误：HTTP 请求失败：健康检查请求失败："),
            std::string::npos)
      << started.error().payload();
  EXPECT_FALSE(engine_snapshot(state->engine).pid);
}

TEST_F(EngineServiceTest, AMissingVersionRecordFailsTheStartButKeepsTheServer) {
  fs::remove(paths.engine / "version.json");
  for (int round = 0; round < 2; ++round) {
    auto started = engine_start(state->engine_context());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), ErrorKind::RuntimeIncomplete);
    EXPECT_TRUE(engine_snapshot(state->engine).ready);
    EXPECT_TRUE(engine_snapshot(state->engine).pid);
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(EngineServiceTest, InformationOfAServerThatExited) {
  json::Value info = parse(engine_runtime_info(state->engine, state->config_path));
  EXPECT_EQ(info["running"], false);
  for (const char* key : {"port", "pid", "command", "logPath", "configPath"})
    EXPECT_TRUE(info[key].is_null()) << key;
  EngineServerLog log = engine_server_log(state->engine, std::nullopt);
  EXPECT_FALSE(log.command);
  EXPECT_EQ(log.log, "");

  auto started = engine_start(state->engine_context());
  ASSERT_TRUE(started);
  ::kill(static_cast<int>(*started->pid), SIGKILL);
  for (int tries = 0; tries < 2; ++tries) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         parse(engine_runtime_info(state->engine, state->config_path))["running"] == true &&
         std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    info = parse(engine_runtime_info(state->engine, state->config_path));
    EXPECT_EQ(info["running"], false);
    EXPECT_TRUE(info["pid"].is_null());
    EXPECT_EQ(info["port"], started->port);
    EXPECT_EQ(info["command"], *engine_snapshot(state->engine).command_line);
    EXPECT_EQ(info["upstream"]["audioCppVersion"].is_string(), true);
  }
  log = engine_server_log(state->engine, 1);
  EXPECT_NE(log.log, "");
  EXPECT_EQ(log.log.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vantrel
