#pragma once

#include <chrono>
#include <string>

namespace vantrel {

// Whole seconds since 1970-01-01T00:00:00Z as decimal text; "0" for a time before 1970.
std::string unix_seconds_string(std::chrono::system_clock::time_point now);

}  // namespace vantrel
