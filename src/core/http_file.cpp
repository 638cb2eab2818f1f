/*
 * Wires the request's two callbacks into a file download. on_response records the head and opens
 * the file only for a 2xx status, and on_body writes each piece. After send returns, the file is
 * closed and the recorded facts are ranked into one BodyFileFailure.
 */
#include "core/http_file.hpp"

#include <optional>
#include <utility>

#include "platform/fs.hpp"

namespace vantrel {

std::expected<void, BodyFileFailure> receive_body_to_file(HttpClient& http, HttpRequest request,
                                                          const std::filesystem::path& file,
                                                          const BodyFileHooks& hooks) {
  using Stage = BodyFileFailure::Stage;
  std::optional<HttpResponse> head;
  std::optional<platform::GatheringFile> out;
  std::optional<std::error_code> open_failure;
  std::optional<std::error_code> write_failure;

  // The head is kept before the status check so that a refused status can still be reported;
  // returning false stops the exchange.
  request.on_response = [&](const HttpResponse& response) {
    head = response;
    if (response.status < 200 || response.status > 299) return false;
    if (hooks.on_head)
      if (auto ready = hooks.on_head(response); !ready) {
        open_failure = ready.error();
        return false;
      }
    auto created = platform::WritableFile::create_replacing(file);
    if (!created) {
      open_failure = created.error();
      return false;
    }
    out.emplace(std::move(*created));
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // Relies on body pieces arriving only after on_response returned true, which is the only path
    // that fills `out`.
    if (auto written = out->write(piece); !written) {
      write_failure = written.error();
      return false;
    }
    if (hooks.on_written) hooks.on_written(piece);
    return true;
  };

  auto sent = http.send(request);
  std::optional<std::error_code> close_failure;
  if (out)
    if (auto closed = out->close(); !closed) close_failure = closed.error();
  if (!head)
    return std::unexpected(BodyFileFailure{
        Stage::NoResponse, 0, {}, sent ? std::string("no response") : sent.error().payload()});
  if (head->status < 200 || head->status > 299)
    return std::unexpected(BodyFileFailure{Stage::Status, head->status});
  // A false return from a callback stops the exchange, so open and write failures are checked
  // before `sent`; this reports the cause rather than the stop.
  if (open_failure) return std::unexpected(BodyFileFailure{Stage::Open, 0, *open_failure});
  if (write_failure) return std::unexpected(BodyFileFailure{Stage::Write, 0, *write_failure});
  if (!sent) return std::unexpected(BodyFileFailure{Stage::Body, 0, {}, sent.error().payload()});
  if (close_failure) return std::unexpected(BodyFileFailure{Stage::Close, 0, *close_failure});
  return {};
}

}  // namespace vantrel
