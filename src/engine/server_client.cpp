/*
 * Talks to the local inference server over loopback HTTP. It builds clients and requests, sends
 * them while collecting the reply body, and turns replies into health, model-count and unload
 * results. Every control call goes through control_request and send_server_request, which tell a
 * send that failed before any response head from one whose body broke off part way. The GET calls
 * answer a non-2xx status with a fixed status text, while the unload calls pass it to
 * map_server_error, which pulls a message out of the body with error_message.
 */
#include "engine/server_client.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/ascii.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kTarget = "http";
// The context strings name the call both in the mapped error text and in the reply log line that
// map_server_error writes.
constexpr std::string_view kUnloadContext = "POST /v1/tasks/unload_models";
constexpr std::string_view kUnloadAllContext = "POST /v1/tasks/unload_all_models";
// Characters of a non-JSON error body kept as the message.
constexpr std::size_t kMaxMessageChars = 400;
// Appended only to the insufficient-memory error of a 503 reply.
constexpr std::string_view kMemoryAdvice =
    "解决办法（任选）：① 释放被其他程序占用的显存（关闭占用 GPU 的桌面程序 / 游戏 / "
    "浏览器硬件加速），让可用显存超过模型所需；② 把「后端」切到 CPU（CPU "
    "不受显存限制，只需足够内存）；③ 卸载其他常驻模型；④ 改用 Q8 量化档；⑤ 提高显存预算。";

// The cause is appended directly after the prefix, so each prefix carries its own closing
// punctuation.
AppError error_of(ErrorKind kind, std::string_view prefix, std::string_view cause) {
  std::string text(prefix);
  text += cause;
  return {kind, std::move(text)};
}

// A control call's request: the shared first step, its own time-out and a small body limit.
HttpRequest control_request(const ServerClient& client, std::string method, std::string_view path,
                            std::chrono::milliseconds timeout) {
  HttpRequest request =
      server_request(client, std::move(method), client.base_url + std::string(path));
  // This replaces the zero total time-out that server_request sets, so control calls are bounded
  // by their own limit.
  request.total_timeout = timeout;
  request.max_body_bytes = kServerControlReplyLimit;
  return request;
}

// The body of a reply, empty when it could not be read.
std::string_view readable_body(const ServerReply& reply) {
  // A partial body is dropped so that a truncated reply is never parsed or quoted as a message.
  return reply.body_error ? std::string_view() : std::string_view(reply.body);
}

