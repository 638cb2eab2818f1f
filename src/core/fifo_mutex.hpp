#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantrel {

// A mutex that hands itself out in the order the waiters came (ticket lock). `try_lock` never
// waits and never jumps a queue. Meets the Lockable requirements.
class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return serving_ == ticket; });
  }

  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (serving_ != next_ticket_) return false;
    ++next_ticket_;
    return true;
  }

  // How many callers of lock wait for their turn.
  std::uint64_t waiting() {
    std::lock_guard guard(mutex_);
    return next_ticket_ == serving_ ? 0 : next_ticket_ - serving_ - 1;
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;  // handed to the next caller of lock
  std::uint64_t serving_ = 0;      // the ticket that holds the mutex or may take it
};

}  // namespace vantrel
