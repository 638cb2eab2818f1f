#include "engine/server_process.hpp"

namespace vantrel {

bool is_server_alive(EngineRuntime& engine) {
  if (!engine.child) return false;
  auto ended = engine.child->try_wait();
  if (!ended) return false;
  if (!*ended) return true;
  // A signal end has no exit code: it reads as the conventional 128 + signal.
  const ProcessExit& exit = **ended;
  engine.last_exit_code = exit.code ? *exit.code : 128 + exit.signal.value_or(0);
  engine.child.reset();
  return false;
}

}  // namespace vantrel
