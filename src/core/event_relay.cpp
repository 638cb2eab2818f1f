/*
 * Routes events to one attached emitter under a single mutex. Before attach, events queue; attach
 * flushes the queue in order; after detach, events are only reported on standard error.
 */
#include "core/event_relay.hpp"

#include "core/log.hpp"

namespace vantrel {

void EventRelay::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (target_ != nullptr) {
    // Delivery runs under the mutex, so calls into the target never overlap.
    target_->emit(event, std::move(payload_json));
  } else if (detached_) {
    write_stderr_line("[events] 页面已关闭，事件 " + std::string(event) + " 未送达");
  } else if (waiting_.size() >= kMaxWaiting) {
    write_stderr_line("[events] 等待页面的事件过多，事件 " + std::string(event) + " 已丢弃");
  } else {
    waiting_.emplace_back(std::string(event), std::move(payload_json));
  }
}

void EventRelay::attach(EventEmitter& target) {
  std::lock_guard lock(mutex_);
  // A second attach, or any attach after detach, is ignored.
  if (target_ != nullptr || detached_) return;
  for (auto& [event, payload] : waiting_) target.emit(event, std::move(payload));
  waiting_.clear();
  target_ = &target;
}

void EventRelay::detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
  detached_ = true;
  for (const auto& [event, payload] : waiting_)
    write_stderr_line("[events] 页面已关闭，事件 " + event + " 未送达");
  waiting_.clear();
}

}  // namespace vantrel
