// The POSIX process runner against real /bin/sh scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/system_environment.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound on waiting for a script to reach a point; only reached when something is broken.
constexpr auto kPatience = 30s;

// Builds a spec that runs `script` through `/bin/sh -c`. The braces fill ProcessSpec as program,
// argument list and optional working directory, the same order the missing-program case uses.
ProcessSpec sh(std::string script, std::optional<fs::path> dir = std::nullopt) {
  return {"/bin/sh", {"-c", std::move(script)}, std::move(dir)};
}

// Streams the whole file in binary. A file that does not exist yet reads as an empty string, which
// the polling helpers below treat as not ready.
std::string read_text(const fs::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
}

// The text of `p` once it ends with a line break.
std::string wait_for_line(const fs::path& p) {
  // The file is re-read every 5 ms. It counts only once it ends in a line break, so a half-written
  // `echo $! >` is never handed to std::stoi.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::string text;
  while ((text = read_text(p)).empty() || text.back() != '\n') {
    // An empty result means the deadline passed; every caller asserts it is non-empty.
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(5ms);
  }
  return text;
}

// True once process `pid`, reparented to this process (a child subreaper), has ended.
bool ends(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // WNOHANG keeps this a poll. Waiting on a grandchild's pid works only because SetUp made this
    // process a child subreaper, so the orphan is reparented here.
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means the pid is no longer a child that can be waited for, because it was already
    // reaped elsewhere. That is counted as ended.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  // Must hold before any spawn. Otherwise a grandchild orphaned by its parent's exit would go to
  // init, and ends() could not reap it.
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  // try_wait succeeds with an empty optional while the child runs. An error fails the test and
  // yields a default ProcessExit, as does reaching the deadline.
  ProcessExit wait_exit(ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      auto exit = child.try_wait();
      EXPECT_TRUE(exit) << exit.error().message();
      // `**exit` unwraps both the result and the optional inside it.
      if (!exit || *exit) return exit ? **exit : ProcessExit{};
      if (std::chrono::steady_clock::now() > deadline) return {};
      std::this_thread::sleep_for(5ms);
    }
  }

  TempDir tmp;
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  // Refers into `system`, which is declared above it and so is built first; reordering the fields
  // would bind to an unbuilt object.
  ProcessRunner& runner = system.environment().processes;
};

TEST_F(ProcessRunnerTest, SpawnAppendsBothStreamsAndPassesNothingButThem) {
  // A descriptor of ours without close-on-exec: the child must not see it.
  const int leak = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are taken, so a new one is at least 3. The script's `ls /proc/$$/fd` must
  // therefore list 0, 1 and 2 only.
  ASSERT_GE(leak, 3);
  const fs::path log = tmp.path() / "child.log";
  // Existing text in the log shows the child's output is appended rather than replacing it.
  std::ofstream(log) << "kept\n";
  fs::create_directories(tmp.path() / "work");

  // `readlink` of fd 0 shows stdin is /dev/null, `pwd` shows the working directory was applied,
  // and `exit 3` gives the expected code.
  auto child =
      runner.spawn(sh("echo out; echo err >&2; readlink /proc/$$/fd/0; ls /proc/$$/fd; pwd; exit 3",
                      tmp.path() / "work"),
                   log);
  ASSERT_TRUE(child) << child.error().message();
  // The child leads its own process group, which kill_group needs to reach its descendants.
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());
  EXPECT_EQ(wait_exit(**child), (ProcessExit{3, std::nullopt}));
  // Stdout and stderr land in the one log in the order they were written, after the kept line.
  EXPECT_EQ(read_text(log),
            "kept\nout\nerr\n/dev/null\n0\n1\n2\n" + (tmp.path() / "work").string() + "\n");
  // The end stays known.
  auto again = (*child)->try_wait();
  // A second try_wait after the child was reaped reports the same exit instead of failing.
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ProcessExit{3, std::nullopt}));
  ::close(leak);
}

