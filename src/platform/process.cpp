#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.hpp"

extern char** environ;

namespace vantrel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a process group killed with SIGKILL may take to end before the wait gives up.
constexpr milliseconds kKillReapLimit{5'000};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

ProcessEnd decode(int status) {
  ProcessEnd end;
  if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

std::expected<ProcessEnd, std::error_code> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(last_error());
  return decode(status);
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

// posix_spawn with the fixed child set-up: own process group, default signal handling and an
// empty signal mask, /dev/null as standard input, `out_fd` and `err_fd` as the output streams,
// every other descriptor closed.
std::expected<pid_t, std::error_code> spawn_with(const ProcessSpec& spec, int out_fd, int err_fd) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::absolute(spec.program, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return std::unexpected(std::error_code(rc, std::generic_category()));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  sigset_t no_signals, all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);

  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  if (rc == 0 && spec.working_dir)
    rc = posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (rc == 0)
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all_signals);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return pid;
}

}  // namespace

std::expected<pid_t, std::error_code> spawn_process(const ProcessSpec& spec,
                                                    const std::filesystem::path& output) {
  auto fd = open_for_append(output);
  if (!fd) return std::unexpected(fd.error());
  const Fd out(*fd);
  return spawn_with(spec, out.get(), out.get());
}

std::expected<std::optional<ProcessEnd>, std::error_code> poll_process(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0)
    if (errno != EINTR) return std::unexpected(last_error());
  if (r == 0) return std::nullopt;
  return decode(status);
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
  ::kill(-pid, SIGKILL);
  // A killed process normally ends at once; one stuck in the kernel is left to the reaper.
  const auto reap_deadline = Clock::now() + kKillReapLimit;
  step = milliseconds(1);
  for (;;) {
    auto end = poll_process(pid);
    if (!end) return std::unexpected(end.error());
    if (*end) return **end;
    if (Clock::now() >= reap_deadline) {
      reap_when_ended(pid);
      return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    pause_until(reap_deadline, step);
  }
}

void reap_when_ended(pid_t pid) {
  static std::mutex mutex;
  static std::vector<pid_t> pending;
  static bool reaper_running = false;
  std::lock_guard lock(mutex);
  pending.push_back(pid);
  if (reaper_running) return;
  reaper_running = true;
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(milliseconds(250));
      std::lock_guard lock(mutex);
      std::erase_if(pending, [](pid_t p) {
        auto end = poll_process(p);
        return !end || end->has_value();
      });
      if (pending.empty()) {
        reaper_running = false;
        return;
      }
    }
  }).detach();
}

std::expected<CapturedRun, std::error_code> run_captured(const ProcessSpec& spec,
                                                         milliseconds timeout,
                                                         std::size_t max_bytes) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  auto pid = spawn_with(spec, out_write.get(), err_write.get());
  if (!pid) return std::unexpected(pid.error());
  out_write.reset();
  err_write.reset();

  CapturedRun run;
  struct Stream {
    Fd* fd;
    std::string* text;
  };
  Stream streams[] = {{&out_read, &run.output}, {&err_read, &run.errors}};
  const auto deadline = Clock::now() + timeout;
  milliseconds step(1);
  char buffer[65536];

  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd fds[2];
    nfds_t count = 0;
    for (const Stream& s : streams)
      if (s.fd->get() >= 0) fds[count++] = pollfd{s.fd->get(), POLLIN, 0};
    if (count == 0) {
      // Both streams are closed: wait for the child itself.
      auto end = poll_process(*pid);
      if (!end) return std::unexpected(end.error());
      if (*end) {
        run.end = **end;
        return run;
      }
      pause_until(deadline, step);
      continue;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    const int ready =
        ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      ::kill(-*pid, SIGKILL);
      const std::error_code ec = last_error();
      (void)reap(*pid);
      return std::unexpected(ec);
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Stream& s = *std::find_if(std::begin(streams), std::end(streams),
                                [&](const Stream& st) { return st.fd->get() == fds[i].fd; });
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        s.fd->reset();
        continue;
      }
      const std::size_t room = max_bytes - std::min(max_bytes, s.text->size());
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      s.text->append(buffer, take);
      if (take < static_cast<std::size_t>(n)) run.truncated = true;
    }
  }

  ::kill(-*pid, SIGKILL);
  auto end = reap(*pid);
  if (!end) return std::unexpected(end.error());
  run.end = *end;
  run.timed_out = true;
  return run;
}

}  // namespace vantrel::platform
