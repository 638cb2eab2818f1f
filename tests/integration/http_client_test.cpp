// The libcurl client against an in-process loopback server.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/system_environment.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"
#include "engine/server_client.hpp"
#include "models/download.hpp"
#include "support/child_process.hpp"
#include "support/fake_environment.hpp"
#include "support/head_only_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Fixture that runs an httplib server on a loopback port in its own thread. Every test sends
// through the HttpClient of a SystemEnvironment whose outside addresses all point at
// kClosedLoopback, so only URLs built from origin() reach a live server.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies X-Test back as X-Seen and puts the User-Agent into the body, so a test can see which
    // request headers arrived.
    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen", req.get_header_value("X-Test"));
      res.set_content("GET " + req.get_header_value("User-Agent"), "text/plain");
    });
    // Answers 201 with the received Content-Type and body, so one expected string proves that both
    // were sent.
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content("POST " + req.get_header_value("Content-Type") + " " + req.body,
                      "text/plain");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server.Get("/pieces", [](const httplib::Request&, httplib::Response& res) {
      // The chunked provider makes the response use chunked transfer encoding, so the client's
      // on_body may be called several times for the three pieces.
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        for (const char* piece : {"one,", "two,", "three"}) sink.write(piece, std::strlen(piece));
        sink.done();
        return true;
      });
    });
    // Redirects to /echo on the same origin. origin() reads port, which SetUp sets later, but the
    // handler only runs once a request arrives.
    server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin() + "/echo");
      res.set_content("moved", "text/plain");
    });
    server.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      // A redirect that leaves HTTP for a file URL, used to check that following redirects keeps
      // to HTTP schemes.
      res.set_redirect("file:///etc/hostname");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 10000 bytes, one more than the 9999-byte limit used in FailuresAreHttpErrors.
      res.set_content(std::string(10000, 'x'), "text/plain");
    });
    // Headers and one piece, then nothing until the server stops.
    server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        sink.write("a", 1);
        // Waits under the mutex until TearDown sets stopping. Returning false then ends the
        // response without finishing it.
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping; });
        return false;
      });
    });
    // Binding first gives the port before listening starts. If the assertion fails, SetUp returns
    // before the thread is created.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The following poll keeps tests from sending anything before the server accepts connections.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    {
      // stopping is set under the mutex before notify_all, so a /stall provider checking its
      // predicate cannot miss the wake-up. Blocked providers are released before the server is
      // stopped and its thread joined.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    server.stop();
    // The joinable check covers SetUp having returned early at the port assertion.
    if (thread.joinable()) thread.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // One send's Result, plus the body joined together and each piece as it was delivered.
  struct Got {
    Result<HttpResponse> response;
    std::string body;
    std::vector<std::string> pieces;
  };

  // The request is taken by value, and its on_body is replaced with a recorder that always
  // continues, so any on_body set by the caller is dropped.
  Got send(HttpRequest request) {
    Got got{HttpResponse{}, {}, {}};
    request.on_body = [&](std::string_view piece) {
      got.body += piece;
      got.pieces.emplace_back(piece);
      return true;
    };
    got.response = http.send(request);
    return got;
  }

  static std::string header(const HttpResponse& r, std::string_view name) {
    for (const HttpHeader& h : r.headers)
      if (h.name == name) return h.value;
    return "<none>";
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  // Refers into system, so system must stay declared before this member to be constructed first.
  HttpClient& http = system.environment().http;
};

TEST_F(HttpClientTest, AnswersWithStatusHeadersAndTheStreamedBody) {
  struct Case {
    HttpRequest request;
    int status;
    std::string body;
    std::string x_seen;
  };
  HttpRequest get{.url = origin() + "/echo",
                  .headers = {{"User-Agent", "vantrel-tts"}, {"X-Test", "yes"}}};
  HttpRequest post{.method = "POST",
                   .url = origin() + "/echo",
                   .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"a":1})"};
  HttpRequest missing{.url = origin() + "/missing"};
  HttpRequest moved{.url = origin() + "/moved", .headers = {{"User-Agent", "ua"}}};
  HttpRequest not_followed{.url = origin() + "/moved", .follow_redirects = false};
  // The followed redirect expects an X-Seen header with an empty value, because /echo always sets
  // it from an absent X-Test. It also shows the User-Agent "ua" is carried to the new URL. The
  // unfollowed one returns the 302 with the "moved" body and no X-Seen.
  const Case cases[] = {
      {get, 200, "GET vantrel-tts", "yes"},
      {post, 201, R"(POST application/json {"a":1})", "<none>"},
      {missing, 404, "nope", "<none>"},
      {moved, 200, "GET ua", ""},
      {not_followed, 302, "moved", "<none>"},
  };
  for (const Case& c : cases) {
    Got got = send(c.request);
    // ASSERT ends the loop at the first failed send and prints its URL and error.
    ASSERT_TRUE(got.response) << c.request.url << ": " << got.response.error().message();
    EXPECT_EQ(got.response->status, c.status) << c.request.url;
    EXPECT_EQ(got.body, c.body) << c.request.url;
    EXPECT_EQ(header(*got.response, "X-Seen"), c.x_seen) << c.request.url;
  }
}