TEST_F(ProcessRunnerTest, SpawnRefusesAnOutputLinkAndAMissingProgram) {
  const fs::path target = tmp.path() / "target.txt";
  std::ofstream(target) << "untouched";
  const fs::path link = tmp.path() / "child.log";
  fs::create_symlink(target, link);

  // The spawn with a symlinked log path must fail before the script runs. The target keeps its
  // text, and the `ran` marker never appears.
  auto linked = runner.spawn(sh("touch " + (tmp.path() / "ran").string()), link);
  ASSERT_FALSE(linked);
  // The message carries errno 40 (ELOOP): the path was refused because it is a link.
  EXPECT_EQ(linked.error().message(), "IO 错误：Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(target), "untouched");
  EXPECT_FALSE(fs::exists(tmp.path() / "ran"));

  // A missing program is reported by spawn itself as ENOENT, not as an exit code of a started
  // child.
  auto missing = runner.spawn({tmp.path() / "no-such-program", {}, {}}, tmp.path() / "out.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "IO 错误：No such file or directory (os error 2)");
}

TEST_F(ProcessRunnerTest, GroupKillEndsTheChildAndItsChildren) {
  struct Case {
    const char* name;
    std::string prologue;  // before the grandchild starts
    int ending_signal;
  };
  // In the second case the shell ignores SIGTERM, so kill_group has to fall back to SIGKILL after
  // its 200 ms wait. `ending_signal` records which signal actually ended the child.
  const Case cases[] = {
      {"terminates", "", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; ", SIGKILL},
  };
  for (const Case& c : cases) {
    const fs::path pid_file = tmp.path() / (std::string(c.name) + ".pid");
    // The shell starts a background sleep, records its pid and waits on it. This keeps the child
    // alive with a grandchild in its group.
    auto child =
        runner.spawn(sh(c.prologue + "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait"),
                     tmp.path() / "child.log");
    ASSERT_TRUE(child) << child.error().message();
    const std::string line = wait_for_line(pid_file);
    ASSERT_FALSE(line.empty()) << c.name;
    const pid_t grandchild = std::stoi(line);
    // The child must still be running before the kill, or the kill result would prove nothing.
    auto running = (*child)->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running) << c.name;

    auto killed = (*child)->kill_group(200ms);
    ASSERT_TRUE(killed) << killed.error().message();
    EXPECT_EQ(*killed, (ProcessExit{std::nullopt, c.ending_signal})) << c.name;
    // The grandchild shares the group, so the group kill must end it too.
    EXPECT_TRUE(ends(grandchild)) << c.name;
    auto after = (*child)->try_wait();
    ASSERT_TRUE(after);
    // The exit returned by kill_group is remembered for later try_wait calls.
    EXPECT_EQ(*after, *killed) << c.name;
  }
}

TEST_F(ProcessRunnerTest, CaptureKeepsBoundedStreamsAndKillsTheGroupAtTheTimeOut) {
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  const fs::path pid_file = tmp.path() / "grandchild.pid";
  struct Case {
    std::string script;
    std::size_t max_bytes;
    std::chrono::milliseconds timeout;
    CaptureResult expected;
  };
  // The second case repeats the descriptor check for captured children. The third writes 100000
  // bytes against a 1000-byte limit, so only the first 1000 are kept and `truncated` is set, while
  // stderr's 5 bytes fit. The fourth outlives its 1 s timeout, is killed with SIGKILL and keeps
  // the text it had written.
  const Case cases[] = {
      {"printf out; printf err >&2; exit 4",
       100,
       kPatience,
       {{4, std::nullopt}, "out", "err", false, false}},
      {"readlink /proc/$$/fd/0; ls /proc/$$/fd",
       100,
       kPatience,
       {{0, std::nullopt}, "/dev/null\n0\n1\n2\n", "", false, false}},
      {"head -c 100000 /dev/zero; head -c 5 /dev/zero >&2",
       1000,
       kPatience,
       {{0, std::nullopt}, std::string(1000, '\0'), std::string(5, '\0'), true, false}},
      {"sleep 1000 & echo $! > '" + pid_file.string() + "'; printf started; wait",
       100,
       1s,
       {{std::nullopt, SIGKILL}, "started", "", false, true}},
  };
  for (const Case& c : cases) {
    auto run = runner.run_capture(sh(c.script), c.timeout, c.max_bytes);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit, c.expected.exit) << c.script;
    EXPECT_EQ(run->output, c.expected.output) << c.script;
    EXPECT_EQ(run->errors, c.expected.errors) << c.script;
    EXPECT_EQ(run->truncated, c.expected.truncated) << c.script;
    EXPECT_EQ(run->timed_out, c.expected.timed_out) << c.script;
  }
  // Only the last case writes pid_file. Its sleep grandchild must have ended with the group at the
  // timeout.
  const std::string line = wait_for_line(pid_file);
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(ends(std::stoi(line)));
  ::close(leak);
}

TEST_F(ProcessRunnerTest, WhatAnEndedChildLeftRunningEndsWithIt) {
  // The grandchild holds the output streams and would run on after its parent returned.
  for (const bool captured : {false, true}) {
    SCOPED_TRACE(captured ? "captured" : "spawned");
    const fs::path pid_file = tmp.path() / (captured ? "captured.pid" : "spawned.pid");
    // The shell exits 5 at once, while its background sleep still holds the inherited output
    // descriptors.
    const ProcessSpec spec = sh("sleep 1000 & echo $! > '" + pid_file.string() + "'; exit 5");
    if (captured) {
      auto run = runner.run_capture(spec, kPatience, 100);
      ASSERT_TRUE(run) << run.error().message();
      EXPECT_EQ(run->exit, (ProcessExit{5, std::nullopt}));
      EXPECT_FALSE(run->timed_out) << "the grandchild's pipes held the capture up";
    } else {
      auto child = runner.spawn(spec, tmp.path() / "child.log");
      ASSERT_TRUE(child) << child.error().message();
      EXPECT_EQ(wait_exit(**child), (ProcessExit{5, std::nullopt}));
    }
    // In both modes the grandchild must end once its parent's exit has been observed.
    const std::string line = wait_for_line(pid_file);
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(ends(std::stoi(line)));
  }
}

// A kill -9 of the program that ran a child ends the child as well: an engine server that would
// outlive its parent, a wrapper with the program it runs, and a captured program. The
// runner_parent program drives the runner from a thread that has ended by then.
TEST_F(ProcessRunnerTest, ChildrenEndWithTheProgramThatRanThem) {
  const fs::path engine = tmp.path() / "engine";
  fs::create_directories(engine);
  // The copied server reads a behaviour file asking it to outlive its parent. Only the runner's
  // own mechanism can then end it when runner_parent dies.
  fs::copy_file(VANTREL_STANDIN_SERVER_EXE, engine / "audiocpp_server.exe");
  std::ofstream(engine / "standin-behaviour.json") << R"({"outliveParent":true})";
  const fs::path config = tmp.path() / "server.runtime.json";
  // A runtime configuration with no models; its voice_dir points into the temporary folder.
  std::ofstream(config) << R"({"host":"127.0.0.1","port":0,"backend":"cpu","device":0,)"
                           R"("threads":1,"lazy_load":true,"max_loaded_models":1,)"
                           R"("idle_unload_ms":600000,"min_free_memory_mb":0,)"
                           R"("busy_timeout_ms":300000,"voice_dir":")"
                        << tmp.path().string() << R"(","models":[]})";
  const fs::path log = tmp.path() / "child.log";
  const fs::path pid_file = tmp.path() / "child.pid";
  const fs::path grandchild_file = tmp.path() / "grandchild.pid";
  struct Case {
    std::string mode;
    std::vector<std::string> command;
    std::string started;   // in the log once the child runs
    bool wrapped = false;  // the child writes the id of its own child to grandchild_file
  };
  const Case cases[] = {
      {"spawn",
       {(engine / "audiocpp_server.exe").string(), "--config", config.string(), "--no-ui", "--host",
        "127.0.0.1", "--port", "0", "--device", "0", "--threads", "1"},
       "listening on"},
      {"spawn",
       {"/bin/sh", "-c",
        "sleep 1000 & echo $! > '" + grandchild_file.string() + "'; wait; exit $?"},
       "",
       true},
      {"capture", {"/bin/sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 1000"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removed first, so wait_for_line cannot pick up the pid left by the previous case.
    fs::remove(pid_file);
    // runner_parent gets the mode, the file the child's pid is read from, and the log searched for
    // `started`, followed by the child's command line.
    std::vector<std::string> args{VANTREL_RUNNER_PARENT_EXE, c.mode, pid_file.string(),
                                  log.string()};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const pid_t parent = spawn_logged(args, tmp.path() / "parent.log");
    ASSERT_GT(parent, 0);
    const std::string line = wait_for_line(pid_file);
    ASSERT_FALSE(line.empty()) << read_text(tmp.path() / "parent.log");
    const pid_t child = std::stoi(line);
    // For the server, this waits until it logs that it listens, so the kill hits a fully started
    // child. At the deadline the loop gives up quietly, and the liveness check below reports it.
    if (!c.started.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (!read_text(log).contains(c.started) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    }
    // Signal 0 only tests that the pid exists.
    EXPECT_EQ(::kill(child, 0), 0) << "the child runs while its parent does";

    pid_t grandchild = -1;
    if (c.wrapped) {
      const std::string grandchild_line = wait_for_line(grandchild_file);
      ASSERT_FALSE(grandchild_line.empty());
      grandchild = std::stoi(grandchild_line);
    }

    // SIGKILL cannot be caught, so runner_parent runs no cleanup. Its children have to end through
    // something arranged before the kill.
    ASSERT_EQ(::kill(parent, SIGKILL), 0);
    // Reaped here so the parent does not linger as a zombie of this process.
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    // `grandchild` stays -1 unless the case is wrapped, and is then skipped.
    for (const pid_t pid : {child, grandchild}) {
      if (pid < 0) continue;
      const bool ended = ends(pid);
      EXPECT_TRUE(ended) << pid << " " << read_text(log);
      // Killed by hand so a failing case leaves no process running into the next one.
      if (!ended) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace vantrel
