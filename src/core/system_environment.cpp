/*
 * Adapts the platform layer to the Clock, ProcessRunner, ChildProcess, HttpClient and
 * ProgramLookup interfaces, turning platform error codes into AppError values. SystemEnvironment
 * owns one of each adapter in Parts and builds its Environment from references to them. Parts must
 * therefore be constructed before env_ and destroyed after it. A child process keeps its exit once
 * seen, so later waits and kills return it without asking the system again.
 */
#include "core/system_environment.hpp"

#include "platform/clock.hpp"
#include "platform/http_client_curl.hpp"
#include "platform/path_lookup.hpp"
#include "platform/process.hpp"

namespace vantrel {
namespace {

ProcessExit exit_of(const platform::ProcessEnd& end) {
  return {end.code, end.signal};
}

platform::ProcessSpec platform_spec(const ProcessSpec& spec) {
  return {spec.program, spec.args, spec.working_dir};
}

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override { return platform::system_now(); }
  std::chrono::steady_clock::time_point steady_now() override { return platform::steady_now(); }
  void sleep_for(std::chrono::milliseconds duration) override { platform::sleep_for(duration); }
};

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(int pid) : pid_(pid) {}
  // A child released while it may still run is reaped once it ends.
  ~PosixChild() override {
    // No reaping is needed once the exit is known. A child abandoned after a kill time-out is left
    // to the reaper that already owns it. Any other child is handed to reap_when_ended.
    if (!exit_ && !abandoned_) platform::reap_when_ended(pid_);
  }

  int pid() const override { return pid_; }

  Result<std::optional<ProcessExit>> try_wait() override {
    // Once the exit is known it comes from the cache; the child may already have been reaped, so
    // it is not polled again.
    if (exit_) return exit_;
    auto end = platform::poll_process(pid_);
    if (!end) return std::unexpected(AppError::io(end.error()));
    // A poll that finds the child still running leaves exit_ empty and answers an empty optional.
    if (*end) exit_ = exit_of(**end);
    return exit_;
  }

  Result<ProcessExit> kill_group(std::chrono::milliseconds grace) override {
    if (exit_) return *exit_;
    auto end = platform::kill_process_group(pid_, grace);
    if (!end) {
      // After a time-out the reaper owns the child.
      abandoned_ = end.error() == std::errc::timed_out;
      return std::unexpected(AppError::io(end.error()));
    }
    exit_ = exit_of(*end);
    return *exit_;
  }

  Result<bool> group_listens_on(std::uint16_t port) override {
    auto listening = platform::group_listens_on(pid_, port);
    if (!listening) return std::unexpected(AppError::io(listening.error()));
    return *listening;
  }

 private:
  int pid_;
  std::optional<ProcessExit> exit_;
  bool abandoned_ = false;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec,
                                              const std::filesystem::path& output) override {
    auto pid = platform::spawn_process(platform_spec(spec), output);
    if (!pid) return std::unexpected(AppError::io(pid.error()));
    return std::make_unique<PosixChild>(*pid);
  }

  Result<CaptureResult> run_capture(const ProcessSpec& spec, std::chrono::milliseconds timeout,
                                    std::size_t max_bytes) override {
    auto run = platform::run_captured(platform_spec(spec), timeout, max_bytes);
    if (!run) return std::unexpected(AppError::io(run.error()));
    return CaptureResult{exit_of(run->end), std::move(run->output), std::move(run->errors),
                         run->truncated, run->timed_out};
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    // r keeps only the address of this local list, which stays valid because curl_exchange runs
    // and returns within send.
    platform::CurlHeaders headers;
    for (const HttpHeader& h : request.headers) headers.emplace_back(h.name, h.value);
    platform::CurlRequest r;
    r.method = request.method;
    r.url = request.url;
    r.headers = &headers;
    r.body = request.body;
    r.connect_timeout = request.connect_timeout;
    r.total_timeout = request.total_timeout;
    r.stall_timeout = request.stall_timeout;
    r.max_body_bytes = request.max_body_bytes;
    r.follow_redirects = request.follow_redirects;
    if (request.on_response)
      r.on_response = [&](long status, const platform::CurlHeaders& head) {
        return request.on_response(response_of(status, head));
      };
    r.on_body = request.on_body;
    r.cancel = request.cancel;
    auto done = platform::curl_exchange(r);
    // A failed exchange becomes an http AppError carrying the platform's error text.
    if (!done) return std::unexpected(AppError::http(std::move(done.error().text)));
    return response_of(done->status, done->headers);
  }

 private:
  static HttpResponse response_of(long status, const platform::CurlHeaders& head) {
    // Header pairs are copied in the order the platform list holds them.
    HttpResponse response{static_cast<int>(status), {}};
    for (const auto& [name, value] : head) response.headers.push_back({name, value});
    return response;
  }
};

class PathProgramLookup final : public ProgramLookup {
 public:
  std::optional<std::filesystem::path> find(std::string_view name) override {
    return platform::find_program(name);
  }
};

}  // namespace

struct SystemEnvironment::Parts {
  SystemClock clock;
  PosixProcessRunner processes;
  CurlHttpClient http;
  PathProgramLookup programs;
};

// parts_ is declared before env_, so it is built first and env_ can bind references to its
// members.
SystemEnvironment::SystemEnvironment(OutsideAddresses addresses)
    : parts_(std::make_unique<Parts>()),
      env_{parts_->clock, parts_->processes, parts_->http, parts_->programs, std::move(addresses)} {
}

SystemEnvironment::~SystemEnvironment() = default;

}  // namespace vantrel