TEST_F(HttpClientTest, TheHeadArrivesBeforeTheBodyPieceByPiece) {
  std::vector<std::string> order;
  HttpRequest request{.url = origin() + "/pieces"};
  // Records the head as "head <status> <Transfer-Encoding>" so the order check also shows that the
  // head callback saw the chunked header.
  request.on_response = [&](const HttpResponse& head) {
    order.push_back("head " + std::to_string(head.status) + " " +
                    header(head, "Transfer-Encoding"));
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    order.emplace_back(piece);
    return true;
  };
  auto response = http.send(request);
  ASSERT_TRUE(response) << response.error().message();
  // Needs the head plus at least one piece. The pieces are joined afterwards because chunk
  // boundaries need not survive the transfer.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), "head 200 chunked");
  std::string body;
  for (std::size_t i = 1; i < order.size(); ++i) body += order[i];
  EXPECT_EQ(body, "one,two,three");
}

TEST_F(HttpClientTest, FailuresAreHttpErrors) {
  // A loopback port with nothing listening, so the connection is refused.
  const int closed = free_loopback_port();
  HttpRequest too_big{.url = origin() + "/big", .max_body_bytes = 9999};
  // /stall sends one byte and then nothing, so the 1s stall limit ends the transfer.
  HttpRequest stalled{.url = origin() + "/stall", .stall_timeout = 1s};
  // With the stall check at 0s, only the 300ms total timeout ends the same stalled response.
  HttpRequest slow{.url = origin() + "/stall", .total_timeout = 300ms, .stall_timeout = 0s};
  HttpRequest refused{.url = "http://127.0.0.1:" + std::to_string(closed) + "/"};
  HttpRequest other_scheme{.url = "file:///etc/hostname"};
  HttpRequest redirected_to_file{.url = origin() + "/to-file"};
  HttpRequest bad_method{.method = "PUT", .url = origin() + "/echo"};
  struct Case {
    const HttpRequest& request;
    std::string message_start;
  };
  // Only message prefixes are compared, since the client may append details after them.
  const Case cases[] = {
      {too_big, "HTTP 请求失败：response body larger than 9999 bytes"},
      {stalled, "HTTP 请求失败：Timeout was reached"},
      {slow, "HTTP 请求失败：Timeout was reached"},
      {refused, "HTTP 请求失败：Couldn't connect to server"},
      {other_scheme, "HTTP 请求失败：Unsupported protocol"},
      {redirected_to_file, "HTTP 请求失败：Unsupported protocol"},
      {bad_method, "HTTP 请求失败：unsupported method PUT"},
  };
  for (const Case& c : cases) {
    Got got = send(c.request);
    ASSERT_FALSE(got.response) << c.request.url;
    // Every failure kind shares the error code "http_error". Cases are told apart only by their
    // messages.
    EXPECT_EQ(got.response.error().code(), "http_error");
    EXPECT_TRUE(got.response.error().message().starts_with(c.message_start))
        << c.request.url << ": " << got.response.error().message();
  }
}

