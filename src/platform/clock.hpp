#pragma once

#include <chrono>

namespace vantrel::platform {

std::chrono::system_clock::time_point system_now();
std::chrono::steady_clock::time_point steady_now();
// Blocks the calling thread for `duration`.
void sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace vantrel::platform
