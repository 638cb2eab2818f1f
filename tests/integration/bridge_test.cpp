// Drives the real vantrel-tts-bridge process over loopback HTTP.
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/event_streams.hpp"
#include "core/embedded.hpp"
#include "core/json_tree.hpp"
#include "library/history.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_hub_server.hpp"
#include "support/temp_dir.hpp"
#include "support/url_encode.hpp"

// Declared here so the constructor can copy the test process's own environment into the child's,
// entry by entry.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous ceiling for anything the bridge should do at once; reaching it is a failure.
constexpr auto kPatience = 60s;

// Returns a string value that carries the raw text when parsing fails. Comparisons against that
// value then fail and show what came, instead of reading from an empty optional.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value("<unparsable: " + std::string(text) + ">");
}

// The bridge as a child process, run by the command `runner` when one is given (found on the
// PATH); stopped with SIGTERM at the end.
class BridgeProcess {
 public:
  // argv is the runner's words, then the bridge executable, then `args`. With a runner such as
  // {"unshare","--pid",...}, argv[0] is "unshare", and posix_spawnp finds it on the PATH. The
  // char* pointers point into argv_s, which must outlive the spawn call.
  BridgeProcess(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env_overrides,
                const std::vector<std::string>& runner = {}) {
    run_by_runner_ = !runner.empty();
    std::vector<std::string> argv_s = runner;
    argv_s.push_back(VANTREL_BRIDGE_EXE);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Every inherited entry whose name is overridden is dropped before the overrides are appended.
    // A given HOME therefore replaces the parent's HOME rather than appearing twice in envp.
    std::vector<std::string> env_s;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (!env_overrides.contains(entry.substr(0, entry.find('=')))) env_s.push_back(entry);
    }
    for (const auto& [k, v] : env_overrides) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Both pipe ends are close-on-exec, so the child keeps only the copy that dup2 places on its
    // stdout. If the pipe fails, pid_ stays -1 and started() is false.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // On a failed spawn, pid_ is reset so that stop() and the destructor send no signal to
    // whatever value posix_spawnp left there.
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    stdout_fd_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // The first line is read one byte at a time so nothing after the newline is consumed. This
    // blocks until the bridge writes a newline or closes stdout.
    std::string line;
    char c;
    while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
    constexpr std::string_view prefix = "bridge listening on http://127.0.0.1:";
    // On any other first line, port_ stays 0 and started() is false. The child is still running,
    // so stop() or the destructor still signals and reaps it.
    if (!line.starts_with(prefix)) return;
    const auto rest = line.substr(prefix.size());
    const auto query = rest.find("/?token=");
    if (query == std::string::npos) return;
    port_ = std::stoi(rest.substr(0, query));
    token_ = rest.substr(query + 8);
    first_line_ = line;
  }

  // The bridge is signalled only while pid_ is positive. stop() sets pid_ to -1, so a process
  // already stopped is not signalled again.
  ~BridgeProcess() {
    if (pid_ > 0) stop(SIGTERM);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
  }

  // Both the port and the token must have been parsed from the first line.
  bool started() const { return port_ > 0 && !token_.empty(); }
  int pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& first_line() const { return first_line_; }

  // Sends `sig` to the bridge and waits for the child; the exit code, or -1 when it did not exit
  // normally (killed with the bridge when it has not exited after kPatience).
  int stop(int sig) {
    if (pid_ <= 0) return -1;
    const pid_t bridge = bridge_pid();
    ::kill(bridge, sig);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // WNOHANG makes waitpid return 0 while the child still runs. Any other result, a reaped child
    // or an error, ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(bridge, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The process counts as gone from here on, so the destructor does not signal it a second time.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The process that runs the bridge: the child, or with a runner the child's own child that the
  // runner started as `unshare --fork` does (the child itself when there is none).
  pid_t bridge_pid() const {
    // The kernel lists the thread's children in this /proc file. The first id read is taken, and
    // the child's own id is returned when the file cannot be read or lists none.
    if (!run_by_runner_) return pid_;
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    pid_t child = 0;
    return children >> child ? child : pid_;
  }

  // What the bridge wrote to stdout after its first line (read once it has ended).
  std::string rest_of_stdout() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(stdout_fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  // -1 means no running child. Both stop() and the destructor test this value.
  pid_t pid_ = -1;
  bool run_by_runner_ = false;
  // This is the read end of the stdout pipe, and the destructor closes it.
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string token_;
  std::string first_line_;
};

// A plain TCP connection to the bridge, for what an HTTP client would not send.
class RawConnection {
 public:
  // When connect fails, fd_ becomes -1. connected() then reports false, and later sends and reads
  // fail instead of using a closed descriptor.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // The move constructor lets std::vector<RawConnection> grow. The moved-from object holds -1, so
  // its destructor closes nothing.
  RawConnection(RawConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  RawConnection(const RawConnection&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return. The call counts as sent only
  // when one ::send call took every byte.
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // The response head (status line and headers); empty if none came.
  std::string read_head() {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kPatience / 1ms)) != 1) return {};
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      got.append(buf, static_cast<std::size_t>(n));
    }
    // The head is cut just after the CRLF of the last header, leaving out the blank line and any
    // body bytes read with it.
    return got.substr(0, got.find("\r\n\r\n") + 2);
  }

  // Everything until the bridge closes its end; what came if it did not within kPatience.
  std::string read_to_end() {
    std::string got;
    std::vector<char> buf(1 << 20);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (pollfd p{fd_, POLLIN, 0};
         ::poll(&p, 1, static_cast<int>((until - std::chrono::steady_clock::now()) / 1ms)) == 1;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got.append(buf.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  // True once the bridge has closed its end.
  bool closed_by_peer() const {
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
};

// Reads one event stream on its own thread.
class EventReader {
 public:
  EventReader(int port, const std::string& token) : client_("127.0.0.1", port) {
    // The long read timeout keeps a quiet stream from being cut while a test waits between posts.
    client_.set_read_timeout(10min);
    thread_ = std::thread([this, token] {
      client_.Get(
          "/_ipc/events", {{"X-Bridge-Token", token}},
          [this](const httplib::Response& res) {
            std::lock_guard lock(mutex_);
            status_ = res.status;
            content_type_ = res.get_header_value("Content-Type");
            return true;
          },
          [this](const char* data, std::size_t size) {
            feed(std::string_view(data, size));
            // Returning false aborts the transfer once the destructor has asked the reader to
            // close.
            return !closing_.load();
          });
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }

  // stop() is called without holding mutex_, because feed() on the client thread needs that lock
  // to finish. The loop calls stop() again every 100 ms until ended_ is set, which also covers a
  // stop() that came before Get had connected.
  ~EventReader() {
    closing_ = true;
    std::unique_lock lock(mutex_);
    while (!ended_) {
      lock.unlock();
      client_.stop();
      lock.lock();
      changed_.wait_for(lock, 100ms);
    }
    lock.unlock();
    thread_.join();
  }

  // True once the ": ok" comment has come.
  bool wait_subscribed() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return subscribed_ || ended_; });
    return subscribed_;
  }

  // This returns a copy of every event so far. It can hold fewer than n when the patience ran out
  // or the stream ended, so callers check the size.
  std::vector<std::string> wait_events(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return events_.size() >= n || ended_; });
    return events_;
  }

  // Whether `envelope` arrives (after whatever was still on its way) within the patience.
  bool wait_for(std::string_view envelope) {
    std::unique_lock lock(mutex_);
    const auto arrived = [&] {
      return std::find(events_.begin(), events_.end(), envelope) != events_.end();
    };
    changed_.wait_for(lock, kPatience, [&] { return ended_ || arrived(); });
    return arrived();
  }

  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::string content_type() {
    std::lock_guard lock(mutex_);
    return content_type_;
  }

 private:
  // Bytes are split on '\n', and a partial line stays in buffer_ until the next chunk completes
  // it. Successive "data: " lines are joined with no separator, a blank line ends the event, other
  // ':' comments are ignored, and any other line is recorded as a marker so comparisons fail
  // visibly.
  void feed(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    buffer_ += bytes;
    std::size_t nl;
    while ((nl = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (line == ": ok")
        subscribed_ = true;
      else if (line.starts_with("data: "))
        data_ += line.substr(6);
      else if (line.empty() && !data_.empty())
        events_.push_back(std::exchange(data_, {}));
      else if (!line.empty() && line[0] != ':')
        events_.push_back("<unexpected line: " + line + ">");
    }
    // Waiters are woken once per chunk, after every complete line in it has been handled.
    changed_.notify_all();
  }

  httplib::Client client_;
  std::thread thread_;
  // This flag is atomic because the content callback reads it on the client thread without taking
  // mutex_.
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string buffer_, data_, content_type_;
  std::vector<std::string> events_;
  bool subscribed_ = false, ended_ = false;
  int status_ = 0;
};

// Each test gets its own temporary folder, an engine folder built under root, and a bridge started
// with test hooks. Members are destroyed in reverse order, so the bridge is stopped before the
// temporary folder is removed.
class BridgeTest : public ::testing::Test {
 protected:
  // Ignoring SIGPIPE for the whole suite makes writes to sockets the bridge has closed return
  // errors instead of ending the test process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // --test-hooks enables the /_test routes. Without the flag, /_test/emit answers 404, as
  // TestHooksNeedTheirFlag shows.
  void SetUp() override { start({"--test-hooks"}); }

  // The local-file scope also holds $HOME and the user folders: keep them inside the fixture.
  std::map<std::string, std::string> env() const {
    return {{"HOME", (tmp.path() / "home").string()},
            {"XDG_CACHE_HOME", (tmp.path() / "home" / ".cache").string()},
            {"XDG_DATA_HOME", (tmp.path() / "home" / ".local" / "share").string()},
            {"TMPDIR", (tmp.path() / "tmp").string()}};
  }

  // Resetting first stops any earlier bridge, releasing its root, before the next one is spawned.
  // A failed ASSERT inside this helper returns only from the helper.
  void start(std::vector<std::string> args, bool with_root = true) {
    fs::create_directories(tmp.path() / "home");
    fs::create_directories(tmp.path() / "tmp");
    bridge.reset();
    if (with_root) {
      // An installed engine: no background install at start-up sends its events.
      if (!fs::exists(root / "engine")) {
        auto manifests = fakes::shipped_manifests();
        ASSERT_TRUE(manifests);
        fakes::EngineFolderOptions folder;
        folder.out = root / "engine";
        ASSERT_TRUE(fakes::build_engine_folder(folder, *manifests));
      }
      // Tests that pass with_root=false get no --root at all, which
      // DefaultRootIsAFreshTemporaryFolder relies on.
      args.insert(args.begin(), {"--root", root.string()});
    }
    bridge.emplace(args, env());
    ASSERT_TRUE(bridge->started());
  }

  // A fresh client is made on each call, with a read timeout of kPatience.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_read_timeout(kPatience);
    return c;
  }
  httplib::Headers with_token(httplib::Headers h = {}) const {
    h.emplace("X-Bridge-Token", bridge->token());
    return h;
  }

  httplib::Result post(const std::string& path, const std::string& body) {
    return client().Post(path, with_token(), body, "application/json");
  }

  // One page -> host envelope; the reply envelope.
  json::Value ipc(const std::string& envelope) {
    auto res = post("/_ipc", envelope);
    if (!res) return "<no response>";
    EXPECT_EQ(res->status, 200) << envelope;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return parse(res->body);
  }

  // True when a call gets its reply.
  bool calls_get_through() {
    const json::Value got = ipc(R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})");
    return got.is_object() && got["ok"] == true;
  }

  // tmp is declared before root because root is initialised from tmp.path(), and members are
  // initialised in declaration order.
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  std::optional<BridgeProcess> bridge;
};

