#pragma once

// Unloading the previously loaded model before another one is loaded, confirmed by the server's
// own unload replies.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "engine/server_client.hpp"

namespace vantrel {

struct EvictionOutcome {
  std::optional<std::string> evicted;  // nothing: no eviction was needed
};

// Time from the start of an eviction after which no second unload is tried before unloading all.
inline constexpr std::chrono::milliseconds kEvictionDeadline{15'000};
// Pause before the second unload of a model still listed as resident.
inline constexpr std::chrono::milliseconds kEvictionRetryWait{500};

// Unloads `previous` when it is set and differs from `new_id`, and confirms it has left memory;
// an `EngineStart` error when the server keeps listing it as unloaded-but-resident, or the
// error of a server call.
Result<EvictionOutcome> evict_previous_model(const ServerClient& client, Clock& clock,
                                             std::string_view new_id,
                                             const std::optional<std::string>& previous);

}  // namespace vantrel
