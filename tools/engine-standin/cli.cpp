// Stand-in for the engine's command-line tool (installed as audiocpp_cli.exe). Only the device
// listing is offered; standin-behaviour.json in its folder can replace the listing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "behaviour.hpp"

namespace vantrel::standin {
namespace {

std::uint64_t physical_memory_mb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / (1024 * 1024);
}

int list_devices() {
  const auto behaviour = read_behaviour(program_folder());
  if (!behaviour) {
    std::fprintf(stderr, "audiocpp_cli: %s\n", behaviour.error().c_str());
    return 2;
  }
  const Json& listing = object_at(*behaviour, "listDevices");
  if (!listing.empty()) {
    std::fputs(string_at(listing, "stdout", "").c_str(), stdout);
    std::fputs(string_at(listing, "stderr", "").c_str(), stderr);
    return static_cast<int>(int_at(listing, "exitCode", 0));
  }
  std::printf("ggml_cpu_init: CPU backend ready (stand-in)\n");
  std::printf("Available devices:\n");
  std::printf("  cpu:0  \"Stand-in CPU\"  (%llu MiB)\n",
              static_cast<unsigned long long>(physical_memory_mb()));
  return 0;
}

}  // namespace
}  // namespace vantrel::standin

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list-devices") {
    return vantrel::standin::list_devices();
  }
  std::fprintf(stderr, "usage: audiocpp_cli --list-devices\n");
  return 2;
}
