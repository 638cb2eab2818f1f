#pragma once

namespace vantrel {

// The program: builds the application context, opens the main window, runs set-up once the
// event loop has started and serves the page until the window is closed. Ends the process.
[[noreturn]] void run();

}  // namespace vantrel
