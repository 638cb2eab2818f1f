// vantrel_tts: the desktop program. Two test hooks, for the window tests only:
//   --test-only-outside-url URL   every outside address (GitHub's API, the model hubs) at URL
//   --test-only-console-log FILE  the page's errors are also appended to FILE
// Other arguments are ignored.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "shell/gtk/run.hpp"

int main(int argc, char** argv) {
  vantrel::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool known = arg == "--test-only-outside-url" || arg == "--test-only-console-log";
    if (!known) continue;
    if (i + 1 >= argc) {
      vantrel::write_stderr_line(std::string(arg) + " needs a value");
      return 2;
    }
    const std::string_view value = argv[++i];
    if (arg == "--test-only-outside-url")
      options.addresses = vantrel::OutsideAddresses::all_at(value);
    else
      options.console_log = std::filesystem::path(value);
  }
  vantrel::run(std::move(options));
}
