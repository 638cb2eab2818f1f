#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace vantrel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a process group killed with SIGKILL may take to end before the wait gives up.
constexpr milliseconds kKillReapLimit{5'000};
// How long a capture still reads the pipes once the child has ended.
constexpr milliseconds kDrainLimit{500};
// The longest a capture waits on the pipes before it looks at the child again.
constexpr milliseconds kChildCheck{50};

ProcessEnd decode(int status) {
  ProcessEnd end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// True once the child has ended; it stays unreaped, so its process group id stays reserved.
std::expected<bool, std::error_code> has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
    if (errno != EINTR) return std::unexpected(last_error());
  return info.si_pid == pid;
}

// A short pause for polling loops, never past `deadline`.
void pause_until(Clock::time_point deadline, milliseconds& step) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  std::this_thread::sleep_for(std::clamp(left, milliseconds(0), step));
  step = std::min(step * 2, milliseconds(20));
}

// A guard of a child's process group: a shell in the group that reads from a socket whose other
// end only this process holds. When this process ends, however it ends, the guard reads the end
// of the stream and kills the group, so what the child started ends with it too (the child's own
// parent-death signal reaches the child alone). A line written to it lets it go quietly.
struct GroupGuard {
  pid_t pid = -1;
  int fd = -1;
};

std::mutex& guards_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<pid_t, GroupGuard>& guards() {
  static auto* table = new std::map<pid_t, GroupGuard>;
  return *table;
}

constexpr char kGuardScript[] = "read -r _ || kill -s KILL -- \"-$1\"";

// Starts the guard of the group of `pid`; without one (no /bin/sh, no resources) the child still
// ends with this process through its parent-death signal.
void guard_group(pid_t pid) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  UniqueFd ours(ends[0]);
  const UniqueFd theirs(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, pid);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string group = std::to_string(pid);
  char* const argv[] = {const_cast<char*>("sh"),          const_cast<char*>("-c"),
                        const_cast<char*>(kGuardScript),  const_cast<char*>("vantrel-guard"),
                        const_cast<char*>(group.c_str()), nullptr};
  pid_t guard = -1;
  const int failed = ::posix_spawn(&guard, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return;
  std::lock_guard lock(guards_mutex());
  guards()[pid] = {guard, ours.release()};
}

// Ends the guard of `pid`'s group: `leave_group` lets it go without touching the group; otherwise
// the group has been killed, the guard with it. The guard is reaped now or once it has ended.
void end_guard(pid_t pid, bool leave_group);

// Reaps the child within `limit`; a child that has not ended by then (stuck in the kernel) is
// left to the reaper and gives a time-out error.
std::expected<ProcessEnd, std::error_code> reap_within(pid_t pid, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  milliseconds step(1);
  for (;;) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0)
      if (errno != EINTR) return std::unexpected(last_error());
    if (r != 0) {
      end_guard(pid, false);
      return decode(status);
    }
    if (Clock::now() >= deadline) {
      reap_when_ended(pid);
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    pause_until(deadline, step);
  }
}

// Ends the child's process group (the child unreaped, its id still names the group) and reaps
// the child.
std::expected<ProcessEnd, std::error_code> end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  return reap_within(pid, kKillReapLimit);
}

// Runs jobs one after the other on a thread that lives as long as the program. Children are
// started there: the parent-death signal of a child fires when the thread that forked it ends.
class SpawnerThread {
 public:
  // Never destroyed, so that the thread outlives every caller.
  static SpawnerThread& instance() {
    static auto* spawner = new SpawnerThread;
    return *spawner;
  }

