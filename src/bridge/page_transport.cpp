// The page's transport over HTTP: envelopes to the host, replies and events back.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/responses.hpp"
#include "bridge/routes.hpp"

namespace vantrel::bridge {
namespace {

// How often an idle event stream gets a comment line, so that a vanished reader frees its thread.
constexpr auto kHeartbeat = std::chrono::seconds(5);
// Event streams open at once; each holds a connection for as long as it runs. A page opens one.
constexpr int kMaxEventStreams = 32;

// One step of event stream `id`: its greeting first, then the envelopes posted to it, or a
// heartbeat when none came. False ends the stream.
bool write_events(EventStreams& streams, std::uint64_t id, bool& greeted, httplib::DataSink& sink) {
  static constexpr std::string_view kOk = ": ok\n\n", kHeartbeatLine = ":\n";
  if (!greeted) {
    greeted = true;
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
  // httplib refuses a write once the reader has hung up; what it did not take goes back to the
  // backlog for the next stream.
  bool ok = true;
  while (ok && !batch.empty()) {
    const std::string frame = sse_frame(batch.front().envelope);
    ok = sink.write(frame.data(), frame.size());
    if (ok) batch.pop_front();
  }
  if (!ok) streams.unsubscribe(id, std::move(batch));
  return ok;
}

}  // namespace

void Bridge::ipc(const httplib::Request& req, httplib::Response& res) {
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

void Bridge::event_stream(const httplib::Request&, httplib::Response& res) {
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
        return write_events(streams, id, *greeted, sink);
      },
      [this, id](bool) {
        streams.unsubscribe(id);
        --open_streams;
      });
}

}  // namespace vantrel::bridge
