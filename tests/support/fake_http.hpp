#pragma once

// Shared parts of the in-process fake servers: a loopback listener on a free port, the knobs that
// change how an answer is delivered, and a small program runner for bsdtar.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/app_error.hpp"

namespace vantrel::fakes {

// Which of a fake's two address forms a request came through.
enum class UrlForm { Direct, Mirror };

// How one answer is delivered. The default is a plain 200 with Content-Length.
struct ServeKnobs {
  int status = 200;                          // other than 2xx: a short JSON error body instead
  bool no_content_length = false;            // chunked transfer, no Content-Length
  bool broken_body = false;                  // the connection drops after half of the body
  bool redirect = false;                     // first a 302 to the same resource under /_storage
  std::chrono::milliseconds chunk_delay{0};  // slow body: a pause before every chunk
  std::size_t chunk_bytes = 1024;            // chunk size of a slow body
};

// One request as a fake saw it.
struct SeenRequest {
  UrlForm form = UrlForm::Direct;
  std::string target;  // path and query as sent
  std::string user_agent;
  std::string accept;
};

// Path prefix of redirect targets.
inline constexpr std::string_view kStoragePrefix = "/_storage";

// An httplib server bound to 127.0.0.1 on a free port, listening on its own thread.
class LoopbackListener {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackListener() = default;
  ~LoopbackListener() { stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Every GET goes to `handler`.
  Result<void> start(Handler handler);
  void stop();

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // True once stop() has begun: slow bodies end early.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

// Answers `res` with `body` as the knobs say. `location` is the absolute redirect target, used
// when `knobs.redirect` is set.
void serve_body(httplib::Response& res, std::shared_ptr<const std::string> body,
                const std::string& content_type, const ServeKnobs& knobs,
                const std::string& location, const std::atomic<bool>& stopping);

// A JSON error answer with the given status.
void serve_status(httplib::Response& res, int status);

SeenRequest seen_request(const httplib::Request& req, UrlForm form);

// Runs a program found on PATH with the given arguments (no shell) and waits for it.
struct ProgramRun {
  int exit_code = -1;  // -1 when it could not be started or did not exit normally
  std::string output;  // standard output and standard error together
};
ProgramRun run_program(const std::vector<std::string>& argv);

// A fresh folder under the system temp folder.
Result<std::filesystem::path> make_temp_dir(std::string_view stem);

}  // namespace vantrel::fakes