  template <class Job>
  auto run(Job job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  SpawnerThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

// What the forked child needs, prepared before the fork: the child only makes system calls.
struct ExecPlan {
  std::vector<std::string> owned;
  std::vector<char*> argv;
  std::optional<std::string> working_dir;
  int out_fd = -1;
  int err_fd = -1;
};

// `fd` moved to a number above the standard streams (close-on-exec); -1 on failure.
int above_standard_streams(int fd) {
  return fd > STDERR_FILENO ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

// In the forked child: own process group, killed with SIGKILL when the forking thread ends,
// default signal handling and an empty signal mask, /dev/null as standard input, the plan's
// output streams, every other descriptor closed, then the program. A failure before the program
// runs is written to `report` as an errno value.
[[noreturn]] void exec_child(const ExecPlan& plan, pid_t parent, int report) {
  const auto fail = [&report] {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent ended before the signal was armed: nobody is left to run this for.
  if (::getppid() != parent) ::_exit(127);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);

  if ((report = above_standard_streams(report)) < 0) ::_exit(127);
  const int in = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int out = above_standard_streams(plan.out_fd);
  const int err = above_standard_streams(plan.err_fd);
  if (in < 0 || out < 0 || err < 0) fail();
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0)
    fail();
  if (plan.working_dir && ::chdir(plan.working_dir->c_str()) != 0) fail();
  if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, report - 1, 0);
  if (::close_range(report + 1, ~0U, 0) != 0) fail();
  ::execve(plan.argv[0], plan.argv.data(), environ);
  fail();
  ::_exit(127);
}

// Forks and runs the plan's program (on the spawner thread); the child's id once the program
// runs, or why it could not.
std::expected<pid_t, std::error_code> fork_exec(const ExecPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
  UniqueFd report_read(report[0]), report_write(report[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) exec_child(plan, parent, report_write.get());
  report_write.reset();
  // Set here as well, so the group exists whichever side runs first.
  ::setpgid(pid, pid);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report_read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == 0) {
    guard_group(pid);
    return pid;
  }
  // The child failed before its program ran and is ending.
  (void)reap_within(pid, kKillReapLimit);
  return std::unexpected(
      std::error_code(n == sizeof child_errno ? child_errno : EIO, std::generic_category()));
}

// Starts `spec` with `out_fd` and `err_fd` as its output streams: see exec_child.
std::expected<pid_t, std::error_code> spawn_with(const ProcessSpec& spec, int out_fd, int err_fd) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(spec.program, ec);
  if (ec) return std::unexpected(ec);
  ExecPlan plan;
  plan.owned.push_back(program.string());
  plan.owned.insert(plan.owned.end(), spec.args.begin(), spec.args.end());
  for (auto& a : plan.owned) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  if (spec.working_dir) plan.working_dir = spec.working_dir->string();
  plan.out_fd = out_fd;
  plan.err_fd = err_fd;
  return SpawnerThread::instance().run([&plan] { return fork_exec(plan); });
}

// Starts `spec` with its output and errors going into two new pipes, whose read ends are handed
// out in `out` and `err`.
std::expected<pid_t, std::error_code> spawn_piped(const ProcessSpec& spec, UniqueFd& out,
                                                  UniqueFd& err) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
  out.reset(out_pipe[0]);
  const UniqueFd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
  err.reset(err_pipe[0]);
  const UniqueFd err_write(err_pipe[1]);
  return spawn_with(spec, out_write.get(), err_write.get());
}

// A captured pipe and the text gathered from it.
struct CapturedStream {
  UniqueFd* fd;
  std::string* text;
};

// Reads once from the ready pipe of `s`, keeping at most `max_bytes` of text; what goes past it
// is dropped and sets `truncated`. The pipe is closed at its end or on a failed read.
void read_ready(CapturedStream& s, std::size_t max_bytes, bool& truncated) {
  char buffer[65536];
  const ssize_t n = ::read(s.fd->get(), buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    s.fd->reset();
    return;
  }
  const std::size_t room = max_bytes - std::min(max_bytes, s.text->size());
  const std::size_t take = std::min(room, static_cast<std::size_t>(n));
  s.text->append(buffer, take);
  if (take < static_cast<std::size_t>(n)) truncated = true;
}

void end_guard(pid_t pid, bool leave_group) {
  GroupGuard guard;
  {
    std::lock_guard lock(guards_mutex());
    auto it = guards().find(pid);
    if (it == guards().end()) return;
    guard = it->second;
    guards().erase(it);
  }
  if (leave_group) (void)!::send(guard.fd, "\n", 1, MSG_NOSIGNAL);
  ::close(guard.fd);
  int status = 0;
  if (::waitpid(guard.pid, &status, WNOHANG) == 0) reap_when_ended(guard.pid);
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_process(const ProcessSpec& spec,
                                                    const std::filesystem::path& output) {
  auto fd = open_for_append(output);
  if (!fd) return std::unexpected(fd.error());
  const UniqueFd out(*fd);
  return spawn_with(spec, out.get(), out.get());
}

std::expected<std::optional<ProcessEnd>, std::error_code> poll_process(pid_t pid) {
  auto ended = has_ended(pid);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::nullopt;
  return end_group(pid);
}

std::expected<ProcessEnd, std::error_code> kill_process_group(pid_t pid, milliseconds grace) {
  if (pid <= 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::kill(-pid, SIGTERM) != 0 && errno != ESRCH) return std::unexpected(last_error());
  const auto deadline = Clock::now() + grace;
  milliseconds step(1);
  for (;;) {
    auto ended = has_ended(pid);
    if (!ended) return std::unexpected(ended.error());
    if (*ended || Clock::now() >= deadline) break;
    pause_until(deadline, step);
  }
  return end_group(pid);
}

void reap_when_ended(pid_t pid) {
  end_guard(pid, true);
  static auto* mutex = new std::mutex;
  static auto* pending = new std::vector<pid_t>;
  static bool reaper_running = false;
  std::lock_guard lock(*mutex);
  pending->push_back(pid);
  if (reaper_running) return;
  reaper_running = true;
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(milliseconds(250));
      std::lock_guard lock(*mutex);
      // A released child's group is left alone: what it started may be meant to stay.
      std::erase_if(*pending, [](pid_t p) {
        int status = 0;
        const pid_t r = ::waitpid(p, &status, WNOHANG);
        return r != 0 && !(r < 0 && errno == EINTR);
      });
      if (pending->empty()) {
        reaper_running = false;
        return;
      }
    }
  }).detach();
}

