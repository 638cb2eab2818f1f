#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/host.hpp"

namespace vantrel::bridge {

// Waits for the host's reply to one request; the reply may come from a worker thread.
class ReplyWaiter {
 public:
  struct Slot {
    std::optional<std::string> envelope;
  };

  // The reply function that fills `slot` and wakes its waiter.
  shell::Host::ReplyFn deliverer(std::shared_ptr<Slot> slot);

  // The reply; nothing on timeout or shut-down.
  std::optional<std::string> wait(Slot& slot);

  // Wakes every waiter for good.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace vantrel::bridge
