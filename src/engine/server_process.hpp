#pragma once

#include "core/engine_state.hpp"

namespace vantrel {

// Whether the server child still runs, asked without waiting. A child found ended is dropped
// and its exit code kept in `last_exit_code`; a failed query leaves the state as it was.
bool is_server_alive(EngineRuntime& engine);

}  // namespace vantrel