// Asserts a 32-character lowercase hex token, and that a second bridge on another root gets its
// own token and port. Asking for the first bridge's port makes the third bridge fail to start and
// exit with 1.
TEST_F(BridgeTest, ListensOnLoopbackWithARandomToken) {
  EXPECT_EQ(bridge->token().size(), 32u);
  EXPECT_EQ(bridge->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  BridgeProcess other({"--root", (tmp.path() / "root2").string()}, env());
  ASSERT_TRUE(other.started());
  EXPECT_NE(other.token(), bridge->token());
  EXPECT_NE(other.port(), bridge->port());
  // A port in use is an error, not a shared port.
  BridgeProcess clash(
      {"--root", (tmp.path() / "root3").string(), "--port", std::to_string(bridge->port())}, env());
  EXPECT_FALSE(clash.started());
  EXPECT_EQ(clash.stop(SIGTERM), 1);
}

// The fixture's bridge already runs on root. A second bridge on that root prints no listening line
// and exits with status 1.
TEST_F(BridgeTest, ASecondBridgeOnARootInUseRefusesToStart) {
  BridgeProcess second({"--root", root.string()}, env());
  EXPECT_FALSE(second.started());
  EXPECT_EQ(second.stop(SIGTERM), 1);
}

// Only the exact token in a single X-Bridge-Token header is accepted. The query string and cookie
// forms, a second conflicting header, foreign Host or port, and a null, foreign or https Origin
// are all refused. The page at "/" needs no token.
TEST_F(BridgeTest, RefusesWhatLacksTheTokenOrComesFromElsewhere) {
  const std::string port = std::to_string(bridge->port());
  const std::string token = bridge->token();
  const httplib::Headers auth{{"X-Bridge-Token", token}};
  // The lambda adds the correct token to the given headers. The "two headers" case therefore sends
  // one right and one wrong value.
  auto with = [&](httplib::Headers h) {
    h.emplace("X-Bridge-Token", token);
    return h;
  };
  const std::string asset =
      "/_asset/" + fakes::encode_component((root / "output" / "x.wav").string());
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", "GET", "/_test/window-ops", {}, 403},
      {"wrong header", "GET", "/_test/window-ops", {{"X-Bridge-Token", token + "0"}}, 403},
      {"two headers", "GET", "/_test/window-ops", with({{"X-Bridge-Token", "x"}}), 403},
      {"query token", "GET", "/_test/window-ops?token=" + token, {}, 403},
      {"cookie token",
       "GET",
       "/_test/window-ops",
       {{"Cookie", "vantrel_bridge_" + port + "=" + token}},
       403},
      {"no token, ipc", "POST", "/_ipc", {}, 403},
      {"no token, events", "GET", "/_ipc/events", {}, 403},
      {"no token, asset", "GET", asset, {}, 403},
      {"no token, unknown route", "GET", "/_nothing", {}, 403},
      {"foreign host", "GET", "/_test/window-ops", with({{"Host", "evil.example:" + port}}), 403},
      {"foreign host, page", "GET", "/", {{"Host", "evil.example:" + port}}, 403},
      {"other port", "GET", "/_test/window-ops", with({{"Host", "127.0.0.1:1"}}), 403},
      {"foreign origin", "POST", "/_ipc", with({{"Origin", "http://evil.example"}}), 403},
      {"null origin", "POST", "/_ipc", with({{"Origin", "null"}}), 403},
      {"https origin", "POST", "/_ipc", with({{"Origin", "https://127.0.0.1:" + port}}), 403},
      {"header token", "GET", "/_test/window-ops", auth, 200},
      {"localhost", "GET", "/_test/window-ops", with({{"Host", "localhost:" + port}}), 200},
      {"own origin", "POST", "/_ipc", with({{"Origin", "http://localhost:" + port}}), 204},
      // The page's own files hold nothing private.
      {"no token, page", "GET", "/", {}, 200},
  };
  // Each case uses a new connection. POST cases send the hello envelope, so "own origin" passing
  // gives 204 rather than 200.
  for (const auto& c : cases) {
    auto cli = client();
    auto res = c.method == "GET"
                   ? cli.Get(c.path, c.headers)
                   : cli.Post(c.path, c.headers, R"({"t":"hello"})", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
}

// Each head announces a body but none is sent, so the bridge must answer from the head alone.
// 67108865 is one byte over 64 MiB, and 1099511627776 is 2^40. The answer must close the
// connection, since the unread body would otherwise be parsed as the next request.
TEST_F(BridgeTest, RequestBodiesAreBoundedBeforeTheyAreRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
  const std::string token = "X-Bridge-Token: " + bridge->token() + "\r\n";
  struct Case {
    const char* what;
    std::string head;  // sent without any of the body it announces
    std::string status;
  };
  const Case cases[] = {
      {"over 64 MiB", "POST /_ipc HTTP/1.1\r\n" + host + token + "Content-Length: 67108865\r\n",
       "413"},
      {"far over", "POST /_ipc HTTP/1.1\r\n" + host + token + "Content-Length: 1099511627776\r\n",
       "413"},
      {"chunked", "POST /_ipc HTTP/1.1\r\n" + host + token + "Transfer-Encoding: chunked\r\n",
       "411"},
      {"no length", "POST /_ipc HTTP/1.1\r\n" + host + token, "411"},
      {"other method", "PUT /_ipc HTTP/1.1\r\n" + host + token + "Content-Length: 10\r\n", "405"},
      // httplib would inflate it past the bound.
      {"compressed",
       "POST /_ipc HTTP/1.1\r\n" + host + token +
           "Content-Encoding: gzip\r\nContent-Length: 10\r\n",
       "415"},
      {"body on a page file", "GET / HTTP/1.1\r\n" + host + "Content-Length: 10\r\n", "400"},
      {"body on a GET",
       "GET /_test/window-ops HTTP/1.1\r\n" + host + token + "Content-Length: 10\r\n", "400"},
  };
  for (const auto& c : cases) {
    RawConnection conn(bridge->port());
    // The extra CRLF is the blank line that ends the head.
    ASSERT_TRUE(conn.send(c.head + "\r\n")) << c.what;
    const std::string head = conn.read_head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << ": " << head;
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << c.what << ": " << head;
  }

  // A body of exactly the bound is read.
  const std::string prefix = R"({"t":"invoke","id":1,"cmd":"nope","args":{"pad":")";
  const std::string suffix = R"("}})";
  std::string body = prefix;
  body.resize((std::size_t{64} << 20) - suffix.size(), 'x');
  body += suffix;
  auto res = post("/_ipc", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"t":"reply","id":1,"ok":false,"error":"Command nope not found"})");
}

