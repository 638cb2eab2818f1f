#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/events.hpp"

namespace vantrel {

// The application's event emitter, owned by the program's start-up wiring. Events emitted before a
// target is attached wait here in order (up to kMaxWaiting) and reach the target when it is
// attached; after that they go straight through, in emission order. An event that cannot be
// delivered (the queue is full, or the target was detached) is reported on standard error.
class EventRelay final : public EventEmitter {
 public:
  static constexpr std::size_t kMaxWaiting = 4096;

  void emit(std::string_view event, std::string payload_json) override;

  // Delivers the waiting events to `target`, then passes every later one on. Once.
  void attach(EventEmitter& target);
  // Stops passing events on; `target` may go once this returns.
  void detach();

 private:
  std::mutex mutex_;
  EventEmitter* target_ = nullptr;
  bool detached_ = false;
  std::deque<std::pair<std::string, std::string>> waiting_;
};

}  // namespace vantrel
