/*
 * Reads the device lists an engine's CLI prints for `--list-devices` into backends with devices
 * and memory sizes, writes them to devices.json, and works out a memory budget.
 * probe_devices_blocking runs the tool and joins its output and error text;
 * parse_list_devices_output splits that into lines and takes one device from each line like
 * "cuda:0 description". A device's memory comes from its own description, or else from the
 * matching "Device N:" line of a backend's ggml_*_init block that parse_detail_lines gathers
 * first. No probe error reaches devices.json; device_budget_mb turns one into 0.
 */
#include "engine/devices.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "engine/unix_time.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// Length of the character from its lead byte alone, cut short at the end of the text; the input is
// already lossy-converted UTF-8.
std::size_t scalar_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return std::min(len, s.size() - i);
}

// Where the first Unicode white-space character of `s` starts; npos when there is none.
std::size_t find_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = scalar_length(s, i);
    // A single character that trims to nothing is White_Space.
    if (trim_whitespace(s.substr(i, len)).empty()) return i;
    i += len;
  }
  return std::string_view::npos;
}

// A decimal i32: an optional sign, then digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  // from_chars takes no leading '+', so it is removed here; "+-5" is refused as a double sign.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing text, overflow of int32 or empty input all give nullopt, so "12a" and "3000000000"
  // fail.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// A whole decimal floating-point text; magnitudes beyond the range become infinity or zero.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  // from_chars may also accept forms such as "inf" or "nan"; parse_vram_mb turns NaN into 0.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  // On out of range from_chars still consumed the whole text; the sign of the exponent picks the
  // result. Example: "1e-400" gives 0, "-1e400" gives negative infinity.
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    return s.front() == '-' ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Always yields at least one line; "a\nb\n" gives "a", "b" and an empty last line, and "" gives
// one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// A device's memory size from a backend's initialisation lines.
struct DetailRecord {
  std::optional<std::string> backend;
  std::int32_t number = 0;
  std::uint64_t megabytes = 0;
};

std::vector<DetailRecord> parse_detail_lines(const std::vector<std::string_view>& lines) {
  std::vector<DetailRecord> details;
  std::optional<std::string> current;
  for (std::string_view raw : lines) {
    const std::string_view line = trim_whitespace(raw);
    // The head is the text before the first colon; a line without a colon uses the whole line.
    const std::string_view head = trim_whitespace(line.substr(0, line.find(':')));
    // Example: "ggml_cuda_init" drops the five-byte "ggml_" and "_init" to leave "cuda"; with
    // "backend_vulkan" in the middle only the part after the last underscore, "vulkan", is kept.
    if (head.size() >= 10 && head.starts_with("ggml_") && head.ends_with("_init")) {
      std::string_view middle = head.substr(5, head.size() - 10);
      if (const std::size_t last = middle.rfind('_'); last != std::string_view::npos)
        middle.remove_prefix(last + 1);
      const std::string kind = platform::ascii_lower(middle);
      // A known kind becomes the backend of the Device lines that follow until the next init line.
      if (parse_backend_kind(kind)) {
        current = kind;
        continue;
      }
    }
    if (!line.starts_with("Device ")) continue;
    const std::string_view rest = line.substr(7);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    const auto number = parse_i32(trim_whitespace(rest.substr(0, colon)));
    if (!number) continue;
    const auto megabytes = parse_vram_mb(rest.substr(colon + 1));
    if (!megabytes) continue;
    // Device lines before any init line keep no backend and serve as a fallback for every kind.
    details.push_back({current, *number, *megabytes});
  }
  return details;
}

std::string device_name(std::string_view description) {
  const std::size_t first = description.find('"');
  const std::size_t last = description.rfind('"');
  // Needs two distinct quotes; with one or none first equals last and the other forms are tried.
  // Example: "\"RTX A\" (8192 MiB)" gives RTX A.
  if (first != std::string_view::npos && last != first)
    return std::string(description.substr(first + 1, last - first - 1));
  if (const std::size_t bracket = description.find('['); bracket != std::string_view::npos)
    return std::string(trim_whitespace(description.substr(0, bracket)));
  return std::string(description);
}

std::uint64_t detail_megabytes(const std::vector<DetailRecord>& details, std::string_view kind,
                               std::int32_t number) {
  // A record of the same backend and number wins; a record without a backend is the fallback; 0
  // when neither exists.
  for (const DetailRecord& d : details)
    if (d.backend && *d.backend == kind && d.number == number) return d.megabytes;
  for (const DetailRecord& d : details)
    if (!d.backend && d.number == number) return d.megabytes;
  return 0;
}

}  // namespace