// The ids as ["a", "b"], with " and \ escaped.
std::string quoted_list(const std::vector<std::string>& ids) {
  // Used only for logging. For example, {a"b, c} gives ["a\"b", "c"], and an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : ids[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// A text with a character that is not white space.
const json::Value* message_text(const json::Value* v) {
  // Returns the value itself, not a copy. Numbers, objects and blank strings all give null, so the
  // caller falls through to the next key.
  if (v == nullptr || !v->is_string()) return nullptr;
  return trim_whitespace(v->get_ref<const std::string&>()).empty() ? nullptr : v;
}

const json::Value* member(const json::Value& object, std::string_view key) {
  // A non-object yields null rather than failing. When "error" is a plain string, the "message"
  // lookup inside it gives null, and the next step takes that string itself.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The message of an error body: the first non-blank text at error.message, error, message or
// detail; else the trimmed body cut to 400 characters.
std::string error_message(std::string_view body) {
  // A body that is not JSON skips every lookup and falls to the raw-text case.
  if (auto doc = json::parse_value(body)) {
    const json::Value* error = member(*doc, "error");
    const json::Value* found = nullptr;
    // Keys are tried in a fixed order. {"error":{"message":"x"}} gives "x", {"error":"boom"} gives
    // "boom", and {"detail":"  "} is blank, so the body text is used. A found text is returned
    // untrimmed; trimming only decides blankness.
    if (error != nullptr) found = message_text(member(*error, "message"));
    if (found == nullptr) found = message_text(error);
    if (found == nullptr) found = message_text(member(*doc, "message"));
    if (found == nullptr) found = message_text(member(*doc, "detail"));
    if (found != nullptr) return found->get<std::string>();
  }
  // An empty or blank body gives an empty message.
  return take_chars(trim_whitespace(body), kMaxMessageChars);
}

// The number of list entries that are objects with a text `id`.
std::uint64_t count_models(const json::Value& doc) {
  const json::Value* list = nullptr;
  // {"data":[...]} wins over {"models":[...]}, which wins over a bare array. A "data" member that
  // is not an array falls on to the next shape.
  if (const json::Value* data = member(doc, "data"); data != nullptr && data->is_array())
    list = data;
  else if (const json::Value* models = member(doc, "models");
           models != nullptr && models->is_array())
    list = models;
  else if (doc.is_array())
    list = &doc;
  // Any other shape counts as 0 rather than as an error.
  if (list == nullptr) return 0;
  std::uint64_t count = 0;
  for (const json::Value& entry : *list) {
    const json::Value* id = member(entry, "id");
    // Non-object entries and ids that are not strings are skipped. For example,
    // [{"id":"a"},{"id":3},"b"] counts 1.
    if (id != nullptr && id->is_string()) ++count;
  }
  return count;
}

// The body of a 2xx reply to GET `path`, each step logged. `send_failure` leads the text of a
// failed send, `name` that of a reply outside 2xx ("<name>返回 HTTP <status>").
Result<std::string> get_control_body(const ServerClient& client, std::string_view path,
                                     std::chrono::milliseconds timeout,
                                     std::string_view send_failure, std::string_view name) {
  log_info(kTarget, fmt::format("→ GET {} ({})", path, client.base_url));
  auto reply = send_server_request(client, control_request(client, "GET", path, timeout));
  // Reaching this branch means no response head arrived.
  if (!reply)
    return std::unexpected(error_of(ErrorKind::Http, send_failure, reply.error().payload()));
  // A non-2xx status becomes an EngineStart error with only the status in its text. The body is
  // logged, never quoted.
  if (!is_success(reply->status)) {
    log_info(kTarget, fmt::format("← GET {} status={} body={}", path, reply->status,
                                  preview_body(readable_body(*reply))));
    return std::unexpected(
        AppError(ErrorKind::EngineStart, fmt::format("{}返回 HTTP {}", name, reply->status)));
  }
  // A 2xx reply whose body broke off is an Http error; its partial body is not returned.
  if (reply->body_error)
    return std::unexpected(error_of(ErrorKind::Http, fmt::format("读取 {} 响应失败：", path),
                                    reply->body_error->payload()));
  log_info(kTarget, fmt::format("← GET {} status={} body={}", path, reply->status,
                                preview_body(reply->body)));
  return std::move(reply->body);
}

}  // namespace

Result<ServerClient> build_server_client(Environment& env, std::uint16_t port) {
  // This never fails. The client keeps a pointer to env.http, so the environment must outlive it.
  return ServerClient{fmt::format("http://127.0.0.1:{}", port), &env.http};
}

Result<ServerClient> running_server_client(Environment& env, std::optional<std::uint16_t> port) {
  if (!port) return std::unexpected(AppError(ErrorKind::EngineStart, "推理服务尚未启动"));
  return build_server_client(env, *port);
}

// The client argument is unused. Zero total and stall time-outs are how this request says it has
// no time-out of its own.
HttpRequest server_request(const ServerClient&, std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.total_timeout = std::chrono::milliseconds(0);
  request.stall_timeout = std::chrono::seconds(0);
  request.max_body_bytes = kServerReplyLimit;
  request.follow_redirects = false;
  return request;
}

Result<ServerReply> send_server_request(const ServerClient& client, HttpRequest request) {
  ServerReply reply;
  // Records whether the response callback ran, which separates a failed connection from a body
  // that failed after the head.
  bool head = false;
  // The callbacks capture `reply` and `head` by reference, so they must not be kept beyond the
  // send call below.
  request.on_response = [&](const HttpResponse& response) {
    head = true;
    reply.status = response.status;
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    reply.body += piece;
    return true;
  };
  auto sent = client.http->send(request);
  if (!sent) {
    // If no head arrived, no status is known, so the send error is returned as is.
    if (!head) return std::unexpected(std::move(sent.error()));
    // After a head, the reply keeps the head's status and the partial body, and the failure goes
    // into body_error.
    reply.body_error = std::move(sent.error());
    return reply;
  }
  // On success, the final response's status replaces the one seen at the head.
  reply.status = sent->status;
  return reply;
}

Result<HealthResponse> check_server_health(const ServerClient& client) {
  // The name "健康检查" produces the text "健康检查返回 HTTP <status>" for a non-2xx reply.
  auto body = get_control_body(client, "/health", kHealthTimeout, "健康检查请求失败：", "健康检查");
  if (!body) return std::unexpected(std::move(body.error()));
  auto health = json::from_text<HealthResponse>(*body);
  if (!health)
    return std::unexpected(
        error_of(ErrorKind::Http, "解析 /health 响应失败：", health.error().message));
  return std::move(*health);
}

Result<std::uint64_t> list_server_models(Environment& env, std::uint16_t port) {
  // A fresh client is built because the caller supplies only a port.
  auto client = build_server_client(env, port);
  if (!client) return std::unexpected(std::move(client.error()));
  // The trailing space keeps the name apart from the "返回 HTTP" that get_control_body appends.
  auto body = get_control_body(*client, "/v1/models", kModelListTimeout, "查询模型列表失败：",
                               "/v1/models ");
  if (!body) return std::unexpected(std::move(body.error()));
  auto doc = json::parse_value(*body);
  if (!doc)
    return std::unexpected(
        error_of(ErrorKind::Http, "解析 /v1/models 响应失败：", doc.error().message));
  return count_models(*doc);
}

Result<UnloadResponse> unload_models(const ServerClient& client,
                                     const std::vector<std::string>& ids) {
  log_info(kTarget, fmt::format("→ POST /v1/tasks/unload_models model_ids={}", quoted_list(ids)));
  HttpRequest request = control_request(client, "POST", "/v1/tasks/unload_models", kUnloadTimeout);
  // Serialised through Record<UnloadRequest> as {"model_ids":[...]}.
  request.body = json::to_text(UnloadRequest{ids});
  request.headers.push_back({"Content-Type", "application/json"});
  auto reply = send_server_request(client, std::move(request));
  if (!reply)
    return std::unexpected(
        error_of(ErrorKind::Http, "卸载模型请求失败：", reply.error().payload()));
  // An unreadable body is read as empty, both for the error message and for parsing.
  const std::string_view text = readable_body(*reply);
  if (!is_success(reply->status))
    return std::unexpected(map_server_error(reply->status, text, kUnloadContext));
  log_info(kTarget,
           fmt::format("← POST /v1/tasks/unload_models status=200 body={}", preview_body(text)));
  auto parsed = json::from_text<UnloadResponse>(text);
  // A 2xx body that does not parse, including an empty one, is taken to mean nothing was unloaded
  // and every requested id went to not_found.
  if (!parsed) return UnloadResponse{{}, ids};
  return std::move(*parsed);
}

Result<void> unload_all_models(const ServerClient& client) {
  log_info(kTarget, "→ POST /v1/tasks/unload_all_models");
  // This request carries no body and no Content-Type.
  auto reply = send_server_request(
      client, control_request(client, "POST", "/v1/tasks/unload_all_models", kUnloadTimeout));
  if (!reply)
    return std::unexpected(
        error_of(ErrorKind::Http, "释放全部模型请求失败：", reply.error().payload()));
  if (!is_success(reply->status))
    return std::unexpected(
        map_server_error(reply->status, readable_body(*reply), kUnloadAllContext));
  log_info(kTarget, "← POST /v1/tasks/unload_all_models status=200");
  return {};
}

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

AppError map_server_error(int status, std::string_view body, std::string_view context) {
  // The message is extracted once, before the switch, and every case uses it.
  const std::string message = error_message(body);
  log_info(kTarget, fmt::format("← {} status={} body={}", context, status, preview_body(body)));
  switch (status) {
    case 400:
      return {ErrorKind::BadRequest,
              fmt::format("{} 被上游拒绝（HTTP 400）：{}", context, message)};
    case 404:
      return {ErrorKind::ModelNotFound,
              fmt::format("{} 未找到（HTTP 404）：{}（请确认该模型 id 已写入 server.runtime.json）",
                          context, message)};
    case 503: {
      // The text is lower-cased, so "Insufficient Memory" matches. Memory is tested before busy,
      // so a message that mentions both maps to InsufficientMemory.
      const std::string lower = platform::ascii_lower(message);
      if (lower.contains("insufficient_memory") || lower.contains("insufficient memory"))
        return {ErrorKind::InsufficientMemory,
                fmt::format("显存不足，模型加载被推理服务拒绝：{}。\n{}", message, kMemoryAdvice)};
      // Any message containing "busy" matches, for example "server is busy". A ServerBusy error
      // carries the bare message with no context.
      if (lower.contains("server_busy") || lower.contains("busy"))
        return {ErrorKind::ServerBusy, message};
      return {ErrorKind::Http, fmt::format("{} 服务不可用（HTTP 503）：{}", context, message)};
    }
    default:
      return {ErrorKind::Http, fmt::format("{} 失败（HTTP {}）：{}", context, status, message)};
  }
}

}  // namespace vantrel
