#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace vantrel::shell::gtk {

// Runs jobs on the GTK main context, in the order they were posted. Post from any thread,
// the main thread included (the job then runs on a later loop iteration, never inline).
class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> job);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace vantrel::shell::gtk
