#pragma once

// A response body received into a file: what the release download and the model download share.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/environment.hpp"

namespace vantrel {

// Where receiving a body into a file stopped, in the order the stages are checked.
struct BodyFileFailure {
  enum class Stage {
    NoResponse,  // no final response head arrived: `text` is the send error, or "no response"
    Status,      // the final status is not 2xx: `status`
    Open,        // the head hook or the making of the file failed: `error`
    Write,       // a piece could not be written: `error`
    Body,        // the exchange failed after the head: `text` is the send error
    Close,       // the file could not be closed: `error`
  };
  Stage stage = Stage::NoResponse;
  int status = 0;
  std::error_code error{};
  std::string text{};
};

struct BodyFileHooks {
  // With a 2xx head, before the file is made; an error stops the exchange (Open).
  std::function<std::expected<void, std::error_code>(const HttpResponse& head)> on_head{};
  // After each piece has been written.
  std::function<void(std::string_view piece)> on_written{};
};

// Sends `request` (its `on_response` and `on_body` are set here) and writes the body of a 2xx
// response into a new file at `file`, replacing what stands there; the file is closed whatever
// the outcome, so what arrived stays in it.
std::expected<void, BodyFileFailure> receive_body_to_file(HttpClient& http, HttpRequest request,
                                                          const std::filesystem::path& file,
                                                          const BodyFileHooks& hooks);

}  // namespace vantrel
