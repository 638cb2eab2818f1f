#pragma once

// Registration of running syntheses in the task registry, and their cancellation.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/cancel_flag.hpp"

namespace vantrel {

// Running syntheses: task id -> cancel flag.
struct TaskRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<CancelFlag>> tasks;
};

// One running task's registration; removes the task's entry when destroyed.
class TaskGuard {
 public:
  TaskGuard(std::string task_id, TaskRegistry& registry, std::shared_ptr<CancelFlag> flag)
      : task_id_(std::move(task_id)), task_registry_(registry), cancel_flag_(std::move(flag)) {}
  ~TaskGuard();
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;

  const std::string& task_id() const { return task_id_; }
  bool cancelled() const { return cancel_flag_->is_set(); }
  const CancelFlag& flag() const { return *cancel_flag_; }

 private:
  std::string task_id_;
  TaskRegistry& task_registry_;
  std::shared_ptr<CancelFlag> cancel_flag_;
};

// Enters `task_id` with a fresh flag, replacing the flag of an entry of that id.
std::unique_ptr<TaskGuard> register_synthesis_task(TaskRegistry& registry, std::string task_id);

// Sets the flag of `task_id`, waking whoever waits on it; false when no such task is registered.
bool cancel_synthesis_task(TaskRegistry& registry, std::string_view task_id);

// True when the registry holds `task_id`.
bool synthesis_task_registered(TaskRegistry& registry, std::string_view task_id);

// A random version-4 UUID, hyphenated lower-case.
std::string new_task_id();
// The 16 bytes of a random version-4 UUID as 32 lower-case hexadecimal digits.
std::string random_hex_128();

}  // namespace vantrel