pid_t current_process_id() {
  return ::getpid();
}

namespace {

// The inodes of the listening sockets of user `owner` on local port `port` in the system's socket
// tables. A system without IPv6 has no tcp6 table.
std::expected<std::vector<std::string>, std::error_code> own_listening_sockets(std::uint16_t port,
                                                                               uid_t owner) {
  std::vector<std::string> inodes;
  struct Table {
    const char* path;
    bool optional;
  };
  for (const Table table : {Table{"/proc/net/tcp", false}, Table{"/proc/net/tcp6", true}}) {
    auto text = read_file(table.path);
    if (!text) {
      if (table.optional && text.error() == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(text.error());
    }
    std::ranges::move(listening_sockets_in(*text, port, owner), std::back_inserter(inodes));
  }
  return inodes;
}

// The process group of process `pid` from /proc/<pid>/stat ("pid (comm) state ppid pgrp ..."; the
// name may hold anything, so the fields are read after its last parenthesis); nothing when the
// process is gone or its record unreadable.
std::optional<pid_t> process_group_of(const std::string& pid) {
  auto stat = read_file("/proc/" + pid + "/stat");
  if (!stat) return std::nullopt;
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  long parent = 0, group = 0;
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return static_cast<pid_t>(group);
}

// Whether a descriptor of process `pid` that can be read is a socket of `inodes`.
bool holds_socket(const std::string& pid, const std::vector<std::string>& inodes) {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + pid + "/fd", ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    for (const std::string& inode : inodes)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> listening_sockets_in(std::string_view table, std::uint16_t port,
                                              uid_t owner) {
  std::vector<std::string> inodes;
  const std::string owner_text = std::to_string(owner);
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    const std::size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos || uid != owner_text) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back(inode);
  }
  return inodes;
}

std::expected<bool, std::error_code> group_listens_on(pid_t group, std::uint16_t port) {
  auto inodes = own_listening_sockets(port, ::geteuid());
  if (!inodes) return std::unexpected(inodes.error());
  if (inodes->empty()) return false;
  // Only a socket seen among a member's descriptors counts: a member that cannot be read (one
  // that made itself non-dumpable, say) holds nothing as far as this goes.
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (process_group_of(name) == group && holds_socket(name, *inodes)) return true;
  }
  return false;
}

std::expected<CapturedRun, std::error_code> run_captured(const ProcessSpec& spec,
                                                         milliseconds timeout,
                                                         std::size_t max_bytes) {
  UniqueFd out_read, err_read;
  auto pid = spawn_piped(spec, out_read, err_read);
  if (!pid) return std::unexpected(pid.error());

  CapturedRun run;
  CapturedStream streams[] = {{&out_read, &run.output}, {&err_read, &run.errors}};
  auto deadline = Clock::now() + timeout;
  bool ended = false;

  for (;;) {
    if (!ended) {
      auto end = has_ended(*pid);
      if (!end) {
        (void)end_group(*pid);
        return std::unexpected(end.error());
      }
      if (*end) {
        // What the child left running is ended with it; output still in the pipes is read for
        // a short while, even when something outside the group holds them open.
        ended = true;
        ::kill(-*pid, SIGKILL);
        deadline = std::min(deadline, Clock::now() + kDrainLimit);
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd fds[2];
    nfds_t count = 0;
    for (const CapturedStream& s : streams)
      if (s.fd->get() >= 0) fds[count++] = pollfd{s.fd->get(), POLLIN, 0};
    if (count == 0 && ended) break;
    // The child is looked at between waits, so its end is seen while others hold the pipes.
    const auto wait = std::min(std::chrono::ceil<milliseconds>(deadline - now), kChildCheck);
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      const std::error_code ec = last_error();
      (void)end_group(*pid);
      return std::unexpected(ec);
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      CapturedStream& s = *std::find_if(std::begin(streams), std::end(streams),
                                        [&](const auto& st) { return st.fd->get() == fds[i].fd; });
      read_ready(s, max_bytes, run.truncated);
    }
  }

  if (!ended) {
    ::kill(-*pid, SIGKILL);
    run.timed_out = true;
  }
  auto end = reap_within(*pid, kKillReapLimit);
  if (!end) return std::unexpected(end.error());
  run.end = *end;
  return run;
}

}  // namespace vantrel::platform
