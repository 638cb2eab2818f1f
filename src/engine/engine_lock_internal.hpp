#pragma once

// The engine's lock, for the engine's own code: no other layer includes this header (the build
// checks it); they reach the engine state through "engine/engine_operations.hpp".

#include <cstdint>
#include <optional>

#include "engine/engine_state.hpp"

namespace vantrel {

struct EngineLock {
  // The runtime, once the lock is held; callers are served in arrival order.
  static Engine::Guard lock(Engine& engine) { return engine.runtime_.lock(); }
  // Nothing when another caller holds the lock; never waits.
  static std::optional<Engine::Guard> try_lock(Engine& engine) {
    return engine.runtime_.try_lock();
  }
  // How many callers wait for the lock.
  static std::uint64_t waiting(Engine& engine) { return engine.runtime_.waiting(); }
};

}  // namespace vantrel
