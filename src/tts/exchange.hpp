#pragma once

// An HTTP exchange run on a thread of its own, so that its reader can wait for the body with a
// time limit and walk away from a stalled peer at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/cancel_flag.hpp"
#include "core/environment.hpp"

namespace vantrel {

class BackgroundExchange {
 public:
  enum class Next { Piece, End, Failed, Timeout, Stopped };

  // Sends `request` (its callbacks and cancel flag are replaced) on a new thread.
  static std::shared_ptr<BackgroundExchange> start(HttpClient& http, HttpRequest request);
  // Stops the exchange; its thread ends on its own.
  ~BackgroundExchange();
  BackgroundExchange(const BackgroundExchange&) = delete;
  BackgroundExchange& operator=(const BackgroundExchange&) = delete;

  // The response head, or the failure that came before one.
  Result<HttpResponse> wait_head();
  // The same, or nothing once `cancelled` is set: its set stops the exchange and ends the wait
  // at once, and it is looked at every `tick` as well.
  std::optional<Result<HttpResponse>> wait_head(const CancelFlag& cancelled,
                                                std::chrono::milliseconds tick);
  // The next body piece, the end of the body, the exchange's failure, nothing by `deadline`, or
  // Stopped once stop() was called (from any thread).
  Next next_piece(std::string& out, std::chrono::steady_clock::time_point deadline);
  // The failure after Next::Failed.
  AppError failure() const;
  // Stops the exchange and wakes its reader; a piece then still queued is dropped.
  void stop();

  // Waits until every exchange thread of the process has ended (for orderly teardown).
  static void wait_all_finished();

  struct Shared;

 private:
  explicit BackgroundExchange(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel
