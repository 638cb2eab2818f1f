#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel::platform {

// How a process ended: its exit code, or the signal that ended it.
struct ProcessEnd {
  std::optional<int> code;
  std::optional<int> signal;

  friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// A program run as given (no shell, no search path; a relative path is taken from the current
// folder), as the leader of its own process group, with default signal handling, standard input
// on /dev/null and no descriptor of ours but the ones named here. Every child is started from one
// thread that lives as long as the program and gets SIGKILL when this process ends, however it
// ends; a small guard in the child's group (a /bin/sh waiting on a socket of ours) then kills
// what is left of the group, so the child's own children end too.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::optional<std::filesystem::path> working_dir;
};

// Starts `spec` with standard output and standard error appended to `output`, which is created
// when missing and never opened through a symbolic link. Returns the child's id, which is also
// its process group's id.
std::expected<pid_t, std::error_code> spawn_process(const ProcessSpec& spec,
                                                    const std::filesystem::path& output);

// Nothing while the child runs; how it ended once it has. What is left of its process group is
// killed with SIGKILL and the child is reaped: call it no more after it reported an end.
std::expected<std::optional<ProcessEnd>, std::error_code> poll_process(pid_t pid);

// Sends SIGTERM to the child's process group, waits up to `grace` for the child to end, then
// sends SIGKILL to the group (whatever of it is left), reaps the child and returns how it ended.
// A child that has not ended 5 s after SIGKILL gives a time-out error and is reaped later.
std::expected<ProcessEnd, std::error_code> kill_process_group(pid_t pid,
                                                              std::chrono::milliseconds grace);

// Reaps the child on a background thread once it has ended, so a released child never stays a
// zombie. Its process group is left running, also when this process ends.
void reap_when_ended(pid_t pid);

// This process's id.
pid_t current_process_id();

// Whether a process of process group `group` holds a listening TCP socket of this process's
// user on local port `port` (any address): the socket must be among the descriptors of a member
// whose descriptors can be read. An error only when the system's socket tables cannot be read.
std::expected<bool, std::error_code> group_listens_on(pid_t group, std::uint16_t port);

// The inodes of the sockets of user `owner` that listen on local port `port`, from the text of a
// socket table (/proc/net/tcp or tcp6: "sl local_address rem_address st tx:rx tr:when retrnsmt
// uid timeout inode ..." under a heading line, the local address as hex "ADDR:PORT", state 0A
// for LISTEN).
std::vector<std::string> listening_sockets_in(std::string_view table, std::uint16_t port,
                                              uid_t owner);

struct CapturedRun {
  ProcessEnd end;
  std::string output;      // standard output, at most the limit
  std::string errors;      // standard error, at most the limit
  bool truncated = false;  // one of the streams gave more than the limit
  bool timed_out = false;  // the group was killed at the time-out
};

// Runs `spec` to its end, keeping at most `max_bytes` of each output stream (the rest is read
// and dropped). At `timeout` the process group is killed with SIGKILL and the run reports it.
// When the child ends, what is left of its group is killed and the pipes are read for at most
// half a second more. A child that has not ended 5 s after SIGKILL gives a time-out error.
std::expected<CapturedRun, std::error_code> run_captured(const ProcessSpec& spec,
                                                         std::chrono::milliseconds timeout,
                                                         std::size_t max_bytes);

}  // namespace vantrel::platform
