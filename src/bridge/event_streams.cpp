/*
 * Keeps one queue per subscribed stream under a single mutex. post gives each envelope the next
 * sequence number and appends it to every live queue, or to the backlog while none exists, and
 * wait hands a stream its whole queue at once. unsubscribe passes on what a stream could not send,
 * so items keep their sequence order as streams come and go.
 */
#include "bridge/event_streams.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vantrel::bridge {

void EventStreams::post(std::string envelope) {
  std::lock_guard lock(mutex_);
  Item item{next_seq_++, std::move(envelope)};
  if (streams_.empty()) {
    backlog_.push_back(std::move(item));
    trim_backlog();
    return;
  }
  for (auto& [id, stream] : streams_) {
    if (stream.dropped) continue;
    // What an item holds besides its text, roughly.
    stream.queued_bytes += item.envelope.size() + sizeof(Item);
    if (stream.queued_bytes <= queue_limit_bytes_) {
      stream.queue.push_back(item);
      continue;
    }
    // Over the bound the stream stops receiving, and its queue is swapped with an empty one so its
    // memory is released, not just cleared; the stream stays in the map until unsubscribed.
    stream.dropped = true;
    stream.queued_bytes = 0;
    std::deque<Item>().swap(stream.queue);
  }
  wake_.notify_all();
}

std::uint64_t EventStreams::subscribe() {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  streams_[id] = Stream{next_seq_, std::exchange(backlog_, {})};
  return id;
}

void EventStreams::unsubscribe(std::uint64_t id, std::deque<Item> undelivered) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  // Items returned by a dropped stream are discarded, not passed on.
  if (it->second.dropped) undelivered.clear();
  std::move(it->second.queue.begin(), it->second.queue.end(), std::back_inserter(undelivered));
  streams_.erase(it);
  if (streams_.empty()) {
    std::move(backlog_.begin(), backlog_.end(), std::back_inserter(undelivered));
    backlog_ = std::move(undelivered);
    trim_backlog();
    return;
  }
  // A stream that joined after an item was posted never had it: the item was not in the backlog.
  for (auto& [other, stream] : streams_) {
    // This needs `undelivered` in seq order. Example: a stream joined at seq 5 and the leaving one
    // gives back 2..6; items 2, 3 and 4 go to the front of the joiner's queue, while it already
    // holds 5 and 6.
    auto missed_end = std::find_if(undelivered.begin(), undelivered.end(),
                                   [&](const Item& item) { return item.seq >= stream.joined_at; });
    stream.queue.insert(stream.queue.begin(), undelivered.begin(), missed_end);
  }
  wake_.notify_all();
}

EventStreams::Wait EventStreams::wait(std::uint64_t id, std::deque<Item>& out,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [&] {
    if (stopping_) return true;
    auto it = streams_.find(id);
    return it == streams_.end() || it->second.dropped || !it->second.queue.empty();
  });
  auto it = streams_.find(id);
  // Stop outranks everything else, and a dropped stream answers Dropped on every later wait until
  // it is unsubscribed.
  if (stopping_ || it == streams_.end()) return Wait::Stopped;
  if (it->second.dropped) return Wait::Dropped;
  if (it->second.queue.empty()) return Wait::Idle;
  std::move(it->second.queue.begin(), it->second.queue.end(), std::back_inserter(out));
  it->second.queue.clear();
  it->second.queued_bytes = 0;
  return Wait::Ready;
}

void EventStreams::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

void EventStreams::trim_backlog() {
  while (backlog_.size() > backlog_limit_) backlog_.pop_front();
}

std::string sse_frame(std::string_view json) {
  // Line breaks in JSON text are whitespace between tokens; the data line must not have any.
  std::string frame = "data: ";
  for (char c : json) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\n\n";
  return frame;
}

}  // namespace vantrel::bridge
