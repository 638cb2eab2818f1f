#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

// Runs jobs on worker threads, adding a thread whenever no worker is idle, so a quick job never
// waits behind blocking ones. Idle workers stay for reuse. The destructor finishes queued jobs.
// An exception that leaves a job is written to standard error and goes no further.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> job);

  std::size_t thread_count() const;

 private:
  void work();
  static void run_guarded(const std::function<void()>& job) noexcept;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vantrel
