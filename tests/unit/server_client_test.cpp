/*
 * Tests the inference server client against FakeHttpClient, which records every request and
 * answers through a handler that can be replaced. answer() installs a handler that gives every
 * request the same status and body, while on_request(nullptr) makes the transport fail.
 * map_server_error turns a status and body into an AppError kind and text, and logs the reply. The
 * health, model list and unload calls are each checked for request shape, timeouts, body limits
 * and log lines. send_server_request is checked for keeping the head when only the body fails.
 */
#include "engine/server_client.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Answer = fakes::FakeHttpClient::Answer;

// The request label that prefixes most mapped error texts.
constexpr std::string_view kContext = "POST /v1/audio/speech";
// Appended on a new line after the insufficient-memory message.
constexpr std::string_view kAdvice =
    "解决办法（任选）：① 释放被其他程序占用的显存（关闭占用 GPU 的桌面程序 / 游戏 / "
    "浏览器硬件加速），让可用显存超过模型所需；② 把「后端」切到 CPU（CPU "
    "不受显存限制，只需足够内存）；③ 卸载其他常驻模型；④ 改用 Q8 量化档；⑤ 提高显存预算。";

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The message as a log line of target "http" shows it.
std::string http_line(std::string_view message) {
  return "[INFO] [http] " + std::string(message) + "\n";
}

class ServerClientTest : public ::testing::Test {
 protected:
  // Every request gets `status` and `body`.
  void answer(int status, std::string body) {
    fake_.http.on_request([status, body](const HttpRequest&) -> Result<Answer> {
      // An answer is a head of status and headers, followed by a list of body chunks.
      return Answer{{status, {}}, {body}};
    });
  }
  // Fails the test unless exactly one request was sent, and still returns a value so the caller
  // can go on.
  HttpRequest only_request() {
    auto seen = fake_.http.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? HttpRequest{} : seen.front();
  }

  fakes::FakeEnvironment fake_;
  ServerClient client_{"http://127.0.0.1:1024", &fake_.http};
};

struct MapCase {
  int status;
  std::string body;
  ErrorKind kind;
  std::string text;
};

// 400 gives BadRequest, and 404 gives ModelNotFound plus a hint. A 503 whose message contains
// "Insufficient Memory" gives InsufficientMemory plus the advice, and a 503 body of exactly
// "Server Busy" gives ServerBusy. Other statuses give Http. The message comes from error.message,
// an error string, detail or message; a blank error is skipped, and an insufficient_memory code on
// its own doesn't count.
TEST(MapServerError, StatusAndMessageGiveTheError) {
  // Ideographic and plain spaces are trimmed, and the 1000 "é" are cut to 400 characters; this
  // counts characters, since each "é" is two UTF-8 bytes.
  const std::string padded = "\u3000 " + repeat("é", 1000) + " \u3000";
  const std::vector<MapCase> cases = {
      {400, R"({"error":{"message":"bad voice"}})", ErrorKind::BadRequest,
       "POST /v1/audio/speech 被上游拒绝（HTTP 400）：bad voice"},
      {404, R"({"detail":"no model x"})", ErrorKind::ModelNotFound,
       "POST /v1/audio/speech 未找到（HTTP 404）：no model x（请确认该模型 id 已写入 "
       "server.runtime.json）"},
      {503, R"({"error":{"message":"CUDA: Insufficient Memory for x"}})",
       ErrorKind::InsufficientMemory,
       "显存不足，模型加载被推理服务拒绝：CUDA: Insufficient Memory for x。\n" +
           std::string(kAdvice)},
      {503, "Server Busy", ErrorKind::ServerBusy, "Server Busy"},
      {503, R"({"error":"queue closed"})", ErrorKind::Http,
       "POST /v1/audio/speech 服务不可用（HTTP 503）：queue closed"},
      {503, R"({"error":{"code":"insufficient_memory","message":"try later"}})", ErrorKind::Http,
       "POST /v1/audio/speech 服务不可用（HTTP 503）：try later"},
      {500, "", ErrorKind::Http, "POST /v1/audio/speech 失败（HTTP 500）："},
      {502, R"({"error":"   ","message":"upstream gone"})", ErrorKind::Http,
       "POST /v1/audio/speech 失败（HTTP 502）：upstream gone"},
      {500, padded, ErrorKind::Http, "POST /v1/audio/speech 失败（HTTP 500）：" + repeat("é", 400)},
  };
  for (const auto& c : cases) {
    const AppError e = map_server_error(c.status, c.body, kContext);
    EXPECT_EQ(e, AppError(c.kind, c.text)) << c.status << " " << c.body.substr(0, 80);
  }
}

