/*
 * Registered wake callbacks live in a map under increasing ids, and set and Waker destruction both
 * take the flag's mutex, so once a Waker's destructor returns its callback never runs again.
 */
#include "core/cancel_flag.hpp"

#include <utility>

namespace vantrel {

CancelFlag::Waker::~Waker() {
  std::lock_guard lock(flag_->mutex_);
  flag_->wakers_.erase(id_);
}

void CancelFlag::set() {
  std::lock_guard lock(mutex_);
  set_.store(true);
  for (auto& [id, wake] : wakers_) wake();
}

CancelFlag::Waker CancelFlag::on_set(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  if (set_.load()) wake();
  const std::uint64_t id = next_id_++;
  wakers_.emplace(id, std::move(wake));
  return Waker(*this, id);
}

}  // namespace vantrel
