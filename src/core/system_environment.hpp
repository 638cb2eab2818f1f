#pragma once

#include <memory>

#include "core/environment.hpp"

namespace vantrel {

// The real environment of this machine: system clocks, POSIX child processes, libcurl and the
// PATH search. Owned by the program's start-up wiring for the whole run.
class SystemEnvironment {
 public:
  explicit SystemEnvironment(OutsideAddresses addresses);
  ~SystemEnvironment();
  SystemEnvironment(const SystemEnvironment&) = delete;
  SystemEnvironment& operator=(const SystemEnvironment&) = delete;

  Environment& environment() { return env_; }

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  Environment env_;
};

}  // namespace vantrel