// A 200 head announcing 1000 bytes, then the end of the connection: the head reaches the
// receiver, and every caller reports a body that could not be read.
TEST(HeadWithoutBody, EachCallerFailsAsABodyRead) {
  // The server sends this head, which has exactly two headers, and then closes without any body.
  auto server = fakes::HeadOnlyServer::start(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n");
  ASSERT_TRUE(server);
  const std::string origin = (*server)->origin();
  // All outside addresses point at the head-only server, so each caller below reaches it whatever
  // address it uses.
  SystemEnvironment system{OutsideAddresses::all_at(origin)};
  Environment& env = system.environment();
  TempDir temp;
  fakes::RecordingEvents events;

  struct Case {
    std::string name;
    std::function<Result<void>()> run;
    std::string message_start;
  };
  // Reduces any Result<T> to Result<void>, keeping only the error, so callers with different value
  // types fit one table.
  auto failure_of = [](auto result) -> Result<void> {
    if (result) return {};
    return std::unexpected(result.error());
  };
  const std::string file = origin + "/file.bin";
  const std::string listing = origin + "/repos/o/r/releases/tags/v1";
  const Case cases[] = {
      {"client",
       [&]() -> Result<void> {
         std::string head;
         HttpRequest request{.url = file};
         request.on_response = [&](const HttpResponse& r) {
           head = std::to_string(r.status) + " " + std::to_string(r.headers.size());
           return true;
         };
         auto sent = env.http.send(request);
         // The head must have reached on_response with status 200 and both headers before the body
         // failure itself is checked.
         if (head != "200 2") return std::unexpected(AppError::http("head: " + head));
         return failure_of(sent);
       },
       "HTTP 请求失败：Transferred a partial file"},
      {"model download",
       [&] {
         return failure_of(
             download_package(temp.path(), {"pkg", "fam", {{file, "file.bin"}}}, env, events));
       },
       "HTTP 请求失败：Transferred a partial file"},
      {"release listing",
       [&] {
         // Looks up tag v1 of o/r at the listing URL. The expected message wraps the client's
         // failure in the release-query and listing-parse layers.
         return failure_of(fetch_release_by_tag(env.http, origin, "o/r", "v1", std::nullopt));
       },
       "HTTP 请求失败：查询上游 release 失败：HTTP 请求失败：解析 " + listing +
           " 的资产列表失败："},
      {"release asset",
       [&] {
         // The asset announces 1000 bytes, matching the Content-Length of the head.
         return failure_of(download_release_asset(env.http, {"file.bin", file, 1000, std::nullopt},
                                                  {file}, temp.path() / "asset.bin", {}));
       },
       "HTTP 请求失败：下载 file.bin 失败：HTTP 请求失败：读取 " + file + " 响应体失败："},
      {"health",
       [&] {
         return failure_of(check_server_health(ServerClient{origin, &env.http}));
       },
       "HTTP 请求失败：读取 /health 响应失败："},
      {"model list",
       [&] {
         // The model list is reached through the server port rather than the origin string.
         return failure_of(list_server_models(env, static_cast<std::uint16_t>((*server)->port())));
       },
       "HTTP 请求失败：读取 /v1/models 响应失败："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases run once, in table order. Only the "model download" case writes to events.
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << result.error().message();
  }
  // The download's "failed" event counts the announced length.
  ASSERT_FALSE(events.events().empty());
  // The last recorded event is the download's failure, parsed back from its JSON payload.
  auto failed = json::from_text<DownloadProgressEvent>(events.events().back().payload_json);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_EQ(failed->total, 1000u);
  // The HTTP error prefix plus libcurl's text. All 1000 announced bytes remain because no body
  // byte ever arrived.
  EXPECT_EQ(failed->message, AppError::http("").message() + "Transferred a partial file: " +
                                 "transfer closed with 1000 bytes remaining to read");
}

TEST_F(HttpClientTest, TheReceiverCanStopTheTransfer) {
  HttpRequest at_head{.url = origin() + "/big"};
  // A false return from on_response aborts before the body. A false return from on_body aborts at
  // the first piece. Both give the same message.
  at_head.on_response = [](const HttpResponse&) { return false; };
  HttpRequest at_body{.url = origin() + "/big"};
  at_body.on_body = [](std::string_view) { return false; };
  for (const HttpRequest* r : {&at_head, &at_body}) {
    auto response = http.send(*r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "HTTP 请求失败：transfer stopped by the receiver");
  }
}

TEST_F(HttpClientTest, AnotherThreadCanCancelAStalledTransfer) {
  std::atomic<bool> cancel{false};
  // A stall timeout of 0s turns the stall check off, so only the cancel flag can end this transfer
  // on /stall.
  HttpRequest request{.url = origin() + "/stall", .stall_timeout = 0s};
  // The client reads this flag through a pointer, so the atomic must outlive send.
  request.cancel = &cancel;
  // Raises the flag after 100ms, while send is blocked waiting on /stall.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  auto response = http.send(request);
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "HTTP 请求失败：transfer stopped by the receiver");
}

TEST_F(HttpClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  // Points every proxy variable at a closed port and clears no_proxy. If the client honoured them,
  // the send would fail to connect. These variables are not restored after the test.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::setenv(name, proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  Got got = send({.url = origin() + "/echo", .headers = {{"User-Agent", "direct"}}});
  ASSERT_TRUE(got.response) << got.response.error().message();
  EXPECT_EQ(got.body, "GET direct");
}

}  // namespace
}  // namespace vantrel
