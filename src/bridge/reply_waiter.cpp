/*
 * Passes a host reply from whichever thread makes it to the request thread blocked on that slot,
 * all under one mutex; stop releases every waiter.
 */
#include "bridge/reply_waiter.hpp"

#include <chrono>
#include <utility>

namespace vantrel::bridge {
namespace {

constexpr auto kReplyTimeout = std::chrono::minutes(10);

}  // namespace

shell::Host::ReplyFn ReplyWaiter::deliverer(std::shared_ptr<Slot> slot) {
  return [this, slot = std::move(slot)](std::string envelope) {
    std::lock_guard lock(mutex_);
    slot->envelope = std::move(envelope);
    wake_.notify_all();
  };
}

std::optional<std::string> ReplyWaiter::wait(Slot& slot) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, kReplyTimeout, [&] { return stopping_ || slot.envelope.has_value(); });
  // On timeout, or on stop with no reply, the slot is empty and so is the result.
  return std::move(slot.envelope);
}

void ReplyWaiter::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

}  // namespace vantrel::bridge
