/*
 * Counts processors on Linux. Physical cores come from walking the sysfs cpu folders and
 * collecting each one's package and core ids. Logical processors come from asking sysconf how many
 * are online. Entries that cannot be read are skipped rather than failing the count, so a partly
 * readable tree gives a smaller number and an unreadable root gives 0.
 */
#include "platform/cpu_topology.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.hpp"

namespace vantrel::platform {

namespace {

namespace fs = std::filesystem;

// A sysfs attribute holding one decimal number (a line feed after it).
std::optional<long long> read_number(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Empty text, trailing junk or an out-of-range number all give nullopt; e.g. "12\n" gives 12,
  // "12a" gives none.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

bool is_cpu_folder_name(std::string_view name) {
  // Rejects a bare "cpu" and names such as "cpufreq" or "cpuidle", whose tails are not all digits.
  if (!name.starts_with("cpu") || name.size() == 3) return false;
  return std::ranges::all_of(name.substr(3), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::uint32_t physical_core_count(const fs::path& cpu_root) {
  // Sibling threads of one core share a (package, core) pair, so the set counts each physical core
  // once.
  std::set<std::pair<long long, long long>> cores;
  std::error_code ec;
  fs::directory_iterator it(cpu_root, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_cpu_folder_name(it->path().filename().native())) continue;
    const fs::path topology = it->path() / "topology";
    const auto package = read_number(topology / "physical_package_id");
    const auto core = read_number(topology / "core_id");
    if (package && core) cores.emplace(*package, *core);
  }
  return static_cast<std::uint32_t>(cores.size());
}

std::uint32_t logical_processor_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

}  // namespace vantrel::platform