TEST(MapServerError, LogsTheReplyWithABodyPreview) {
  const std::string body = repeat("x", 1000);
  ::testing::internal::CaptureStderr();
  // The logged preview keeps 800 of the 1000 characters and notes the full length.
  map_server_error(500, body, kContext);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ends_with(http_line(
      "← POST /v1/audio/speech status=500 body=" + repeat("x", 800) + "…(已截断，共 1000 字符)")))
      << err;
}

TEST_F(ServerClientTest, HealthReadsStatusAndCount) {
  struct Case {
    int status;
    std::string body;
    Result<HealthResponse> expected;
  };
  // A missing models_configured counts as 0, and extra keys are ignored. A non-200 status is an
  // EngineStart error. A body one byte over kServerControlReplyLimit fails while it is being read.
  const std::vector<Case> cases = {
      {200, R"({"status":"ok"})", HealthResponse{"ok", 0}},
      {200, R"({"status":"healthy","models_configured":3,"extra":1})",
       HealthResponse{"healthy", 3}},
      {500, R"({"status":"broken"})",
       std::unexpected(AppError(ErrorKind::EngineStart, "健康检查返回 HTTP 500"))},
      {200, repeat("x", kServerControlReplyLimit + 1),
       std::unexpected(
           AppError::http("读取 /health 响应失败：response body larger than 1048576 bytes"))},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(check_server_health(client_), c.expected) << c.body.substr(0, 80);
  }

  // Without a status field the reply can't be parsed, which is an Http error.
  answer(200, R"({"models_configured":2})");
  auto missing = check_server_health(client_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(
      missing.error().payload().starts_with("解析 /health 响应失败：missing field `status`"))
      << missing.error().payload();

  // Clearing the handler makes the fake fail the transport; the health check wraps that message.
  fake_.http.on_request(nullptr);
  EXPECT_EQ(check_server_health(client_),
            std::unexpected(AppError::http(
                "健康检查请求失败：no fake answer for http://127.0.0.1:1024/health")));
}

TEST_F(ServerClientTest, HealthRequestShapeAndLog) {
  auto built = build_server_client(fake_.env, 1024);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->base_url, "http://127.0.0.1:1024");
  answer(200, R"({"status":"ok"})");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(check_server_health(*built));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.contains(http_line("→ GET /health (http://127.0.0.1:1024)"))) << err;
  EXPECT_TRUE(err.contains(http_line(R"(← GET /health status=200 body={"status":"ok"})"))) << err;

  // Health uses GET with no headers, kHealthTimeout as the total limit, no stall limit, no
  // redirects, and the control reply limit.
  const HttpRequest r = only_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:1024/health");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.total_timeout, kHealthTimeout);
  EXPECT_EQ(r.stall_timeout, 0s);
  EXPECT_FALSE(r.follow_redirects);
  EXPECT_EQ(r.max_body_bytes, kServerControlReplyLimit);
}

TEST_F(ServerClientTest, ModelCountFollowsTheListRules) {
  // Entries with a string id are counted from a data array or a top-level array. The models array
  // is used when data isn't an array, and {"id":7} is skipped. Any other shape counts 0.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {R"({"data":[{"id":"a"},{"id":"b"},{"name":"c"}]})", 2},
      {R"([{"id":"a"}])", 1},
      {R"({"models":[{"id":"a"}]})", 1},
      {R"({"data":{"id":"a"},"models":[{"id":"b"},{"id":7}]})", 1},
      {R"({"data":{"id":"a"}})", 0},
      {R"({})", 0},
      {R"("data")", 0},
  };
  for (const auto& [body, count] : cases) {
    answer(200, body);
    EXPECT_EQ(list_server_models(fake_.env, 8080), count) << body;
  }
  const HttpRequest r = fake_.http.requests().back();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:8080/v1/models");
  EXPECT_EQ(r.total_timeout, kModelListTimeout);

  // A body that isn't JSON is an Http parse error, while a non-success status is an EngineStart
  // error.
  answer(200, "not json");
  auto bad = list_server_models(fake_.env, 8080);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(bad.error().payload().starts_with("解析 /v1/models 响应失败："))
      << bad.error().payload();

  answer(503, R"({"error":"busy"})");
  EXPECT_EQ(list_server_models(fake_.env, 8080),
            std::unexpected(AppError(ErrorKind::EngineStart, "/v1/models 返回 HTTP 503")));
}

