#include "commands/tts.hpp"

#include <string>

#include "core/json.hpp"
#include "tts/tasks.hpp"

namespace vantrel {

CommandReply handle_tts_cancel(AppState& state, const CommandArgs& args) {
  const std::string& task_id = args.text("taskId");
  const bool found = cancel_synthesis_task(state.tasks, task_id);
  json::Writer w;
  w.begin_object();
  w.key("success");
  w.boolean(found);
  w.key("taskId");
  w.string(task_id);
  w.end_object();
  return {true, std::move(w).take()};
}

}  // namespace vantrel
