// vantrel-tts-bridge: the host layer and the page over loopback HTTP, for browser tests and
// scripted checks. Never part of the release program.
//
//   vantrel-tts-bridge [--root DIR] [--port N] [--test-hooks]
//                      [--github-api URL] [--hub-modelscope URL] [--hub-hf URL]
//
// The three addresses (GitHub's REST API, the ModelScope and Hugging Face hubs) default to a
// closed loopback port, so that a bridge never sends a request off the machine unless told to.
// Prints one line, "bridge listening on http://127.0.0.1:PORT/?token=TOKEN", once it accepts
// connections. The page's own files are served to any request for this host; everything else
// (commands, events, local files, test hooks) needs the token in the X-Bridge-Token header.
// The page reads the token from the address it was opened with. No cookie carries it: cookies
// are not scoped by port, so a browser would send one to every other service on 127.0.0.1.
#include <httplib.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/bounded_server.hpp"
#include "bridge/event_streams.hpp"
#include "bridge/options.hpp"
#include "bridge/reply_waiter.hpp"
#include "bridge/routes.hpp"
#include "bridge/stand_ins.hpp"
#include "core/log.hpp"
#include "platform/fs_walk.hpp"
#include "shell/app_runtime.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"

namespace vantrel::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void request_stop(int) {
  g_stop_requested.store(true);
}

// A broken connection is an error where it is written, not a signal; SIGINT and SIGTERM stop.
void handle_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int b = byte(rd);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<fs::path> make_temp_root() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path dir = base / ("vantrel-bridge-" + random_hex(6));
    if (fs::create_directory(dir, ec)) return dir;
  }
  return std::nullopt;
}

// The root folder the options name, or else a fresh temporary one.
std::optional<fs::path> root_folder(const Options& options) {
  if (options.root) return fs::absolute(*options.root);
  return make_temp_root();
}

// A folder this run made for itself, removed with its contents when the run ends.
struct OwnedFolder {
  fs::path path;
  ~OwnedFolder() { remove(); }
  void remove() const {
    if (!path.empty()) (void)platform::remove_tree(path);
  }
};

// Binds `svr` to 127.0.0.1 at `port`, or at any free port for 0; the port, or -1. `listening`
// gets the listening socket.
int bind_loopback(BoundedServer& svr, int port, socket_t& listening) {
  // httplib's default options add SO_REUSEPORT, which would let a second bridge share the port.
  // No Nagle delay: a reply is small and written in pieces.
  svr.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listening = sock;
  });
  if (port == 0) return svr.bind_to_any_port("127.0.0.1");
  return svr.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Serves on a thread of its own, prints `ready_line` once connections are accepted, and runs until
// a signal asks to stop or the server ends by itself. Then stops the server, calls `wake` for the
// handlers that wait, and joins the thread. Whether the server ended by itself.
bool serve_until_stopped(BoundedServer& svr, socket_t listening, const std::string& ready_line,
                         const std::function<void()>& wake) {
  // httplib listens with a backlog of 5: a burst of connections would overflow it, and the
  // kernel drops what does not fit.
  ::listen(listening, SOMAXCONN);
  std::atomic<bool> ended{false};
  std::thread listener([&] {
    svr.listen_after_bind();
    ended = true;
  });
  while (!svr.is_running() && !ended.load()) std::this_thread::sleep_for(1ms);
  std::printf("%s\n", ready_line.c_str());
  std::fflush(stdout);

  while (!g_stop_requested.load() && !ended.load()) std::this_thread::sleep_for(50ms);
  const bool failed = ended.load() && !g_stop_requested.load();
  svr.stop();
  wake();
  listener.join();
  return failed;
}

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    write_stderr_line(kUsage);
    return 2;
  }
  handle_signals();

  const std::optional<fs::path> root = root_folder(*options);
  if (!root) {
    write_stderr_line("[bridge] cannot create a temporary root folder");
    return 1;
  }
  // Declared first, so it runs last.
  const OwnedFolder own_root{options->root ? fs::path() : *root};

  const shell::AppContext ctx = shell::generate_context();
  // The host's transport; it outlives the runtime's host.
  EventStreams streams;
  RecordingWindow window;
  QueuedDialogs dialogs;
  ReplyWaiter replies;
  shell::AppRuntime runtime(options->addresses, ctx.fixed_scope);
  if (auto started = runtime.start(*root); !started) {
    write_stderr_line("[bridge] set-up failed: " + started.error().message());
    return 1;
  }
  shell::Host& host = runtime.serve(streams, window, dialogs);

  BoundedServer svr;
  socket_t listening = INVALID_SOCKET;
  const int port = bind_loopback(svr, options->port, listening);
  if (port <= 0) {
    write_stderr_line("[bridge] cannot listen on 127.0.0.1:" + std::to_string(options->port));
    return 1;
  }

  Bridge bridge{ctx,
                runtime.scope(),
                host,
                runtime.events(),
                streams,
                window,
                dialogs,
                replies,
                RequestGate{random_hex(16), port},
                options->test_hooks};
  bridge.install(svr);

  const std::string ready_line = "bridge listening on http://127.0.0.1:" + std::to_string(port) +
                                 "/?token=" + bridge.gate.token;
  const bool failed = serve_until_stopped(svr, listening, ready_line, [&] {
    streams.stop();
    replies.stop();
  });
  runtime.stop();
  // A command still running (a download that trickles, a start-up install) is not waited for:
  // the process ends as the window program's does, once the folder this run made is gone.
  own_root.remove();
  shell::end_process(failed ? 1 : 0);
}

}  // namespace
}  // namespace vantrel::bridge

int main(int argc, char** argv) {
  return vantrel::bridge::run(argc, argv);
}
