#pragma once

// Stand-ins for the outside world of the core: a clock that moves only when told (or slept on),
// a process runner and an HTTP client that answer from scripts and keep what they were asked,
// a program search over a fixed table, and an event emitter that records.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.hpp"
#include "core/events.hpp"

namespace vantrel::fakes {

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point system_now() override {
    std::lock_guard lock(mutex_);
    return system_;
  }
  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  // Moves both clocks on by `duration` at once.
  void sleep_for(std::chrono::milliseconds duration) override { advance(duration); }

  void advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    system_ += duration;
    steady_ += duration;
    slept_ += duration;
  }
  void set_unix_seconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    system_ = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  }
  std::chrono::milliseconds slept() {
    std::lock_guard lock(mutex_);
    return slept_;
  }

 private:
  std::mutex mutex_;
  std::chrono::system_clock::time_point system_{std::chrono::seconds(1'700'000'000)};
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::milliseconds slept_{0};
};

// A child that runs until `finish` is called (or it is killed).
class FakeChild final : public ChildProcess {
 public:
  explicit FakeChild(int pid) : pid_(pid) {}

  int pid() const override { return pid_; }
  Result<std::optional<ProcessExit>> try_wait() override {
    std::lock_guard lock(mutex_);
    return exit_;
  }
  Result<ProcessExit> kill_group(std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    ++kills_;
    if (!exit_) exit_ = ProcessExit{std::nullopt, 15};
    return *exit_;
  }

  Result<bool> group_listens_on(std::uint16_t) override {
    std::lock_guard lock(mutex_);
    return listening_;
  }

  void finish(ProcessExit exit) {
    std::lock_guard lock(mutex_);
    exit_ = exit;
  }
  // Whether group_listens_on answers yes (the default).
  void set_listening(bool listening) {
    std::lock_guard lock(mutex_);
    listening_ = listening;
  }
  int kills() {
    std::lock_guard lock(mutex_);
    return kills_;
  }

 private:
  std::mutex mutex_;
  int pid_;
  std::optional<ProcessExit> exit_;
  int kills_ = 0;
  bool listening_ = true;
};

class FakeProcessRunner final : public ProcessRunner {
 public:
  struct Spawned {
    ProcessSpec spec;
    std::filesystem::path output;
    std::shared_ptr<FakeChild> child;
  };
  struct Captured {
    ProcessSpec spec;
    std::chrono::milliseconds timeout;
    std::size_t max_bytes;
  };
  using CaptureScript = std::function<Result<CaptureResult>(const ProcessSpec&)>;
  using SpawnScript = std::function<Result<void>(const ProcessSpec&)>;

  // Decides whether a spawn succeeds; the default lets every spawn succeed.
  void on_spawn(SpawnScript script) {
    std::lock_guard lock(mutex_);
    spawn_script_ = std::move(script);
  }
  // Answers run_capture; the default is an `Io` error naming the program.
  void on_capture(CaptureScript script) {
    std::lock_guard lock(mutex_);
    capture_script_ = std::move(script);
  }

  Result<std::unique_ptr<ChildProcess>> spawn(const ProcessSpec& spec,
                                              const std::filesystem::path& output) override {
    std::lock_guard lock(mutex_);
    if (spawn_script_)
      if (auto ok = spawn_script_(spec); !ok) return std::unexpected(ok.error());
    auto child = std::make_shared<FakeChild>(next_pid_++);
    spawned_.push_back({spec, output, child});
    // The handle shares the fake child with the record, so tests can finish it.
    struct Handle final : ChildProcess {
      std::shared_ptr<FakeChild> child;
      int pid() const override { return child->pid(); }
      Result<std::optional<ProcessExit>> try_wait() override { return child->try_wait(); }
      Result<ProcessExit> kill_group(std::chrono::milliseconds grace) override {
        return child->kill_group(grace);
      }
      Result<bool> group_listens_on(std::uint16_t port) override {
        return child->group_listens_on(port);
      }
    };
    auto handle = std::make_unique<Handle>();
    handle->child = std::move(child);
    return handle;
  }

  Result<CaptureResult> run_capture(const ProcessSpec& spec, std::chrono::milliseconds timeout,
                                    std::size_t max_bytes) override {
    CaptureScript script;
    {
      std::lock_guard lock(mutex_);
      captured_.push_back({spec, timeout, max_bytes});
      script = capture_script_;
    }
    if (script) return script(spec);
    return std::unexpected(AppError(ErrorKind::Io, "no fake answer for " + spec.program.string()));
  }

  std::vector<Spawned> spawned() {
    std::lock_guard lock(mutex_);
    return spawned_;
  }
  std::vector<Captured> captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }

 private:
  std::mutex mutex_;
  SpawnScript spawn_script_;
  CaptureScript capture_script_;
  std::vector<Spawned> spawned_;
  std::vector<Captured> captured_;
  int next_pid_ = 1000;
};

class FakeHttpClient final : public HttpClient {
 public:
  // One scripted answer: the response head and the body pieces handed to `on_body`.
  struct Answer {
    HttpResponse head;
    std::vector<std::string> pieces;
  };
  using Script = std::function<Result<Answer>(const HttpRequest&)>;

  // Answers every request; the default is an `Http` error naming the URL.
  void on_request(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      script = script_;
    }
    if (!script) return std::unexpected(AppError::http("no fake answer for " + request.url));
    auto answer = script(request);
    if (!answer) return std::unexpected(answer.error());
    if (request.on_response && !request.on_response(answer->head))
      return std::unexpected(AppError::http("transfer stopped by the receiver"));
    std::uint64_t size = 0;
    for (const std::string& piece : answer->pieces) {
      size += piece.size();
      if (size > request.max_body_bytes)
        return std::unexpected(AppError::http("response body larger than " +
                                              std::to_string(request.max_body_bytes) + " bytes"));
      if (request.on_body && !request.on_body(piece))
        return std::unexpected(AppError::http("transfer stopped by the receiver"));
    }
    return answer->head;
  }

  // The requests seen so far, callbacks included.
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  Script script_;
  std::vector<HttpRequest> requests_;
};

class FakeProgramLookup final : public ProgramLookup {
 public:
  void add(std::string name, std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    programs_[std::move(name)] = std::move(path);
  }
  std::optional<std::filesystem::path> find(std::string_view name) override {
    std::lock_guard lock(mutex_);
    auto it = programs_.find(std::string(name));
    if (it == programs_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::filesystem::path> programs_;
};

// The four fakes as one environment, with every outside address on a closed loopback port.
struct FakeEnvironment {
  FakeClock clock;
  FakeProcessRunner processes;
  FakeHttpClient http;
  FakeProgramLookup programs;
  Environment env{clock, processes, http, programs, OutsideAddresses::all_at(kClosedLoopback)};
};

// Keeps every event in emission order.
class RecordingEvents final : public EventEmitter {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
    friend bool operator==(const Event&, const Event&) = default;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace vantrel::fakes
