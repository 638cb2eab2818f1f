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

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/bounded_server.hpp"
#include "bridge/event_streams.hpp"
#include "bridge/stand_ins.hpp"
#include "commands/command_table.hpp"
#include "commands/app_setup.hpp"
#include "core/event_relay.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "commands/router.hpp"
#include "core/system_environment.hpp"
#include "core/worker_pool.hpp"
#include "engine/engine_startup.hpp"
#include "engine/server_process.hpp"
#include "platform/fs_walk.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"

namespace vantrel::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kReplyTimeout = 10min;
// How often an idle event stream gets a comment line, so that a vanished reader frees its thread.
constexpr auto kHeartbeat = 5s;
// Event streams open at once; each holds a connection for as long as it runs. A page opens one.
constexpr int kMaxEventStreams = 32;
// The largest request body read. The biggest envelope the page sends is voices_save or
// voices_update with a recording as Base64: 16-bit mono WAV, so 64 MiB of text holds 48 MiB of
// audio, over 8 minutes at 48 kHz and 2 at 192 kHz, where reference clips run to 30 s.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
constexpr std::string_view kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kUsage =
    "usage: vantrel-tts-bridge [--root DIR] [--port N] [--test-hooks] [--github-api URL] "
    "[--hub-modelscope URL] [--hub-hf URL]";

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void request_stop(int) {
  g_stop_requested.store(true);
}

struct Options {
  std::optional<fs::path> root;
  int port = 0;
  bool test_hooks = false;
  OutsideAddresses addresses = OutsideAddresses::all_at(kClosedLoopback);
};

// An http or https address with a host; trailing "/" are dropped.
std::optional<std::string> base_url(std::string_view v) {
  while (v.ends_with('/')) v.remove_suffix(1);
  for (const std::string_view scheme : {"http://", "https://"})
    if (v.starts_with(scheme) && v.size() > scheme.size()) return std::string(v);
  return std::nullopt;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--test-hooks") {
      o.test_hooks = true;
    } else if (arg == "--root" && i + 1 < argc) {
      o.root = fs::path(argv[++i]);
    } else if ((arg == "--github-api" || arg == "--hub-modelscope" || arg == "--hub-hf") &&
               i + 1 < argc) {
      auto url = base_url(argv[++i]);
      if (!url) return std::nullopt;
      (arg == "--github-api"       ? o.addresses.github_api
       : arg == "--hub-modelscope" ? o.addresses.modelscope
                                   : o.addresses.huggingface) = std::move(*url);
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      auto r = std::from_chars(v.data(), v.data() + v.size(), o.port);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || o.port < 0 || o.port > 65535)
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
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

// A folder this run made for itself, removed with its contents when the run ends.
struct OwnedFolder {
  fs::path path;
  ~OwnedFolder() { remove(); }
  void remove() const {
    if (!path.empty()) (void)platform::remove_tree(path);
  }
};

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an Accept-Encoding list takes Brotli: "br", or else "*", listed with a weight above 0.
// A malformed weight counts as 0.
bool accepts_brotli(std::string_view list) {
  std::optional<bool> br, any;
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    std::string_view element = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    const std::size_t semi = std::min(element.find(';'), element.size());
    const std::string_view coding = trim_ows(element.substr(0, semi));
    bool wanted = true;
    for (element.remove_prefix(semi); !element.empty();) {
      element.remove_prefix(1);  // the ';'
      const std::size_t next = std::min(element.find(';'), element.size());
      const std::string_view param = trim_ows(element.substr(0, next));
      element.remove_prefix(next);
      if (param.size() < 2 || !iequals(param.substr(0, 2), "q=")) continue;
      const std::string_view q = param.substr(2);
      wanted = !q.empty() && q.find_first_not_of("0123456789.") == std::string_view::npos &&
               q.find_first_of("123456789") != std::string_view::npos;
    }
    if (iequals(coding, "br"))
      br = wanted;
    else if (coding == "*")
      any = wanted;
  }
  return br.value_or(any.value_or(false));
}

