#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace vantrel {

// Wall-clock time, monotonic time and waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point system_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// How a child process ended: its exit code, or the signal that ended it.
struct ProcessExit {
  std::optional<int> code;
  std::optional<int> signal;

  friend bool operator==(const ProcessExit&, const ProcessExit&) = default;
};

// A program run as given: no shell, no search path (see ProgramLookup).
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::optional<std::filesystem::path> working_dir;
};

// A child process started by ProcessRunner::spawn. Dropping the handle leaves the process
// running. Not for concurrent use.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Also the id of the child's process group.
  virtual int pid() const = 0;
  // Nothing while the child runs; how it ended once it has.
  virtual Result<std::optional<ProcessExit>> try_wait() = 0;
  // SIGTERM to the child's process group; SIGKILL to what is left of the group once the child
  // has ended or after `grace`. Returns how the child ended. Once try_wait has reported the end,
  // the group is no longer signalled and that end is returned.
  virtual Result<ProcessExit> kill_group(std::chrono::milliseconds grace) = 0;
  // Whether a process of the child's process group holds a listening TCP socket of this
  // program's user on local port `port`, seen among its descriptors; an error only when the
  // system's socket table cannot be read.
  virtual Result<bool> group_listens_on(std::uint16_t port) = 0;
};

struct CaptureResult {
  ProcessExit exit;
  std::string output;      // standard output, at most the limit
  std::string errors;      // standard error, at most the limit
  bool truncated = false;  // a stream gave more than the limit
  bool timed_out = false;  // the process group was killed at the time-out
};

// Child processes. Each runs in its own process group, with standard input on /dev/null and no
// inherited descriptor other than its standard streams, and ends when this process ends, together
// with what it started in its group.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts `spec` with standard output and standard error appended to `output` (created when
  // missing, never through a symbolic link).
  virtual Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec,
                                                      const std::filesystem::path& output) = 0;
  // Runs `spec` to its end, keeping at most `max_bytes` of each output stream. At `timeout` its
  // process group is killed and the result says so.
  virtual Result<CaptureResult> run_capture(const ProcessSpec& spec,
                                            std::chrono::milliseconds timeout,
                                            std::size_t max_bytes) = 0;
};

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;
};

// One HTTP exchange: http and https only, no proxy. The body reaches the caller only through
// `on_body`.
struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url{};
  std::vector<HttpHeader> headers{};
  std::string body{};                                 // sent with POST
  std::chrono::milliseconds connect_timeout{10'000};  // 0: none
  std::chrono::milliseconds total_timeout{0};         // the whole exchange; 0: none
  std::chrono::seconds stall_timeout{30};             // no byte received for this long; 0: none
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
  bool follow_redirects = true;
  // Once, with the final response's status and headers, as soon as its head has ended and
  // before any of its body is read (so also when the body then fails); false stops.
  std::function<bool(const HttpResponse& head)> on_response{};
  // Each piece of the final response's body, in order; false stops.
  std::function<bool(std::string_view piece)> on_body{};
  // Set from any thread to stop the exchange, within about 10 ms even while no byte arrives;
  // it then fails as stopped.
  const std::atomic<bool>* cancel = nullptr;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The final response's status and headers, whatever the status; an `Http` error when no
  // complete response arrived (no connection, a time-out, a body over the limit, stopped).
  // `on_response` tells a failure after the head from one before it.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// Programs on the search path.
class ProgramLookup {
 public:
  virtual ~ProgramLookup() = default;
  // The full path of the program `name`, or nothing.
  virtual std::optional<std::filesystem::path> find(std::string_view name) = 0;
};

inline constexpr std::string_view kGithubApiBase = "https://api.github.com";
inline constexpr std::string_view kModelScopeBase = "https://modelscope.cn";
inline constexpr std::string_view kHuggingFaceBase = "https://huggingface.co";
// A loopback port nothing listens on: outside addresses for runs that must stay on the machine.
inline constexpr std::string_view kClosedLoopback = "http://127.0.0.1:9";

// Base addresses of the services outside the machine, without a trailing "/".
struct OutsideAddresses {
  std::string github_api{kGithubApiBase};
  std::string modelscope{kModelScopeBase};
  std::string huggingface{kHuggingFaceBase};

  // Every address at `base`.
  static OutsideAddresses all_at(std::string_view base) {
    return {std::string(base), std::string(base), std::string(base)};
  }
};

// Everything outside the process that the core reaches: owned by the program's start-up wiring.
struct Environment {
  Clock& clock;
  ProcessRunner& processes;
  HttpClient& http;
  ProgramLookup& programs;
  OutsideAddresses addresses;
};

}  // namespace vantrel
