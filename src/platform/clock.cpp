/*
 * Wraps the standard system clock, steady clock and thread sleep behind plain functions, each
 * forwarding straight to the standard library.
 */
#include "platform/clock.hpp"

#include <thread>

namespace vantrel::platform {

std::chrono::system_clock::time_point system_now() {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point steady_now() {
  return std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::steady_clock::duration duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vantrel::platform
