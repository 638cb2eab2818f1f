#include "shell/gtk/main_queue.hpp"

#include <glib.h>

namespace vantrel::shell::gtk {

void MainQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  // At default priority, as g_main_context_invoke would, level with input: an animation keeps a
  // redraw pending all the time, which would starve a source below it.
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto& q = *static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex_);
    batch.swap(q.jobs_);
  }
  for (auto& job : batch) job();
  std::lock_guard lock(q.mutex_);
  if (!q.jobs_.empty()) return G_SOURCE_CONTINUE;
  q.scheduled_ = false;
  return G_SOURCE_REMOVE;
}

}  // namespace vantrel::shell::gtk