std::optional<std::size_t> parse_backend_kind(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kBackendKinds); ++i)
    if (kBackendKinds[i] == text) return i;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_vram_mb(std::string_view text) {
  std::string_view rest;
  // "VRAM:" is preferred; otherwise the last opening parenthesis. Example: "Foo (4096 MiB, 3900
  // free)" reads "4096".
  if (const std::size_t vram = text.find("VRAM:"); vram != std::string_view::npos)
    rest = text.substr(vram + 5);
  else if (const std::size_t paren = text.rfind('('); paren != std::string_view::npos)
    rest = text.substr(paren + 1);
  else
    return std::nullopt;
  rest = trim_whitespace(rest);
  std::string_view word = rest.substr(0, std::min(rest.size(), find_white_space(rest)));
  while (!word.empty() && (word.back() == ',' || word.back() == ')')) word.remove_suffix(1);
  const auto value = parse_f64(word);
  if (!value) return std::nullopt;
  const double rounded = std::round(*value);
  // Rounding first means 8191.6 gives 8192; zero, negative and NaN all give 0 rather than nullopt,
  // so no fallback to the detail lines follows.
  if (std::isnan(rounded) || rounded <= 0) return 0;
  // Values at or above 2^64 saturate instead of overflowing the cast.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::vector<BackendDevices> parse_list_devices_output(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const std::vector<DetailRecord> details = parse_detail_lines(lines);
  std::vector<BackendDevices> backends;
  for (std::string_view raw : lines) {
    const std::string_view line = trim_whitespace(raw);
    // Comment lines and lines without a blank after the first token are skipped.
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t space = find_white_space(line);
    if (space == std::string_view::npos) continue;
    const std::string_view token = line.substr(0, space);
    const std::size_t colon = token.find(':');
    if (colon == std::string_view::npos) continue;
    // The kind before the colon is ASCII lower-cased, so "CUDA:0" and "cuda:0" land in the same
    // backend.
    const auto kind = parse_backend_kind(platform::ascii_lower(token.substr(0, colon)));
    if (!kind) continue;
    const auto number = parse_i32(trim_whitespace(token.substr(colon + 1)));
    if (!number) continue;
    const std::string_view description = trim_whitespace(line.substr(space));
    const std::string_view kind_text = kBackendKinds[*kind];
    const std::uint64_t megabytes =
        parse_vram_mb(description).value_or(detail_megabytes(details, kind_text, *number));
    // Backends keep the order of their first device line, and each kind appears once.
    auto backend = std::ranges::find(backends, kind_text, &BackendDevices::kind);
    if (backend == backends.end()) {
      backends.push_back({std::string(kind_text), {}, std::nullopt, true});
      backend = backends.end() - 1;
    }
    backend->devices.push_back({device_name(description), megabytes, *number});
  }
  return backends;
}

Result<std::vector<BackendDevices>> probe_devices_blocking(Environment& env, const fs::path& tool,
                                                           const fs::path& engine_dir) {
  std::error_code ec;
  // An error from exists counts as a missing tool.
  if (!fs::exists(tool, ec))
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("找不到设备探测程序：{}（请先归位引擎资源）", path_text(tool))));
  const ProcessSpec spec{tool, {"--list-devices"}, engine_dir};
  auto run = env.processes.run_capture(spec, kDeviceProbeTimeout, kDeviceProbeMaxBytes);
  if (!run)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("执行设备探测失败：{}", run.error().payload())));
  // The exit code is not checked; only a start failure or a timeout is an error.
  if (run->timed_out)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format(
            "执行设备探测失败：{} 秒内未结束，已终止",
            std::chrono::duration_cast<std::chrono::seconds>(kDeviceProbeTimeout).count())));
  // Standard output and error are parsed as one text; the newline keeps their last and first lines
  // apart.
  return parse_list_devices_output(utf8_lossy(run->output) + "\n" + utf8_lossy(run->errors));
}

std::string engine_devices_json_text(const std::vector<BackendDevices>& backends,
                                     std::chrono::system_clock::time_point now) {
  json::Value doc = json::Value::object();
  doc["backends"] = json::to_value(backends);
  doc["updatedAt"] = unix_seconds_string(now);
  return json::write_value(doc, json::Style::Pretty);
}

std::uint64_t device_budget_mb(Environment& env, const fs::path& engine_dir, Backend backend) {
  // The CPU backend has no device budget.
  if (backend == Backend::Cpu) return 0;
  auto groups = probe_devices_blocking(env, engine_dir / "audiocpp_cli.exe", engine_dir);
  if (!groups) return 0;
  // Each kind appears in one group at most, so the first group found is the only one.
  auto largest_of = [&](std::string_view kind) -> std::uint64_t {
    for (const BackendDevices& g : *groups) {
      if (g.kind != kind) continue;
      std::uint64_t best = 0;
      for (const DeviceInfo& d : g.devices) best = std::max(best, d.totalMemoryMb);
      return best;
    }
    return 0;
  };
  std::uint64_t memory = 0;
  if (backend == Backend::Auto) {
    // Auto takes the largest device across these four GPU kinds.
    for (std::string_view kind : {"cuda", "metal", "vulkan", "hip"})
      memory = std::max(memory, largest_of(kind));
  } else {
    memory = largest_of(json::enum_text(backend));
  }
  // 1024 MB is held back; example: 8192 gives 7168, and anything under 1024 gives 0.
  return memory < 1024 ? 0 : memory - 1024;
}

bool write_engine_devices_json(Environment& env, const fs::path& engine_dir) {
  auto backends = probe_devices_blocking(env, engine_dir / "audiocpp_cli.exe", engine_dir);
  // False when the probe fails or the file cannot be written; the caller only learns which.
  if (!backends) return false;
  const std::string text = engine_devices_json_text(*backends, env.clock.system_now());
  return platform::write_file(engine_dir / "devices.json", text).has_value();
}

Result<std::vector<BackendDevices>> engine_backends(Engine& engine, Environment& env) {
  const fs::path& engine_dir = engine.paths().engine;
  return probe_devices_blocking(env, engine_dir / "audiocpp_cli.exe", engine_dir);
}

}  // namespace vantrel
