#pragma once

// What each start does for the engine: read the installed engine's record, report the kernels
// that are not ready on standard error, and install an incomplete engine in the background.

#include "core/app_config.hpp"
#include "engine/engine_state.hpp"

namespace vantrel {

// Set-up's engine steps. The background install, when started, is detached: set-up does not wait
// for it, and the page follows it through its "engine://bootstrap" events.
void run_engine_startup_steps(Engine& engine, Environment& env, EventEmitter& events,
                              const AppConfig& config);

// Blocks until a background install started by run_engine_startup_steps has ended. An entry point
// that returns (rather than ending the process) calls it before the environment and the event
// emitter go away.
void wait_for_startup_install();

}  // namespace vantrel
