#pragma once

#include <filesystem>
#include <optional>

#include "core/environment.hpp"

namespace vantrel {

struct RunOptions {
  OutsideAddresses addresses;
  // Where the page's errors are also written (a test hook).
  std::optional<std::filesystem::path> console_log;
};

// The program: builds the application context, opens the main window, runs set-up once the
// event loop has started and serves the page until the window is closed. A set-up failure is
// shown in a message dialog and printed on standard error, and the process ends with status 1.
// Ends the process.
[[noreturn]] void run(RunOptions options);

}  // namespace vantrel