// The pad holds at least 256 KiB of 10-byte "X-Pad: x" lines: 26215 lines, 262150 bytes. The
// request-line case has no version or CRLF at all, so only its length can decide the answer.
TEST_F(BridgeTest, OverlongRequestHeadsAreRefusedUnread) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
  std::string headers;
  while (headers.size() < (std::size_t{256} << 10)) headers += "X-Pad: x\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      {"request line", "GET /" + std::string(std::size_t{256} << 10, 'a'), "414"},
      {"many headers", "GET / HTTP/1.1\r\n" + host + headers + "\r\n", "431"},
      {"one long header", "GET / HTTP/1.1\r\n" + host + "X-Pad: " + headers, "431"},
  };
  for (const auto& c : cases) {
    RawConnection conn(bridge->port());
    // The bridge stops reading at its limit: send what fits, then wait for the answer.
    std::thread sender([&] { conn.send(c.head); });
    const std::string head = conn.read_head();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << ": " << head;
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << c.what << ": " << head;
    // Draining to the bridge's close checks that it really closed after the error head.
    conn.read_to_end();
    ::shutdown(conn.fd(), SHUT_RDWR);
    sender.join();
  }
  // The bridge still serves a normal call after all three refusals.
  EXPECT_TRUE(calls_get_through());
}

