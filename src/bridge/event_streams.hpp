#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/host.hpp"

namespace vantrel::bridge {

// Fans host -> page envelopes out to every connected event stream, in posting order. While no
// stream is connected, envelopes wait in a bounded backlog that the next stream starts with. A
// stream whose queue outgrows its bound (its reader does not keep up) is dropped: its queue is
// discarded and its next wait says so.
class EventStreams final : public shell::PageSink {
 public:
  struct Item {
    std::uint64_t seq;  // posting order
    std::string envelope;
  };
  enum class Wait { Ready, Idle, Stopped, Dropped };

  explicit EventStreams(std::size_t backlog_limit = 4096,
                        std::size_t queue_limit_bytes = std::size_t{16} << 20)
      : backlog_limit_(backlog_limit), queue_limit_bytes_(queue_limit_bytes) {}

  void post(std::string envelope) override;

  // A new stream; its queue starts with the backlog.
  std::uint64_t subscribe();
  // Ends stream `id`; `undelivered` are items it took but could not send. They and whatever it
  // had not taken yet go to the streams that joined after they were posted, or, with no stream
  // left, back to the front of the backlog. A second call for the same id does nothing.
  void unsubscribe(std::uint64_t id, std::deque<Item> undelivered = {});
  // Waits up to `timeout` for items of stream `id` and moves them into `out`.
  Wait wait(std::uint64_t id, std::deque<Item>& out, std::chrono::milliseconds timeout);
  // Wakes every waiting stream for good.
  void stop();

 private:
  struct Stream {
    std::uint64_t joined_at;  // the first seq posted after it joined
    std::deque<Item> queue;
    std::size_t queued_bytes = 0;
    bool dropped = false;
  };

  void trim_backlog();

  const std::size_t backlog_limit_;
  const std::size_t queue_limit_bytes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Stream> streams_;
  std::deque<Item> backlog_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_seq_ = 0;
  bool stopping_ = false;
};

// One server-sent event carrying `json` as its data line.
std::string sse_frame(std::string_view json);

}  // namespace vantrel::bridge