TEST_F(ServerClientTest, UnloadSendsTheIdsAndReadsTheReply) {
  const std::vector<std::string> ids{"a", "b\"c"};
  struct Case {
    int status;
    std::string body;
    Result<UnloadResponse> expected;
  };
  // When unloaded is absent, every requested id is reported as not found, even if not_found lists
  // fewer. When unloaded is present, both lists are taken as given.
  const std::vector<Case> cases = {
      {200, "", UnloadResponse{{}, ids}},
      {200, R"({"unloaded":["a"]})", UnloadResponse{{"a"}, {}}},
      {200, R"({"not_found":["a"]})", UnloadResponse{{}, ids}},
      {200, R"({"unloaded":["a"],"not_found":["b\"c"]})", UnloadResponse{{"a"}, {"b\"c"}}},
      {404, R"({"error":{"message":"unknown a"}})",
       std::unexpected(AppError(ErrorKind::ModelNotFound,
                                "POST /v1/tasks/unload_models 未找到（HTTP 404）：unknown "
                                "a（请确认该模型 id 已写入 server.runtime.json）"))},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    EXPECT_EQ(unload_models(client_, ids), c.expected) << c.body;
  }

  answer(200, "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(unload_models(client_, ids));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The log lists the ids separated by ", ", while the sent body below is compact and escapes the
  // quote inside "b\"c".
  EXPECT_TRUE(err.contains(http_line(R"(→ POST /v1/tasks/unload_models model_ids=["a", "b\"c"])")))
      << err;
  EXPECT_TRUE(err.contains(http_line("← POST /v1/tasks/unload_models status=200 body="))) << err;

  const HttpRequest r = fake_.http.requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:1024/v1/tasks/unload_models");
  EXPECT_EQ(r.body, R"({"model_ids":["a","b\"c"]})");
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(r.total_timeout, kUnloadTimeout);

  fake_.http.on_request(nullptr);
  EXPECT_EQ(
      unload_models(client_, ids),
      std::unexpected(AppError::http(
          "卸载模型请求失败：no fake answer for http://127.0.0.1:1024/v1/tasks/unload_models")));
}

TEST_F(ServerClientTest, UnloadAllTakesAnySuccessStatus) {
  // A 204 with an empty body counts as success; the request carries no body and no headers.
  answer(204, "");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(unload_all_models(client_));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.contains(http_line("→ POST /v1/tasks/unload_all_models"))) << err;
  EXPECT_TRUE(err.contains(http_line("← POST /v1/tasks/unload_all_models status=200"))) << err;

  const HttpRequest r = only_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:1024/v1/tasks/unload_all_models");
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.total_timeout, kUnloadTimeout);

  // A 500 with a message field becomes an Http error that carries that message.
  answer(500, R"({"message":"crashed"})");
  EXPECT_EQ(unload_all_models(client_),
            std::unexpected(
                AppError::http("POST /v1/tasks/unload_all_models 失败（HTTP 500）：crashed")));
}

// The shared builder sets no total or stall timeout and uses kServerReplyLimit; each call that
// uses it sets its own limits.
TEST_F(ServerClientTest, SharedRequestHasNoTimeOutOfItsOwn) {
  const HttpRequest r = server_request(client_, "POST", "http://127.0.0.1:1024/v1/audio/speech");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:1024/v1/audio/speech");
  EXPECT_EQ(r.total_timeout, 0ms);
  EXPECT_EQ(r.stall_timeout, 0s);
  EXPECT_FALSE(r.follow_redirects);
  EXPECT_EQ(r.max_body_bytes, kServerReplyLimit);
  EXPECT_TRUE(r.headers.empty());
}

TEST_F(ServerClientTest, ReplyTellsAMissingHeadFromABrokenBody) {
  // The body arrives in two chunks of 3 bytes each.
  fake_.http.on_request([](const HttpRequest&) -> Result<Answer> {
    return Answer{{200, {}}, {"abc", "def"}};
  });
  HttpRequest small = server_request(client_, "GET", client_.base_url + "/x");
  // With a 4-byte limit the first chunk fits (3), but adding the second would make 6. The reply
  // keeps status 200 and "abc", and carries the body error.
  small.max_body_bytes = 4;
  auto broken = send_server_request(client_, small);
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(broken->body, "abc");
  EXPECT_EQ(broken->body_error, AppError::http("response body larger than 4 bytes"));

  auto whole =
      send_server_request(client_, server_request(client_, "GET", client_.base_url + "/x"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "abcdef");
  EXPECT_FALSE(whole->body_error);

  fake_.http.on_request(nullptr);
  // A failed transport gives no reply at all, unlike a body error.
  EXPECT_FALSE(
      send_server_request(client_, server_request(client_, "GET", client_.base_url + "/x")));
}

}  // namespace
}  // namespace vantrel