// Clients that send a request head a line at a time, or keep a connection without sending
// anything, never keep a call out, however many they are.
TEST_F(BridgeTest, SlowRequestHeadsDoNotKeepCallsOut) {
  // 600 connections each hold an unfinished head. Once a second, each gets one more header line,
  // until the call is answered or kPatience passes.
  constexpr int kSlow = 600;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge->port()) + "\r\n";
  std::vector<RawConnection> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(bridge->port());
    ASSERT_TRUE(slow.back().connected());
    slow.back().send("GET / HTTP/1.1\r\n" + host);
  }
  std::atomic<bool> trickling{true}, answered{false};
  std::thread trickle([&] {
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         !answered && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1s))
      for (auto& conn : slow) conn.send("X-Slow: 1\r\n");
    trickling = false;
  });
  const bool through = calls_get_through();
  // The flag is read before answered is set. true therefore means the reply came while the slow
  // clients were still sending.
  const bool still_trickling = trickling;
  answered = true;
  trickle.join();
  EXPECT_TRUE(through);
  EXPECT_TRUE(still_trickling) << "the call was answered only once the slow clients had stopped";
}

// Event streams past a bound are refused; those open never keep a call out.
TEST_F(BridgeTest, ManyEventStreamsDoNotKeepCallsOut) {
  // All 300 requests are sent before any response is read. Every head must then be 200 or 503, and
  // an empty head from a timeout counts as neither, so the sum check fails.
  constexpr int kStreams = 300;
  const std::string request =
      "GET /_ipc/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
      "\r\nX-Bridge-Token: " + bridge->token() + "\r\n\r\n";
  std::vector<RawConnection> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.emplace_back(bridge->port());
    ASSERT_TRUE(streams.back().send(request));
  }
  // Calls must get through while the accepted streams stay open.
  ASSERT_TRUE(calls_get_through());
  int open = 0, refused = 0;
  for (auto& conn : streams) {
    const std::string head = conn.read_head();
    open += head.starts_with("HTTP/1.1 200 ");
    refused += head.starts_with("HTTP/1.1 503 ");
  }
  EXPECT_GT(open, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(open + refused, kStreams);
}

