#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vantrel {

// A process id no process has: above the largest the system hands out.
inline pid_t gone_process_id() {
  long most = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> most;
  return static_cast<pid_t>((most > 0 ? most : 4194304) + 1);
}

// The name of a staging folder for `target` made by the process `pid`, as a StagingFolder names
// it.
inline std::string staging_name(std::string_view target, pid_t pid) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ".%x-0.tmp", static_cast<unsigned>(pid));
  return "." + std::string(target) + numbers;
}

}  // namespace vantrel