// Sends `bytes` as they are, whatever the client accepts: httplib never re-encodes a sized
// provider. `owner` keeps the bytes alive. `length` is announced: more than `bytes` for a HEAD.
void send_as_is(httplib::Response& res, std::uint64_t length, std::string_view bytes,
                std::shared_ptr<const void> owner, const std::string& content_type) {
  if (length == 0) return res.set_content(std::string(), content_type);
  res.set_content_provider(length, content_type,
                           [bytes, owner = std::move(owner)](std::size_t offset, std::size_t size,
                                                             httplib::DataSink& sink) {
                             if (offset + size > bytes.size()) return false;
                             return sink.write(bytes.data() + offset, size);
                           });
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Waits for the host's reply to one request; the reply may come from a worker thread.
class ReplyWaiter {
 public:
  struct Slot {
    std::optional<std::string> envelope;
  };

  shell::Host::ReplyFn deliverer(std::shared_ptr<Slot> slot) {
    return [this, slot = std::move(slot)](std::string envelope) {
      std::lock_guard lock(mutex_);
      slot->envelope = std::move(envelope);
      wake_.notify_all();
    };
  }

  // The reply; nothing on timeout or shut-down.
  std::optional<std::string> wait(Slot& slot) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kReplyTimeout, [&] { return stopping_ || slot.envelope.has_value(); });
    return std::move(slot.envelope);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

struct Bridge {
  const shell::AppContext& ctx;
  const shell::AssetScope& scope;
  shell::Host& host;
  EventEmitter& events;
  EventStreams& streams;
  RecordingWindow& window;
  QueuedDialogs& dialogs;
  ReplyWaiter& replies;
  std::string token;
  int port = 0;
  bool test_hooks = false;
  std::atomic<int> open_streams{0};

  bool has_token(const httplib::Request& req) const {
    return req.get_header_value_count("X-Bridge-Token") == 1 &&
           same_secret(req.get_header_value("X-Bridge-Token"), token);
  }

  // The page's own files: the same bytes for everyone, nothing private in them.
  static bool is_page_file(const httplib::Request& req) {
    return (req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/_");
  }

  bool host_allowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool origin_allowed(const httplib::Request& req) const {
    const std::string p = std::to_string(port);
    for (std::size_t i = 0, n = req.get_header_value_count("Origin"); i < n; ++i) {
      const std::string origin = req.get_header_value("Origin", i);
      if (origin != "http://127.0.0.1:" + p && origin != "http://localhost:" + p) return false;
    }
    return true;
  }

  // Why a request is refused before its body is read; nothing when it may go on.
  std::optional<std::pair<int, std::string_view>> refusal(const httplib::Request& req) const {
    if (!host_allowed(req) || !origin_allowed(req)) return std::pair{403, "forbidden"};
    const bool has_body =
        req.has_header("Transfer-Encoding") ||
        (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    constexpr std::pair<int, std::string_view> kNoBody{400, "a request body is only for POST"};
    if (is_page_file(req)) return has_body ? std::optional(kNoBody) : std::nullopt;
    if (!has_token(req)) return std::pair{403, "forbidden"};
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
      return std::pair{405, "method not allowed"};
    if (req.method != "POST") return has_body ? std::optional(kNoBody) : std::nullopt;
    // httplib would inflate a compressed body past the length it was allowed.
    if (req.has_header("Content-Encoding"))
      return std::pair{415, "a request body must not be compressed"};
    std::uint64_t length = 0;
    const std::string value = req.get_header_value("Content-Length");
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (req.has_header("Transfer-Encoding") || req.get_header_value_count("Content-Length") != 1 ||
        ec != std::errc() || end != value.data() + value.size())
      return std::pair{411, "a request body needs one Content-Length"};
    if (length > kMaxBodyBytes) return std::pair{413, "request body too large"};
    return std::nullopt;
  }

  void install(httplib::Server& svr) {
    svr.set_payload_max_length(kMaxBodyBytes);
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const auto refused = refusal(req);
      if (!refused) return httplib::Server::HandlerResponse::Unhandled;
      res.status = refused->first;
      // What the client has not sent yet is never read: it must not send it on this connection.
      res.set_header("Connection", "close");
      res.set_content(std::string(refused->second), std::string(kPlainText));
      return httplib::Server::HandlerResponse::Handled;
    });

    svr.Post("/_ipc", [this](const auto& req, auto& res) { ipc(req, res); });
    svr.Get("/_ipc/events", [this](const auto& req, auto& res) { event_stream(req, res); });
    svr.Get(R"(/_asset/[\s\S]*)", [this](const auto& req, auto& res) { local_file(req, res); });
    svr.Post(R"(/_asset/[\s\S]*)", [this](const auto& req, auto& res) { local_file(req, res); });
    svr.Post("/_test/dialog", [this](const auto& req, auto& res) { queue_dialog(req, res); });
    svr.Get("/_test/window-ops", [this](const auto&, auto& res) {
      res.set_content(json::write_value(json::Value(window.operations())), "application/json");
    });
    if (test_hooks) {
      svr.Post("/_test/emit", [this](const auto& req, auto& res) { emit(req, res); });
      svr.Post("/_test/channel", [this](const auto& req, auto& res) { channel(req, res); });
    }
    svr.Get(R"(/[\s\S]*)", [this](const auto& req, auto& res) { page_file(req, res); });
  }

  static void bad_request(httplib::Response& res, std::string_view why) {
    res.status = 400;
    res.set_content(std::string(why), std::string(kPlainText));
  }

  void ipc(const httplib::Request& req, httplib::Response& res) {
    auto slot = std::make_shared<ReplyWaiter::Slot>();
    switch (host.handle_message(req.body, replies.deliverer(slot))) {
      case shell::Host::Outcome::Greeting:
        res.status = 204;
        return;
      case shell::Host::Outcome::Dropped:
        return bad_request(res, "malformed envelope");
      case shell::Host::Outcome::Replying:
        break;
    }
    auto reply = replies.wait(*slot);
    if (!reply) {
      res.status = 503;
      res.set_content("no reply from the host", std::string(kPlainText));
      return;
    }
    // Sent as built: no copy, and no compression, which costs far more than loopback saves.
    auto envelope = std::make_shared<const std::string>(std::move(*reply));
    send_as_is(res, envelope->size(), *envelope, envelope, "application/json");
  }

  void event_stream(const httplib::Request&, httplib::Response& res) {
    if (open_streams.fetch_add(1) >= kMaxEventStreams) {
      --open_streams;
      res.status = 503;
      res.set_content("too many event streams", std::string(kPlainText));
      return;
    }
    res.set_header("Cache-Control", "no-store");
    const std::uint64_t id = streams.subscribe();
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, id, greeted](std::size_t, httplib::DataSink& sink) {
          static constexpr std::string_view kOk = ": ok\n\n", kHeartbeatLine = ":\n";
          if (!*greeted) {
            *greeted = true;
            return sink.write(kOk.data(), kOk.size());
          }
          std::deque<EventStreams::Item> batch;
          switch (streams.wait(id, batch, kHeartbeat)) {
            case EventStreams::Wait::Stopped:
              sink.done();
              return true;
            case EventStreams::Wait::Dropped:
              return false;  // the reader fell too far behind
            case EventStreams::Wait::Idle:
              return sink.write(kHeartbeatLine.data(), kHeartbeatLine.size());
            case EventStreams::Wait::Ready:
              break;
          }
          // httplib refuses a write once the reader has hung up; what it did not take goes
          // back to the backlog for the next stream.
          bool ok = true;
          while (ok && !batch.empty()) {
            const std::string frame = sse_frame(batch.front().envelope);
            ok = sink.write(frame.data(), frame.size());
            if (ok) batch.pop_front();
          }
          if (!ok) streams.unsubscribe(id, std::move(batch));
          return ok;
        },
        [this, id](bool) {
          streams.unsubscribe(id);
          --open_streams;
        });
  }

  void local_file(const httplib::Request& req, httplib::Response& res) {
    // req.path is already decoded; the raw target keeps the encoding serve_local_file expects.
    std::string_view target = req.target;
    target = target.substr(0, target.find('?'));
    if (!target.starts_with(shell::kAssetRoute)) return bad_request(res, "malformed asset path");
    target.remove_prefix(shell::kAssetRoute.size());
    std::optional<std::string> range;
    if (req.has_header("Range")) range = req.get_header_value("Range");
    shell::AssetResponse r = shell::serve_local_file(scope, target, req.method, range);
    // The range is applied above; keep httplib from applying it to the body again.
    const_cast<httplib::Request&>(req).ranges.clear();

    res.status = r.status;
    std::size_t head_length = 0;
    for (const auto& [key, value] : r.headers) {
      if (key == "Content-Length")
        std::from_chars(value.data(), value.data() + value.size(), head_length);
      else
        res.set_header(key, value);
    }
    const std::uint64_t length = req.method == "HEAD" ? head_length : r.body_length();
    if (length == 0) {
      res.set_header("Content-Type", r.content_type);
      return;
    }
    // A sized provider: sent as is, never re-encoded, so Content-Range stays true. A file goes
    // out one bounded piece at a time.
    if (r.file) {
      res.set_content_provider(
          length, r.content_type,
          [span = std::move(*r.file), buffer = std::make_shared<std::string>()](
              std::size_t offset, std::size_t size, httplib::DataSink& sink) {
            if (offset >= span.length) return false;
            buffer->resize(
                std::min<std::uint64_t>({size, span.length - offset, shell::kFileChunkBytes}));
            auto n = span.file->read_at(span.offset + offset, *buffer);
            // A file cut short since it was opened ends the response early.
            if (!n || *n == 0) return false;
            return sink.write(buffer->data(), *n);
          });
      return;
    }
    auto body = std::make_shared<const std::string>(std::move(r.body));
    send_as_is(res, length, *body, body, r.content_type);
  }

  // A Brotli-stored file goes out as stored to a client that takes Brotli, decoded to any other.
  void page_file(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Vary", "Accept-Encoding");
    const std::string_view path = req.path == "/" ? std::string_view("/index.html") : req.path;
    std::string accepted;
    for (std::size_t i = 0, n = req.get_header_value_count("Accept-Encoding"); i < n; ++i)
      accepted += req.get_header_value("Accept-Encoding", i) + ",";
    const EmbeddedEntry* stored = find_embedded_entry(ctx.assets, path);
    shell::AssetResponse r;
    if (stored != nullptr && stored->brotli && accepts_brotli(accepted)) {
      r.content_type = std::string(shell::content_type_for(path));
      res.set_header("Content-Encoding", "br");
      send_as_is(res, stored->size, {reinterpret_cast<const char*>(stored->data), stored->size},
                 nullptr, r.content_type);
    } else {
      r = shell::serve_embedded(ctx.assets, req.path);
      auto body = std::make_shared<const std::string>(std::move(r.body));
      send_as_is(res, body->size(), *body, body, r.content_type);
    }
    res.status = r.status;
    for (const auto& [key, value] : r.headers) res.set_header(key, value);
    if (r.status == 200 && r.content_type.starts_with("text/html"))
      res.set_header("Content-Security-Policy", std::string(kCsp));
  }

  void queue_dialog(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse_value(req.body);
    if (!body || !body->is_object() || !body->contains("path"))
      return bad_request(res, "expected {\"path\": string | null}");
    const json::Value& path = (*body)["path"];
    if (path.is_null())
      dialogs.push(std::nullopt);
    else if (path.is_string())
      dialogs.push(path.get<std::string>());
    else
      return bad_request(res, "expected {\"path\": string | null}");
    res.status = 204;
  }

  void emit(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse_value(req.body);
    if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string())
      return bad_request(res, "expected {\"event\": string, \"payload\": any}");
    const json::Value payload = body->contains("payload") ? (*body)["payload"] : json::Value();
    events.emit((*body)["event"].get<std::string>(), json::write_value(payload));
    res.status = 204;
  }

  void channel(const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse_value(req.body);
    auto is_count = [&](const char* key) {
      return body && body->is_object() && body->contains(key) && (*body)[key].is_number_unsigned();
    };
    if (!is_count("channel") || !is_count("count"))
      return bad_request(res, "expected {\"channel\": unsigned, \"count\": unsigned}");
    auto ch = host.open_channel((*body)["channel"].get<std::uint64_t>());
    const auto count = (*body)["count"].get<std::uint64_t>();
    for (std::uint64_t i = 0; i < count; ++i) ch->send(std::to_string(i));
    res.status = 204;
  }
};

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    write_stderr_line(kUsage);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  fs::path root;
  if (options->root) {
    root = fs::absolute(*options->root);
  } else if (auto tmp = make_temp_root()) {
    root = *tmp;
  } else {
    write_stderr_line("[bridge] cannot create a temporary root folder");
    return 1;
  }
  // Declared first, so it runs last.
  const OwnedFolder own_root{options->root ? fs::path() : root};

  const shell::AppContext ctx = shell::generate_context();
  shell::AssetScope scope;
  for (const auto& dir : ctx.fixed_scope) scope.allow_directory(dir);
  SystemEnvironment system(options->addresses);
  EventRelay events;
  // Destroyed before `events` and `system`: a start-up install still using them ends first.
  struct AwaitStartupInstall {
    ~AwaitStartupInstall() { wait_for_startup_install(); }
  } const await_startup_install;
  auto state = setup_app(
      root, system.environment(), events,
      [&scope](const fs::path& dir) -> Result<void> {
        scope.allow_directory(dir);
        return {};
      },
      run_engine_startup_steps);
  if (!state) {
    write_stderr_line("[bridge] set-up failed: " + state.error().message());
    return 1;
  }

  EventStreams streams;
  RecordingWindow window;
  QueuedDialogs dialogs;
  ReplyWaiter replies;
  auto pool = std::make_unique<WorkerPool>();
  CommandRouter router(**state, *pool, command_table());
  shell::Host host(router, streams, window, dialogs);
  events.attach(host);

  BoundedServer svr;
  // httplib's default options add SO_REUSEPORT, which would let a second bridge share the port.
  // No Nagle delay: a reply is small and written in pieces.
  socket_t listening = INVALID_SOCKET;
  svr.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    listening = sock;
  });
  int port = options->port;
  if (port == 0)
    port = svr.bind_to_any_port("127.0.0.1");
  else if (!svr.bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    write_stderr_line("[bridge] cannot listen on 127.0.0.1:" + std::to_string(options->port));
    return 1;
  }

  Bridge bridge{ctx,
                scope,
                host,
                events,
                streams,
                window,
                dialogs,
                replies,
                random_hex(16),
                port,
                options->test_hooks};
  bridge.install(svr);

  // httplib listens with a backlog of 5: a burst of connections would overflow it, and the
  // kernel drops what does not fit.
  ::listen(listening, SOMAXCONN);
  std::atomic<bool> ended{false};
  std::thread listener([&] {
    svr.listen_after_bind();
    ended = true;
  });
  while (!svr.is_running() && !ended.load()) std::this_thread::sleep_for(1ms);
  std::printf("bridge listening on http://127.0.0.1:%d/?token=%s\n", port, bridge.token.c_str());
  std::fflush(stdout);

  while (!g_stop_requested.load() && !ended.load()) std::this_thread::sleep_for(50ms);
  const bool failed = ended.load() && !g_stop_requested.load();
  svr.stop();
  streams.stop();
  replies.stop();
  listener.join();
  stop_server_at_exit(**state);
  // A command still running (a download that trickles, a start-up install) is not waited for:
  // the process ends as the window program's does, once the folder this run made is gone.
  own_root.remove();
  std::fflush(nullptr);
  std::_Exit(failed ? 1 : 0);
}

}  // namespace
}  // namespace vantrel::bridge

int main(int argc, char** argv) {
  return vantrel::bridge::run(argc, argv);
}
