#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.hpp"

namespace vantrel::bridge {

// Records the window operations the page asks for, by their page-side names.
class RecordingWindow final : public shell::WindowControl {
 public:
  void minimize() override { record("minimize"); }
  void toggle_maximize() override { record("toggleMaximize"); }
  void close() override { record("close"); }
  void start_dragging() override { record("startDragging"); }
  void start_resize_dragging(shell::ResizeEdge edge) override {
    record("startResizeDragging:" + std::string(shell::resize_edge_name(edge)));
  }

  // Returns a copy taken under the lock, so the caller reads it without holding the mutex.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return ops_;
  }

 private:
  void record(std::string op) {
    std::lock_guard lock(mutex_);
    ops_.push_back(std::move(op));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
};

// Answers each dialog with the next queued answer; with none queued, as if cancelled.
class QueuedDialogs final : public shell::DialogProvider {
 public:
  void push(std::optional<std::string> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  void open(const shell::DialogOptions&,
            std::function<void(std::optional<std::string>)> done) override {
    // Stays empty when nothing is queued, which `done` receives as a cancelled dialog.
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    // `done` runs after the lock is released, so a callback that pushes another answer does not
    // deadlock on mutex_.
    done(std::move(answer));
  }

 private:
  std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
};

}  // namespace vantrel::bridge