// The peak resident size of process `pid` in bytes (VmHWM, or VmRSS for the current size).
std::uint64_t memory_of(int pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// After its head, the stream is never read, so the socket buffers fill and envelopes pile up in
// the bridge. VmHWM is the peak since the process started, so it covers the whole flood. That peak
// must stay within 128 MiB above the size before it.
TEST_F(BridgeTest, AStreamThatStopsReadingIsDroppedWithBoundedMemory) {
  RawConnection stream(bridge->port());
  ASSERT_TRUE(
      stream.send("GET /_ipc/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                  "\r\nX-Bridge-Token: " + bridge->token() + "\r\n\r\n"));
  ASSERT_TRUE(stream.read_head().starts_with("HTTP/1.1 200 "));
  const std::uint64_t before = memory_of(bridge->pid(), "VmRSS:");
  // About 500 MiB of envelopes, posted faster than anyone reads them.
  auto res = post("/_test/channel", R"({"channel":3,"count":4000000})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // The bytes already in the socket are drained until the bridge closes the dropped stream.
  stream.read_to_end();
  EXPECT_TRUE(stream.closed_by_peer());
  const std::uint64_t peak = memory_of(bridge->pid(), "VmHWM:");
  EXPECT_LT(peak, before + (std::uint64_t{128} << 20)) << "grew from " << before << " to " << peak;
  // The next stream starts afresh.
  EventReader next(bridge->port(), bridge->token());
  ASSERT_TRUE(next.wait_subscribed());
  ASSERT_TRUE(post("/_test/emit", R"({"event":"after","payload":null})"));
  // Messages of the flood still on their way may come first.
  EXPECT_TRUE(next.wait_for(R"({"t":"event","event":"after","payload":null})"));
}

// The test takes the largest page file stored brotli-compressed and is skipped if there is none.
// br is chosen when it, or "*", has a nonzero, readable q-value. An explicit "br;q=0" outweighs a
// later "*". Without the header, the decoded bytes go out.
TEST_F(BridgeTest, PageFilesGoOutAsStoredToClientsThatTakeBrotli) {
  const EmbeddedTable table = embedded_dist();
  const EmbeddedEntry* stored = nullptr;
  for (const EmbeddedEntry& entry : table)
    if (entry.brotli && (stored == nullptr || entry.size > stored->size)) stored = &entry;
  if (stored == nullptr) GTEST_SKIP() << "front end not built";
  const std::string as_stored(reinterpret_cast<const char*>(stored->data), stored->size);
  const std::string decoded = embedded_contents(*stored).value_or("<damaged>");
  struct Case {
    std::optional<std::string> accept;
    bool brotli;
  };
  const Case cases[] = {
      {"br", true},
      {"gzip, deflate, br", true},
      {"BR;Q=0.5", true},
      {"*", true},
      {"gzip ;q=1, br ; q=0.001", true},
      {"br;q=0", false},
      {"gzip, br;q=0.000", false},
      {"*;q=0", false},
      {"br;q=0, *", false},
      {"br;q=x", false},
      {"gzip, deflate", false},
      {"identity", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept.value_or("<none>"));
    RawConnection conn(bridge->port());
    // "Connection: close" lets read_to_end finish when the bridge closes after one response.
    ASSERT_TRUE(conn.send("GET " + std::string(stored->path) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                          "\r\n" + (c.accept ? "Accept-Encoding: " + *c.accept + "\r\n" : "") +
                          "Connection: close\r\n\r\n"));
    const std::string got = conn.read_to_end();
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The head keeps its last CRLF, and the body starts after the blank line.
    const std::string head = got.substr(0, end + 2), body = got.substr(end + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
    EXPECT_NE(head.find("Vary: Accept-Encoding\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Encoding: br\r\n") != std::string::npos, c.brotli) << head;
    // This check also rules out any other Content-Encoding value when br is not chosen.
    EXPECT_EQ(head.find("Content-Encoding") != std::string::npos, c.brotli) << head;
    EXPECT_TRUE(body == (c.brotli ? as_stored : decoded)) << body.size() << " bytes";
  }
}

// 64 connections are opened and send nothing. A request on another connection is still answered,
// and none of the idle ones has been closed.
TEST_F(BridgeTest, IdleConnectionsDoNotStopIt) {
  std::vector<RawConnection> idle;
  for (int i = 0; i < 64; ++i) {
    idle.emplace_back(bridge->port());
    ASSERT_TRUE(idle.back().connected());
  }
  auto res = client().Get("/_test/window-ops", with_token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Answered by a free thread, not one an idle connection gave up.
  for (const auto& c : idle) EXPECT_FALSE(c.closed_by_peer());
}

// The id is echoed back as given, numeric or string. A patch merges into the settings and is
// written to root/config/config.json, where the file is read back.
TEST_F(BridgeTest, SettingsRoundTripThroughIpc) {
  json::Value got = ipc(R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})");
  EXPECT_EQ(got["t"], "reply");
  EXPECT_EQ(got["id"], 1);
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["value"]["theme"], "dark");

  got = ipc(
      R"({"t":"invoke","id":"two","cmd":"config_set","args":{"patch":{"theme":"light","speed":1.5}}})");
  EXPECT_EQ(got["id"], "two");
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["value"]["theme"], "light");
  EXPECT_EQ(got["value"]["speed"], 1.5);

  std::ifstream in(root / "config" / "config.json");
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  const json::Value stored = parse(file);
  EXPECT_EQ(stored["theme"], "light");
  EXPECT_EQ(stored["speed"], 1.5);

  EXPECT_EQ(ipc(R"({"t":"invoke","id":3,"cmd":"config_get","args":{}})")["value"]["theme"],
            "light");
}

// The two index entries hold 2000 repeated 'a' characters each, so they compress well. The
// expected reply lists them in the reverse of the order written. With the client's decompression
// off, every Accept-Encoding must yield the same uncompressed body and no Content-Encoding.
TEST_F(BridgeTest, IpcRepliesGoOutAsBuiltWhateverTheClientTakes) {
  std::vector<HistoryEntry> entries(2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].id = "h" + std::to_string(i);
    entries[i].text = std::string(2000, 'a');
  }
  ASSERT_TRUE(write_history_index(root / "history" / "index.json", entries));
  const std::string expected = R"({"t":"reply","id":9,"ok":true,"value":[)" +
                               serialize_history_entry(entries[1]) + "," +
                               serialize_history_entry(entries[0]) + "]}";
  httplib::Client c = client();
  c.set_decompress(false);
  for (const char* accept : {"gzip, deflate, br", "br", "gzip", "identity"}) {
    SCOPED_TRACE(accept);
    auto res = c.Post("/_ipc", with_token({{"Accept-Encoding", accept}}),
                      R"({"t":"invoke","id":9,"cmd":"history_list","args":{"query":null}})",
                      "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, expected);
  }
}

// Empty, unterminated, non-object and trailing-text bodies give 400. A hello envelope gives 204
// with no reply.
TEST_F(BridgeTest, UnknownCommandsAndMalformedEnvelopes) {
  auto res = post("/_ipc", R"({"t":"invoke","id":4,"cmd":"nope","args":{}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"t":"reply","id":4,"ok":false,"error":"Command nope not found"})");
  for (const char* body : {"", "{", "[1]", R"({"t":"hello"} x)"}) {
    res = post("/_ipc", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  res = post("/_ipc", R"({"t":"hello"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  // Unreadable, but with an id: an error reply the page can settle its call with.
  res = post("/_ipc", R"({"t":"invoke","id":5,"cmd":"config_get","args":{"text":"\ud83d"}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const json::Value reply = parse(res->body);
  EXPECT_EQ(reply["id"], 5);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("unreadable envelope: "));
}

// Two streams subscribe before anything is posted. Each must receive the status event followed by
// 200 channel messages, where message i carries index i, in that order.
TEST_F(BridgeTest, EventsAndChannelsReachEveryStreamInOrder) {
  EventReader a(bridge->port(), bridge->token());
  EventReader b(bridge->port(), bridge->token());
  ASSERT_TRUE(a.wait_subscribed());
  ASSERT_TRUE(b.wait_subscribed());
  EXPECT_EQ(a.status(), 200);
  EXPECT_EQ(a.content_type(), "text/event-stream");

  constexpr int kCount = 200;
  auto res = post("/_test/emit", R"({"event":"engine://status","payload":{"state":"ready"}})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  res = post("/_test/channel", R"({"channel":9,"count":)" + std::to_string(kCount) + "}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);

  // Each reader is checked on its own, so a stream missing envelopes fails regardless of the
  // other.
  for (EventReader* reader : {&a, &b}) {
    const auto events = reader->wait_events(kCount + 1);
    ASSERT_EQ(events.size(), std::size_t{kCount + 1});
    EXPECT_EQ(events[0], R"({"t":"event","event":"engine://status","payload":{"state":"ready"}})");
    for (int i = 0; i < kCount; ++i)
      ASSERT_EQ(events[i + 1], R"({"t":"channel","channel":9,"index":)" + std::to_string(i) +
                                   R"(,"message":)" + std::to_string(i) + "}");
  }
}

// Three envelopes are posted with no stream open. They must arrive first on the next stream, ahead
// of an envelope posted after it subscribed.
TEST_F(BridgeTest, EnvelopesPostedWithNoStreamWaitForTheNext) {
  ASSERT_TRUE(post("/_test/emit", R"({"event":"first","payload":1})"));
  ASSERT_TRUE(post("/_test/channel", R"({"channel":1,"count":2})"));
  EventReader reader(bridge->port(), bridge->token());
  ASSERT_TRUE(reader.wait_subscribed());
  ASSERT_TRUE(post("/_test/emit", R"({"event":"after","payload":null})"));
  EXPECT_EQ(reader.wait_events(4),
            (std::vector<std::string>{R"({"t":"event","event":"first","payload":1})",
                                      R"({"t":"channel","channel":1,"index":0,"message":0})",
                                      R"({"t":"channel","channel":1,"index":1,"message":1})",
                                      R"({"t":"event","event":"after","payload":null})"}));
}

// The first stream subscribes and closes before the post. The envelope must then go to the next
// stream, not be lost with the closed one.
TEST_F(BridgeTest, AClosedStreamHandsOverToTheNext) {
  {
    EventReader gone(bridge->port(), bridge->token());
    ASSERT_TRUE(gone.wait_subscribed());
  }
  ASSERT_TRUE(post("/_test/emit", R"({"event":"later","payload":2})"));
  EventReader next(bridge->port(), bridge->token());
  ASSERT_TRUE(next.wait_subscribed());
  EXPECT_EQ(next.wait_events(1),
            std::vector<std::string>{R"({"t":"event","event":"later","payload":2})"});
}

// This keeps only the envelope strings, for comparison with plain vectors.
std::vector<std::string> envelopes(const std::deque<bridge::EventStreams::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.envelope);
  return out;
}

// With a backlog of 3, posting a to d keeps b, c and d. wait moves ready items into the deque and
// returns Ready, then Idle when nothing is left. Handing back first's unsent e and f gives second
// e then f, with f appearing once. The repeated unsubscribe of first leaves second's result
// unchanged.
TEST(BridgeEventStreams, BacklogAndHandOver) {
  using Wait = bridge::EventStreams::Wait;
  using Strings = std::vector<std::string>;
  bridge::EventStreams hub(3);
  for (const char* e : {"a", "b", "c", "d"}) hub.post(e);  // the backlog keeps the newest three
  const auto first = hub.subscribe();
  std::deque<bridge::EventStreams::Item> got;
  ASSERT_EQ(hub.wait(first, got, 0ms), Wait::Ready);
  EXPECT_EQ(envelopes(got), (Strings{"b", "c", "d"}));
  EXPECT_EQ(hub.wait(first, got, 0ms), Wait::Idle);

  hub.post("e");
  const auto second = hub.subscribe();  // joins after "e"
  hub.post("f");
  std::deque<bridge::EventStreams::Item> taken;
  ASSERT_EQ(hub.wait(first, taken, 0ms), Wait::Ready);
  // The first stream could send neither: the second gets the one it missed, in order.
  hub.unsubscribe(first, std::move(taken));
  hub.unsubscribe(first, {});
  got.clear();
  ASSERT_EQ(hub.wait(second, got, 0ms), Wait::Ready);
  EXPECT_EQ(envelopes(got), (Strings{"e", "f"}));

  // The last stream's leftovers wait for the next one, ahead of later posts.
  hub.post("g");
  // With no stream left, g is kept and goes to the third stream ahead of the later h.
  hub.unsubscribe(second, {});
  hub.post("h");
  const auto third = hub.subscribe();
  got.clear();
  ASSERT_EQ(hub.wait(third, got, 0ms), Wait::Ready);
  EXPECT_EQ(envelopes(got), (Strings{"g", "h"}));

  hub.stop();
  EXPECT_EQ(hub.wait(third, got, 0ms), Wait::Stopped);
  // Each CR and LF becomes a space: "{\n \"a\": 1\r\n}" turns into "{  \"a\": 1  }". The frame is
  // "data: " plus that text plus a blank line.
  EXPECT_EQ(bridge::sse_frame("{\n \"a\": 1\r\n}"), "data: {  \"a\": 1  }\n\n");
}

TEST(BridgeEventStreams, AStreamThatFallsBehindIsDropped) {
  using Wait = bridge::EventStreams::Wait;
  // The second bound is three times (1 + sizeof(Item)), which the test treats as room for exactly
  // three one-character envelopes. keeping_up drains a, b and c, so only the slow stream overflows
  // when d is posted.
  bridge::EventStreams hub(3, 3 * (1 + sizeof(bridge::EventStreams::Item)));
  const auto slow = hub.subscribe();
  const auto keeping_up = hub.subscribe();
  std::deque<bridge::EventStreams::Item> got;
  for (const char* e : {"a", "b", "c"}) hub.post(e);
  ASSERT_EQ(hub.wait(keeping_up, got, 0ms), Wait::Ready);
  hub.post("d");  // one more than the slow stream may hold
  EXPECT_EQ(hub.wait(slow, got, 0ms), Wait::Dropped);
  hub.unsubscribe(slow, {});
  hub.post("e");
  got.clear();
  ASSERT_EQ(hub.wait(keeping_up, got, 0ms), Wait::Ready);
  // After the slow stream is dropped and unsubscribed, the stream that kept up still gets d and e
  // in order.
  EXPECT_EQ(envelopes(got), (std::vector<std::string>{"d", "e"}));
}

TEST_F(BridgeTest, TestHooksNeedTheirFlag) {
  // The bridge is restarted without --test-hooks. /_test/emit is then unknown, while /_test/dialog
  // still answers 204.
  start({});
  auto res = post("/_test/emit", R"({"event":"x","payload":null})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = post("/_test/dialog", R"({"path":null})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
}

TEST_F(BridgeTest, LocalFilesWithRanges) {
  {
    std::ofstream(root / "output" / "take one.txt") << "0123456789";
    std::ofstream(tmp.path() / "outside.txt") << "secret";
  }
  const std::string path =
      "/_asset/" + fakes::encode_component((root / "output" / "take one.txt").string());
  auto cli = client();
  // Every request from this client carries the token by default.
  cli.set_default_headers(with_token());

  auto res = cli.Get(path);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "0123456789");
  EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");

  // The range is cut once, and the slice goes out as it is, whatever the client accepts.
  res = cli.Get(path, {{"Range", "bytes=2-5"}, {"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "2345");
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 2-5/10");
  EXPECT_EQ(res->get_header_value("Content-Length"), "4");
  EXPECT_FALSE(res->has_header("Content-Encoding"));

  res = cli.Get(path, {{"Range", "bytes=20-"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 416);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */10");

  res = cli.Head(path);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), "10");
  EXPECT_TRUE(res->body.empty());

  res = cli.Post(path, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);

  for (const fs::path& refused : {tmp.path() / "outside.txt",
                                  root / "output" / ".." / ".." / "outside.txt", root / "output"}) {
    res = cli.Get("/_asset/" + fakes::encode_component(refused.string()));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << refused;
  }
}

// "head" is written, the file is grown sparsely with zero bytes to kSize-4, and "tail" is
// appended, so the total is exactly kSize (2^38). Returning false after 4 MiB hangs up mid-body,
// while Content-Length still announces the whole file.
TEST_F(BridgeTest, LocalFilesOfAnySizeAreSentInPieces) {
  constexpr std::uint64_t kSize = std::uint64_t{256} << 30;  // sparse, far beyond memory
  const fs::path big = root / "output" / "big.bin";
  { std::ofstream(big, std::ios::binary) << "head"; }
  fs::resize_file(big, kSize - 4);
  { std::ofstream(big, std::ios::binary | std::ios::app) << "tail"; }
  const std::string path = "/_asset/" + fakes::encode_component(big.string());

  // The first 4 MiB of the whole file, then the reader hangs up.
  int status = 0;
  std::string length, received;
  auto cli = client();
  cli.Get(
      path, with_token(),
      [&](const httplib::Response& r) {
        status = r.status;
        length = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, std::size_t n) {
        received.append(data, n);
        return received.size() < (std::size_t{4} << 20);
      });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(length, std::to_string(kSize));
  ASSERT_GE(received.size(), std::size_t{4} << 20);
  EXPECT_EQ(received.substr(0, 4), "head");
  EXPECT_EQ(received.find_first_not_of('\0', 4), std::string::npos);

  // "bytes=-6" asks for the last 6 bytes: two of the zero padding, then "tail", at offsets kSize-6
  // to kSize-1.
  auto res = client().Get(path, with_token({{"Range", "bytes=-6"}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, std::string(2, '\0') + "tail");
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes " + std::to_string(kSize - 6) + "-" +
                                                        std::to_string(kSize - 1) + "/" +
                                                        std::to_string(kSize));

  // The bridge still answers.
  EXPECT_EQ(ipc(R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})")["ok"], true);
}

// With nothing queued, a dialog replies null. The three queued answers are then used first in,
// first out: a path, null for cancel, and "/x". Bodies without a string or null path are refused
// with 400.
TEST_F(BridgeTest, DialogAnswersComeFromTheQueue) {
  auto dialog = [&](int id) {
    return ipc(R"({"t":"dialog","id":)" + std::to_string(id) +
               R"(,"options":{"directory":false}})");
  };
  EXPECT_EQ(dialog(1)["value"], nullptr);  // nothing queued: cancelled
  for (const char* body :
       {R"({"path":"/music/a b.wav"})", R"({"path":null})", R"({"path":"/x"})"}) {
    auto res = post("/_test/dialog", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
  }
  EXPECT_EQ(dialog(2), parse(R"({"t":"reply","id":2,"ok":true,"value":"/music/a b.wav"})"));
  EXPECT_EQ(dialog(3)["value"], nullptr);
  EXPECT_EQ(dialog(4)["value"], "/x");
  for (const char* body : {"{}", R"({"path":1})", "x"}) {
    auto res = post("/_test/dialog", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
}

// The list starts empty. Each window envelope replies ok with a null value and is recorded in the
// order sent.
TEST_F(BridgeTest, WindowOperationsAreListed) {
  auto ops = [&] {
    auto res = client().Get("/_test/window-ops", with_token());
    return res ? parse(res->body) : json::Value();
  };
  EXPECT_EQ(ops(), json::Value::array());
  int id = 0;
  for (const char* op : {"minimize", "toggleMaximize", "close", "startDragging"}) {
    const std::string n = std::to_string(++id);
    EXPECT_EQ(ipc(R"({"t":"window","id":)" + n + R"(,"op":")" + op + R"("})"),
              parse(R"({"t":"reply","id":)" + n + R"(,"ok":true,"value":null})"));
  }
  EXPECT_EQ(ops(), parse(R"(["minimize","toggleMaximize","close","startDragging"])"));
}

// Skipped when no index.html is embedded. The page loaded with its token carries the fixed
// Content-Security-Policy and no cookie. Every embedded path must come back with its decoded
// contents, and an unknown path gets 404.
TEST_F(BridgeTest, ThePageCarriesItsPolicyAndSetsNoCookie) {
  const EmbeddedTable table = embedded_dist();
  if (find_embedded_entry(table, "/index.html") == nullptr) GTEST_SKIP() << "front end not built";
  auto cli = client();
  auto res = cli.Get("/?token=" + bridge->token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self'; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_FALSE(res->has_header("Set-Cookie"));

  // The page's own files load as the browser asks for them, with no token.
  for (const EmbeddedEntry& entry : table) {
    const std::string path(entry.path);
    res = cli.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, embedded_contents(entry).value_or("<damaged>")) << path;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
  }
  res = cli.Get("/no-such-file.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

// Each signal gets a freshly started bridge with a stream open. The exit code must be 0, and
// nothing may follow the listening line on stdout. The reader is destroyed only after the bridge
// has exited.
TEST_F(BridgeTest, StopsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    start({"--test-hooks"});
    {
      EventReader reader(bridge->port(), bridge->token());
      ASSERT_TRUE(reader.wait_subscribed());
      EXPECT_EQ(bridge->stop(sig), 0) << sig;
      EXPECT_EQ(bridge->rest_of_stdout(), "");  // the one line, nothing more
    }
  }
}

// Ids of the running processes of the program `exe`.
std::vector<int> processes_of(const fs::path& exe) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe) found.push_back(std::stoi(name));
  }
  return found;
}

// The engine server started through the bridge does not outlive it: the exit kills it when the
// engine lock is free; a server whose start still holds the lock at exit is left to end once its
// parent is gone.
TEST_F(BridgeTest, NoEngineServerOutlivesTheBridge) {
  auto manifests = fakes::shipped_manifests();
  ASSERT_TRUE(manifests);
  const fs::path engine = root / "engine";
  ASSERT_TRUE(fakes::build_engine_folder(
      {engine, VANTREL_STANDIN_SERVER_EXE, VANTREL_STANDIN_CLI_EXE}, *manifests));
  const fs::path server = fs::canonical(engine / "audiocpp_server.exe");
  auto behave = [&](std::string_view json) {
    std::ofstream(engine / "standin-behaviour.json.tmp") << json;
    fs::rename(engine / "standin-behaviour.json.tmp", engine / "standin-behaviour.json");
  };
  auto none_left = [&] {
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
      if (processes_of(server).empty()) return true;
    return false;
  };

  // Only the exit can end this server: it would outlive its parent.
  behave(R"({"outliveParent":true})");
  start({"--test-hooks"});
  json::Value started = ipc(R"({"t":"invoke","id":1,"cmd":"engine_start","args":{}})");
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(bridge->stop(SIGTERM), 0);
  const std::vector<int> left = processes_of(server);
  EXPECT_TRUE(left.empty()) << "the exit left the server running";
  for (int pid : left) ::kill(pid, SIGKILL);

  // The start holds the engine lock while the bridge stops.
  behave(R"({"health":{"loadingMs":1500}})");
  start({"--test-hooks"});
  // The post's result is ignored, since the bridge exits while this call is still waiting.
  std::thread slow_start(
      [this] { post("/_ipc", R"({"t":"invoke","id":2,"cmd":"engine_start","args":{}})"); });
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       processes_of(server).empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(processes_of(server).empty());
  EXPECT_EQ(bridge->stop(SIGTERM), 0);
  slow_start.join();
  EXPECT_TRUE(none_left());
}

// The fake hub sends the 1 MiB file one byte every 100 ms, which would take about 29 hours. Once
// the hub has recorded the request, SIGTERM must still give exit code 0 within kPatience.
TEST_F(BridgeTest, ExitsOnSigtermWhileADownloadTrickles) {
  auto hub = fakes::FakeHubServer::start();
  ASSERT_TRUE(hub) << hub.error().debug();
  (*hub)->put_file(fakes::Hub::HuggingFace, "test/repo", "slow.bin", std::string(1 << 20, 's'));
  (*hub)->set_file_knobs(fakes::Hub::HuggingFace, "slow.bin",
                         fakes::ServeKnobs{.chunk_delay = 100ms, .chunk_bytes = 1});
  const std::string url = (*hub)->file_url(fakes::Hub::HuggingFace, "test/repo", "slow.bin");
  std::thread download([&] {
    post("/_ipc", R"({"t":"invoke","id":1,"cmd":"model_download","args":{"request":)"
                  R"({"packageId":"pkg","family":"fam","files":[{"url":")" +
                      url + R"(","relativePath":"slow.bin"}]}}})");
  });
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       (*hub)->requests().empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE((*hub)->requests().empty());
  EXPECT_EQ(bridge->stop(SIGTERM), 0);
  // The download thread's post returns once the exiting bridge drops its connection.
  download.join();
}

// Without --root, the bridge must create exactly one folder under TMPDIR (tmp/tmp here), holding
// its settings, and remove it on exit.
TEST_F(BridgeTest, DefaultRootIsAFreshTemporaryFolder) {
  start({}, /*with_root=*/false);
  EXPECT_EQ(ipc(R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})")["ok"], true);
  std::vector<fs::path> made;
  for (const auto& e : fs::directory_iterator(tmp.path() / "tmp")) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(made[0] / "config" / "config.json"));
  EXPECT_EQ(bridge->stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(made[0]));
}

// The regular files below `dir`, by their paths relative to it: their contents.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[it->path().lexically_relative(dir).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The names in `dir` of imports' staging folders (".<target>.<ids>.tmp") and of their marks.
std::vector<std::string> staging_entries(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") && (name.ends_with(".tmp") || name.ends_with(".tmp.lock")))
      found.push_back(name);
  }
  return found;
}

// A second instance in another pid namespace knows no process of the first by its id: its
// start-up sweep still leaves the running import's staging folder alone, and the import places
// every file.
TEST_F(BridgeTest, ASecondInstanceInAnotherPidNamespaceLeavesARunningImportAlone) {
  const std::vector<std::string> unshare{"unshare", "--pid", "--fork", "--kill-child"};
  if (std::system("unshare --pid --fork --kill-child true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare --pid --fork is missing or refused here (it needs root)";

  constexpr int kFolders = 20, kFilesEach = 1000;
  const fs::path source = tmp.path() / "source" / "many-small-files";
  for (int d = 0; d < kFolders; ++d) {
    const fs::path folder = source / ("dir" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesEach; ++f)
      std::ofstream(folder / (std::to_string(f) + ".bin")) << d << '/' << f;
  }
  const auto source_files = files_below(source);
  ASSERT_EQ(source_files.size(), std::size_t{kFolders * kFilesEach});

  // Both roots take the same models folder: A's settings are copied to B before B starts.
  const fs::path shared = tmp.path() / "shared-models";
  const fs::path family = shared / "imported";
  const json::Value set = ipc(R"({"t":"invoke","id":1,"cmd":"models_set_dir","args":{"path":)" +
                              json::Value(shared.string()).dump() + "}}");
  ASSERT_EQ(set["ok"], true) << set.dump();
  const fs::path root_b = tmp.path() / "root-b";
  fs::create_directories(root_b / "config");
  fs::copy_file(root / "config" / "config.json", root_b / "config" / "config.json");
  auto manifests = fakes::shipped_manifests();
  ASSERT_TRUE(manifests);
  fakes::EngineFolderOptions engine;
  engine.out = root_b / "engine";
  ASSERT_TRUE(fakes::build_engine_folder(engine, *manifests));

  std::atomic<bool> replied{false};
  json::Value reply;
  // std::jthread joins when destroyed, so early ASSERT returns still wait for the import. Resumed
  // is declared later and destroyed first, so A is resumed before that join.
  std::jthread import([&] {
    reply = ipc(R"({"t":"invoke","id":2,"cmd":"model_import","args":{"path":)" +
                json::Value(source.string()).dump() + "}}");
    replied = true;
  });
  const auto staging_there = [&] {
    return std::ranges::any_of(staging_entries(family),
                               [](const std::string& n) { return n.ends_with(".tmp"); });
  };
  // The loop waits until the staging folder appears, the import has replied, or the patience runs
  // out.
  for (auto until = std::chrono::steady_clock::now() + kPatience;
       !replied && !staging_there() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);

  // A is held still while B starts, so that its import is sure to be running meanwhile.
  struct Resumed {
    pid_t pid;
    ~Resumed() { ::kill(pid, SIGCONT); }
  };
  std::optional<Resumed> resumed;
  // SIGSTOP freezes A. waitpid with WUNTRACED then confirms it has really stopped before B starts.
  ASSERT_EQ(::kill(bridge->pid(), SIGSTOP), 0);
  resumed.emplace(bridge->pid());
  int status = 0;
  ASSERT_EQ(::waitpid(bridge->pid(), &status, WUNTRACED), bridge->pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(staging_there()) << "the import was not running when A was held";

  {
    // B runs under unshare, so the pid it knows itself by is unrelated to A's. bridge_pid
    // differing from pid confirms the runner forked.
    BridgeProcess b({"--root", root_b.string()}, env(), unshare);
    ASSERT_TRUE(b.started());
    ASSERT_NE(b.bridge_pid(), b.pid());
    httplib::Client to_b("127.0.0.1", b.port());
    to_b.set_read_timeout(kPatience);
    auto answered = to_b.Post("/_ipc", {{"X-Bridge-Token", b.token()}},
                              R"({"t":"invoke","id":1,"cmd":"config_get","args":{}})",
                              "application/json");
    ASSERT_TRUE(answered);
    EXPECT_EQ(parse(answered->body)["ok"], true) << answered->body;
    // B has answered a call, so its start-up sweep has run, and A's staging folder must still
    // exist.
    EXPECT_TRUE(staging_there()) << "B's start-up sweep removed the running import's folder";
    // The bridge is the first process of its pid namespace: its end ends the namespace.
    EXPECT_EQ(b.stop(SIGTERM), 0);
  }
  // A is resumed explicitly before the join, so the import can finish.
  resumed.reset();
  import.join();

  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const fs::path package = family / "many-small-files";
  // Every source file must be placed unchanged under family/many-small-files, with no staging
  // folder or mark left behind.
  EXPECT_EQ(fs::path(reply["value"]["targetDir"].get<std::string>()), package);
  const auto placed = files_below(package);
  EXPECT_EQ(placed.size(), source_files.size());
  EXPECT_TRUE(placed == source_files) << "the package differs from its source";
  EXPECT_EQ(staging_entries(family), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantrel
