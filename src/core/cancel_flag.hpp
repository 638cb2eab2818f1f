#pragma once

// A cancel request that its readers poll, or that wakes them at once where they wait on
// something else.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vantrel {

class CancelFlag {
 public:
  // Keeps `wake` called on a set while it lives.
  class Waker {
   public:
    Waker(const CancelFlag& flag, std::uint64_t id) : flag_(&flag), id_(id) {}
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    ~Waker();

   private:
    const CancelFlag* flag_;
    std::uint64_t id_;
  };

  bool is_set() const { return set_.load(); }
  // The flag itself, for a reader that polls it.
  const std::atomic<bool>& polled() const { return set_; }

  // Sets the flag, then calls every registered `wake` on this thread.
  void set();
  // Calls `wake` on the setting thread when the flag is set while the returned Waker lives; at
  // once when it is set already. `wake` runs under the flag's lock: it must not register or
  // drop a Waker.
  [[nodiscard]] Waker on_set(std::function<void()> wake) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  mutable std::uint64_t next_id_ = 0;
  mutable std::map<std::uint64_t, std::function<void()>> wakers_;
};

}  // namespace vantrel
