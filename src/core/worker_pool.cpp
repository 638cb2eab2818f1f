/*
 * Runs queued jobs on a pool of threads that only grows. spawn queues the job under the mutex and
 * either wakes an idle worker or starts a new one; each worker loops taking jobs from the front of
 * the queue and counts itself idle while it waits. The destructor sets the stop flag and joins
 * every thread.
 */
#include "core/worker_pool.hpp"

#include <exception>
#include <string>

#include "core/log.hpp"

namespace vantrel {

WorkerPool::~WorkerPool() {
  {
    // The flag is set under the lock so a worker between its predicate check and its wait cannot
    // miss it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Enough idle workers for every queued job means one wake is enough; otherwise a thread is
  // added. Example: one idle worker and two queued jobs gives a new thread.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { work(); });
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

namespace {

// noexcept, so a failure while writing the report is swallowed rather than ending the process.
void report_escaped(const char* what) noexcept {
  try {
    write_stderr_line(std::string("[worker] 任务异常退出：") + what);
  } catch (...) {
    // Nothing more can be done when even the report fails.
  }
}

}  // namespace

void WorkerPool::run_guarded(const std::function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::exception& e) {
    report_escaped(e.what());
  } catch (...) {
    report_escaped("未知异常");
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_ counts the waiting workers and is read by spawn to decide whether to start a thread.
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // The predicate also passes on stopping_, so an empty queue here means the pool is stopping;
    // jobs still queued at that point run first.
    if (jobs_.empty()) return;  // stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run_guarded(job);
    job = nullptr;  // what the job holds goes before the next wait
    lock.lock();
  }
}

}  // namespace vantrel
