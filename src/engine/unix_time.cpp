/*
 * Formats a time as whole Unix seconds, floored, with times before 1970 written as 0.
 */
#include "engine/unix_time.hpp"

namespace vantrel {

std::string unix_seconds_string(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace vantrel
