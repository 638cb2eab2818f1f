#include "support/fake_http.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

extern char** environ;

namespace vantrel::fakes {

namespace fs = std::filesystem;

Result<void> LoopbackListener::start(Handler handler) {
  server_.Get(".*", [handler = std::move(handler)](const httplib::Request& req,
                                                   httplib::Response& res) { handler(req, res); });
  // Idle keep-alive connections must not hold up stop() for long.
  server_.set_keep_alive_timeout(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  // A port of zero or below means the bind failed.
  if (port_ <= 0) return std::unexpected(AppError::http("cannot bind a port on 127.0.0.1"));
  // The shared flag lets the wait below end when listen_after_bind returns without the server ever
  // running, instead of spinning forever.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_.listen_after_bind();
    *ended = true;
  });
  // stop() reaches only a server that is already running.
  while (!server_.is_running() && !*ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void LoopbackListener::stop() {
  // Set before server_.stop(), so pause() in a running body provider returns false and the
  // connection thread can finish, letting the join complete.
  stopping_ = true;
  // Without a started thread only the flag changes, so stop() before start() or a second call does
  // nothing more.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

namespace {

// Sleeps `delay` in short steps; false when the server stops or the client went away.
bool pause(std::chrono::milliseconds delay, const std::atomic<bool>& stopping,
           httplib::DataSink& sink) {
  // Checks in 5 ms steps, so a stop or a vanished client is seen within about 5 ms; a 100 ms delay
  // makes about 20 checks.
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping || !sink.is_writable()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping;
}

}  // namespace

void serve_status(httplib::Response& res, int status) {
  res.status = status;
  // The doubled braces are fmt escapes: status 404 gives {"message":"fake answer 404"}.
  res.set_content(fmt::format(R"({{"message":"fake answer {}"}})", status), "application/json");
}

void serve_body(httplib::Response& res, std::shared_ptr<const std::string> body,
                const std::string& content_type, const ServeKnobs& knobs,
                const std::string& location, const std::atomic<bool>& stopping) {
  // A non-2xx status wins over every other knob.
  if (knobs.status < 200 || knobs.status > 299) {
    serve_status(res, knobs.status);
    return;
  }
  // The redirect always uses 302, whatever 2xx status was asked for.
  if (knobs.redirect) {
    res.status = 302;
    res.set_header("Location", location);
    return;
  }
  res.status = knobs.status;
  // A broken body stops after half of its bytes; the server then drops the connection.
  const std::size_t limit = knobs.broken_body ? body->size() / 2 : body->size();
  const bool slow = knobs.chunk_delay.count() > 0;
  // A slow body is sent chunk_bytes at a time (at least 1) with a pause before each chunk;
  // otherwise 64 KiB steps. A 1000-byte broken body stops at 500 bytes.
  const std::size_t step = slow ? std::max<std::size_t>(knobs.chunk_bytes, 1) : 64 * 1024;
  const bool broken = knobs.broken_body;
  const auto delay = knobs.chunk_delay;

  // The sent counter is shared because httplib calls this provider repeatedly; a broken body
  // returns false at the limit without done(), so the chunked stream ends without its final chunk.
  if (knobs.no_content_length) {
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(content_type,
                                     [body, sent, limit, step, broken, slow, delay, &stopping](
                                         std::size_t, httplib::DataSink& sink) {
                                       if (*sent >= limit) {
                                         if (broken) return false;
                                         sink.done();
                                         return true;
                                       }
                                       if (slow && !pause(delay, stopping, sink)) return false;
                                       const std::size_t n = std::min(step, limit - *sent);
                                       if (!sink.write(body->data() + *sent, n)) return false;
                                       *sent += n;
                                       return true;
                                     });
    return;
  }
  // The full size is announced even for a broken body, so stopping at the limit leaves the
  // response short of its Content-Length. `stopping` is captured by reference and must outlive the
  // response.
  res.set_content_provider(body->size(), content_type,
                           [body, limit, step, slow, delay, &stopping](
                               std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= limit) return false;
                             if (slow && !pause(delay, stopping, sink)) return false;
                             const std::size_t n = std::min({step, length, limit - offset});
                             return sink.write(body->data() + offset, n);
                           });
}

SeenRequest seen_request(const httplib::Request& req, UrlForm form) {
  SeenRequest seen;
  seen.form = form;
  seen.target = req.target;
  seen.user_agent = req.get_header_value("User-Agent");
  seen.accept = req.get_header_value("Accept");
  return seen;
}

// An empty argv or a failed pipe returns the default ProgramRun. Standard output and error share
// the pipe's write end, standard input is /dev/null, and posix_spawnp searches PATH for argv[0].
ProgramRun run_program(const std::vector<std::string>& argv) {
  ProgramRun run;
  int fds[2];
  if (argv.empty() || ::pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    run.output = fmt::format("cannot start {}: error {}", argv[0], spawned);
    return run;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      run.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  // waitpid is retried on EINTR; exit_code is set only for a normal exit, so a child killed by a
  // signal keeps the default value.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

Result<fs::path> make_temp_dir(std::string_view stem) {
  // mkdtemp replaces the six X characters in the buffer in place, giving for example
  // <tmp>/stem-ab12Cd.
  std::string tmpl = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", stem)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(AppError::io(errno));
  return fs::path(tmpl);
}

}  // namespace vantrel::fakes
