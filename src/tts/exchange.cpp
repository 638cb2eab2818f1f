/*
 * Runs one HTTP send on a detached thread and passes its results to a reader through Shared: the
 * response head, body pieces queued in order, and a final error plus a done flag. All of it sits
 * under one mutex, with one condition variable notified on every change. While 8 MiB or more are
 * queued, the body callback blocks the sender, so a slow reader throttles the transfer. stop()
 * sets the cancel flag that the request and every wait check. A process-wide count of live threads
 * lets wait_all_finished block until each one has ended.
 */
#include "tts/exchange.hpp"

#include <thread>

namespace vantrel {

// Pieces queued ahead of the reader before the exchange waits for it.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

// Owned jointly by the exchange object and its thread, so it stays alive for whichever of the two
// finishes last.
struct BackgroundExchange::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pieces;
  std::size_t queued_bytes = 0;
  std::optional<HttpResponse> head;
  std::optional<AppError> error;
  bool done = false;
  std::atomic<bool> cancel{false};
};

namespace {

std::mutex g_threads_mutex;
std::condition_variable g_threads_changed;
int g_threads = 0;

}  // namespace

std::shared_ptr<BackgroundExchange> BackgroundExchange::start(HttpClient& http,
                                                              HttpRequest request) {
  auto shared = std::make_shared<Shared>();
  request.cancel = &shared->cancel;
  // The callbacks capture a raw pointer. The thread holds the shared_ptr until it has cleared the
  // request, so the pointer stays valid for as long as a callback can run.
  request.on_response = [s = shared.get()](const HttpResponse& head) {
    std::lock_guard lock(s->mutex);
    s->head = head;
    s->changed.notify_all();
    return true;
  };
  request.on_body = [s = shared.get()](std::string_view piece) {
    std::unique_lock lock(s->mutex);
    // The byte limit is checked before the piece is added, so one large piece can push the total
    // past it. Waking on cancel means a stopped exchange never leaves the sender blocked here.
    s->changed.wait(lock, [&] { return s->cancel.load() || s->queued_bytes < kMaxQueuedBytes; });
    if (s->cancel.load()) return false;
    s->pieces.emplace_back(piece);
    s->queued_bytes += piece.size();
    s->changed.notify_all();
    return true;
  };
  {
    std::lock_guard lock(g_threads_mutex);
    // Counted before the thread is launched, so wait_all_finished cannot miss a thread that has
    // not started running yet.
    ++g_threads;
  }
  std::thread([&http, shared, request = std::move(request)]() mutable {
    auto result = http.send(request);
    request = HttpRequest{};  // drops the callbacks before the shared state may go
    {
      std::lock_guard lock(shared->mutex);
      // A failed send records its error. A successful one whose head never reached on_response
      // supplies its final response as the head. Either way done is set, so every waiter wakes.
      if (!result)
        shared->error = result.error();
      else if (!shared->head)
        shared->head = *result;
      shared->done = true;
      shared->changed.notify_all();
    }
    // Released before the count drops, so once wait_all_finished returns, no exchange thread still
    // holds shared state.
    shared.reset();
    std::lock_guard lock(g_threads_mutex);
    --g_threads;
    g_threads_changed.notify_all();
  }).detach();
  // The constructor is private, which is why make_shared cannot be used here.
  return std::shared_ptr<BackgroundExchange>(new BackgroundExchange(std::move(shared)));
}

// Only signals cancellation; the detached thread keeps running until http.send returns.
BackgroundExchange::~BackgroundExchange() {
  stop();
}

Result<HttpResponse> BackgroundExchange::wait_head() {
  std::unique_lock lock(shared_->mutex);
  // Prefers the head over an error, so a failure that comes after the head is reported through
  // next_piece and failure(), not here.
  shared_->changed.wait(lock, [&] { return shared_->head.has_value() || shared_->done; });
  if (shared_->head) return *shared_->head;
  if (shared_->error) return std::unexpected(*shared_->error);
  return std::unexpected(AppError::http("no response"));
}

std::optional<Result<HttpResponse>> BackgroundExchange::wait_head(const CancelFlag& cancelled,
                                                                  std::chrono::milliseconds tick) {
  // The registration lives for the whole call, so setting `cancelled` calls stop() and wakes the
  // wait below at once.
  const auto waker = cancelled.on_set([this] { stop(); });
  {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      // The tick bounds each wait, so the flag is also checked even when no notification arrives.
      const bool woken = shared_->changed.wait_for(lock, tick, [&] {
        return shared_->head.has_value() || shared_->done || shared_->cancel.load();
      });
      if (cancelled.is_set()) return std::nullopt;
      // Waking for head, done or a stop() from elsewhere leaves the loop; the untimed wait_head
      // then waits for head or done.
      if (woken) break;
    }
  }
  return wait_head();
}

BackgroundExchange::Next BackgroundExchange::next_piece(
    std::string& out, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  bool ready = shared_->changed.wait_until(lock, deadline, [&] {
    return !shared_->pieces.empty() || shared_->done || shared_->cancel.load();
  });
  // Cancellation is checked before queued pieces, so after stop() any piece still waiting is
  // dropped. Failed or End is returned only once the queue is empty, so every piece that arrived
  // before an error is delivered first.
  if (!ready) return Next::Timeout;
  if (shared_->cancel.load()) return Next::Stopped;
  if (!shared_->pieces.empty()) {
    out = std::move(shared_->pieces.front());
    shared_->pieces.pop_front();
    shared_->queued_bytes -= out.size();
    // Wakes a sender that was blocked on the byte limit.
    shared_->changed.notify_all();
    return Next::Piece;
  }
  return shared_->error ? Next::Failed : Next::End;
}

AppError BackgroundExchange::failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->error.value_or(AppError::http("no response"));
}

void BackgroundExchange::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->cancel.store(true);
  shared_->changed.notify_all();
}

void BackgroundExchange::wait_all_finished() {
  std::unique_lock lock(g_threads_mutex);
  g_threads_changed.wait(lock, [] { return g_threads == 0; });
}

}  // namespace vantrel
