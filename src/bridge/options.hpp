#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/environment.hpp"

namespace vantrel::bridge {

inline constexpr std::string_view kUsage =
    "usage: vantrel-tts-bridge [--root DIR] [--port N] [--test-hooks] [--github-api URL] "
    "[--hub-modelscope URL] [--hub-hf URL]";

// What the command line asks for. The outside addresses default to a closed loopback port.
struct Options {
  std::optional<std::filesystem::path> root;
  int port = 0;
  bool test_hooks = false;
  OutsideAddresses addresses = OutsideAddresses::all_at(kClosedLoopback);
};

// The options of a command line; nothing when it does not read as kUsage says.
std::optional<Options> parse_options(int argc, char** argv);

}  // namespace vantrel::bridge
