#pragma once

// The client of the local inference server: the health, model-list and unload calls, the shared
// request and reply steps, and the one mapping of a non-success reply to an AppError.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"

namespace vantrel {

// Loopback server calls; the base URL is "http://127.0.0.1:<port>" without a trailing "/".
struct ServerClient {
  std::string base_url;
  HttpClient* http = nullptr;
};

// Largest reply body kept by a request built by server_request.
inline constexpr std::uint64_t kServerReplyLimit = 16 * 1024 * 1024;
// Largest reply body of the health, model-list and unload calls.
inline constexpr std::uint64_t kServerControlReplyLimit = 1024 * 1024;
inline constexpr std::chrono::milliseconds kHealthTimeout{5'000};
inline constexpr std::chrono::milliseconds kModelListTimeout{5'000};
inline constexpr std::chrono::milliseconds kUnloadTimeout{30'000};

struct HealthResponse {
  std::string status;
  std::uint32_t models_configured = 0;

  friend bool operator==(const HealthResponse&, const HealthResponse&) = default;
};

// The body of POST /v1/tasks/unload_models.
struct UnloadRequest {
  std::vector<std::string> model_ids;
};

struct UnloadResponse {
  std::vector<std::string> unloaded;
  std::vector<std::string> not_found;

  friend bool operator==(const UnloadResponse&, const UnloadResponse&) = default;
};

// A reply whose head arrived. `body_error` is set when the body could not be read whole; `body`
// then holds what arrived before the failure.
struct ServerReply {
  int status = 0;
  std::string body;
  std::optional<AppError> body_error;
};

Result<ServerClient> build_server_client(Environment& env, std::uint16_t port);
// The client of the server at the recorded port; EngineStart "推理服务尚未启动" without one.
Result<ServerClient> running_server_client(Environment& env, std::optional<std::uint16_t> port);

// A request with no time-out of its own (connection set-up aside), no redirects, no headers and
// a body limit of kServerReplyLimit.
HttpRequest server_request(const ServerClient& client, std::string method, std::string url);

// Sends `request` through the client's HTTP handle and collects the body, up to the request's
// limit; the callbacks of `request` are replaced. An error means no response head arrived.
Result<ServerReply> send_server_request(const ServerClient& client, HttpRequest request);

Result<HealthResponse> check_server_health(const ServerClient& client);

// The number of entries of GET /v1/models that carry a text `id`.
Result<std::uint64_t> list_server_models(Environment& env, std::uint16_t port);

Result<UnloadResponse> unload_models(const ServerClient& client,
                                     const std::vector<std::string>& ids);

Result<void> unload_all_models(const ServerClient& client);

// Whether `status` is a success status (200-299).
bool is_success(int status);

// The error for a reply with a status outside 200-299 and body `body` (an unreadable body passed
// as empty); `context` names the call. Logs the reply.
AppError map_server_error(int status, std::string_view body, std::string_view context);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<HealthResponse> {
  static constexpr std::string_view name = "HealthResponse";
  static constexpr auto fields =
      std::tuple{required("status", &HealthResponse::status),
                 defaulted("models_configured", &HealthResponse::models_configured)};
};

template <>
struct Record<UnloadRequest> {
  static constexpr std::string_view name = "UnloadRequest";
  static constexpr auto fields = std::tuple{required("model_ids", &UnloadRequest::model_ids)};
};

template <>
struct Record<UnloadResponse> {
  static constexpr std::string_view name = "UnloadResponse";
  static constexpr auto fields = std::tuple{required("unloaded", &UnloadResponse::unloaded),
                                            defaulted("not_found", &UnloadResponse::not_found)};
};

}  // namespace vantrel::json
