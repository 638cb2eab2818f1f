#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "core/fifo_mutex.hpp"

namespace vantrel {

// A value reachable only while its lock is held. `lock` waits its turn (arrival order) and hands
// out a guard that gives access to the value until the guard is dropped; `try_lock` never waits.
template <class T>
class LockGuarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class LockGuarded;
    Guard(std::unique_lock<FifoMutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}

    std::unique_lock<FifoMutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit LockGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  LockGuarded(const LockGuarded&) = delete;
  LockGuarded& operator=(const LockGuarded&) = delete;

  Guard lock() { return Guard(std::unique_lock(mutex_), value_); }

  std::optional<Guard> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(std::move(lock), value_);
  }

  // How many callers of lock wait for their turn.
  std::uint64_t waiting() { return mutex_.waiting(); }

 private:
  FifoMutex mutex_;
  T value_;
};

}  // namespace vantrel
