#include "engine/bootstrap.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <system_error>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "engine/completeness.hpp"
#include "engine/devices.hpp"
#include "engine/github_mirror.hpp"
#include "engine/kernels.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"
#include "engine/unix_time.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kBuildLabel = "CUDA 13.3 (CPU + CUDA)";
constexpr std::chrono::milliseconds kEventInterval{500};
constexpr std::chrono::milliseconds kSpeedInterval{400};
constexpr std::chrono::seconds kGpuProbeTimeout{15};

std::atomic<bool> g_bootstrap_running{false};

struct FlightGuard {
  ~FlightGuard() { g_bootstrap_running.store(false); }
};

void emit_bootstrap_progress(EventEmitter& events, std::string_view phase, std::uint64_t received,
                             std::uint64_t total, std::optional<float> percent,
                             std::optional<std::uint64_t> speed, std::string message) {
  events.emit_record(kBootstrapEvent, InstallProgress{"engine", std::string(phase), received, total,
                                                      percent, speed, std::move(message)});
}

void emit_phase(EventEmitter& events, std::string_view phase, std::string message) {
  emit_bootstrap_progress(events, phase, 0, 0, std::nullopt, std::nullopt, std::move(message));
}

// Download events of one asset: on every new whole percent, or 500 ms after the last one, with a
// smoothed speed sampled at most every 0.4 s.
class BootstrapProgress {
 public:
  BootstrapProgress(Clock& clock, EventEmitter& events, std::string asset)
      : clock_(clock),
        events_(events),
        asset_(std::move(asset)),
        last_event_(clock.steady_now()),
        last_sample_(last_event_) {}

  void operator()(std::uint64_t received, std::uint64_t total) {
    const auto now = clock_.steady_now();
    const auto percent = whole_percent(received, total);
    if (now - last_sample_ >= kSpeedInterval) {
      const double seconds = std::chrono::duration<double>(now - last_sample_).count();
      const double gained =
          received > sample_bytes_ ? static_cast<double>(received - sample_bytes_) : 0.0;
      const double instant = gained / seconds;
      speed_ = speed_ ? 0.7 * *speed_ + 0.3 * instant : instant;
      last_sample_ = now;
      sample_bytes_ = received;
    }
    if (percent == last_percent_ && now - last_event_ < kEventInterval) return;
    last_percent_ = percent;
    last_event_ = now;
    std::optional<std::uint64_t> speed;
    if (speed_) speed = static_cast<std::uint64_t>(std::max(*speed_, 0.0));
    const std::string speed_text =
        speed ? fmt::format("（{}/s）", format_byte_size(*speed)) : std::string();
    emit_bootstrap_progress(
        events_, "downloading", received, total,
        percent ? std::optional(static_cast<float>(*percent)) : std::nullopt, speed,
        fmt::format("正在下载 {}：{} / {}{}", asset_, format_byte_size(received),
                    format_byte_size(total), speed_text));
  }

 private:
  Clock& clock_;
  EventEmitter& events_;
  std::string asset_;
  std::optional<std::uint64_t> last_percent_;
  std::chrono::steady_clock::time_point last_event_;
  std::chrono::steady_clock::time_point last_sample_;
  std::uint64_t sample_bytes_ = 0;
  std::optional<double> speed_;
};

// The unpacked archive's one top-level folder, or the unpack folder itself.
fs::path copy_source(const fs::path& extract) {
  std::error_code ec;
  fs::directory_iterator it(extract, ec);
  if (ec || it == fs::directory_iterator()) return extract;
  const fs::directory_entry first = *it;
  it.increment(ec);
  if (ec || it != fs::directory_iterator()) return extract;
  std::error_code kind_ec;
  if (fs::is_directory(first.symlink_status(kind_ec)) && !kind_ec) return first.path();
  return extract;
}

Result<void> write_version_file(Environment& env, const fs::path& engine_dir) {
  json::Value backend = json::Value::array();
  for (const KernelSpec& spec : kernel_catalogue(engine_dir, ReleasePlatform::Windows))
    if (spec.installed) backend.push_back(spec.kind);
  json::Value record = json::Value::object();
  record["audioCppVersion"] = std::string(kEngineVersion);
  record["backend"] = std::move(backend);
  record["buildDate"] = "";
  record["gitSha"] = nullptr;
  record["modelSet"] = "custom";
  record["sourceDir"] = nullptr;
  record["syncedAt"] = unix_seconds_string(env.clock.system_now());
  const std::string text = json::write_value(record, json::Style::Pretty);
  if (auto written = platform::write_file(engine_dir / "version.json", text); !written)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format("写入 version.json 失败：{}", AppError::io(written.error()).payload())));
  return {};
}

// The run after its flag is taken. `reported` is set when the failure has had its event.
Result<BootstrapReport> run_bootstrap(Environment& env, EventEmitter& events, const AppPaths& paths,
                                      const std::optional<std::string>& mirror, bool& reported) {
  emit_phase(events, "resolving",
             fmt::format("查询上游 release {} 的引擎包：按本机硬件选择 {}（经{}/直连）",
                         kEngineVersion, kBuildLabel, mirror ? "加速节点" : "直连"));
  auto release = fetch_release_by_tag(env.http, env.addresses.github_api, kEngineRepository,
                                      kEngineVersion, mirror);
  if (!release) return std::unexpected(release.error());

  const auto suffixes = kernel_asset_suffixes(KernelKind::Cuda, ReleasePlatform::Windows);
  const auto engine_asset = find_release_asset(release->assets, suffixes);
  if (!engine_asset)
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("上游 release {} 中未找到完整引擎包（已尝试后缀：{}）", kEngineVersion,
                             fmt::join(suffixes, " / "))));

  const bool gpu = nvidia_gpu_present(env);
  emit_phase(events, "resolving",
             gpu ? "已检测到 NVIDIA GPU，将一并下载 cudart 运行时"
                 : "未检测到 NVIDIA GPU，跳过 cudart 运行时（引擎仍可用 CPU 后端）");
  std::vector<ReleaseAsset> downloads{*engine_asset};
  if (gpu)
    if (auto companion = find_companion_runtime_asset(release->assets, engine_asset->name))
      downloads.push_back(*companion);

  const fs::path work = paths.cache / "engine-bootstrap";
  const fs::path extract = work / "extract";
  remove_copy_leftovers(paths.engine);
  (void)platform::remove_tree(work);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  BootstrapReport report;
  for (const ReleaseAsset& asset : downloads) {
    const fs::path archive = work / asset.name;
    emit_bootstrap_progress(
        events, "downloading", 0, asset.size, std::nullopt, std::nullopt,
        fmt::format("正在下载 {}（{}）", asset.name, format_byte_size(asset.size)));
    auto got = download_release_asset(env.http, asset,
                                      apply_github_mirror(mirror, asset.browser_download_url),
                                      archive, BootstrapProgress(env.clock, events, asset.name));
    if (!got) return std::unexpected(got.error());
    emit_phase(events, "extracting", fmt::format("正在解压 {}", asset.name));
    if (auto unpacked =
            extract_archive_with_tar(env.processes, env.programs, archive, extract / asset.name);
        !unpacked)
      return std::unexpected(unpacked.error());
    report.bytes += *got;
    report.assets.push_back(asset.name);
  }

  emit_phase(events, "verifying", "正在写入 engine/ 目录");
  // Each archive is unpacked into its own folder, so that one top-level folder of the engine
  // archive is still recognised beside a flat companion archive.
  for (const std::string& name : report.assets)
    if (auto copied = copy_dir_recursive(copy_source(extract / name), paths.engine); !copied)
      return std::unexpected(copied.error());
  if (write_version_file(env, paths.engine)) report.generated.push_back("version.json");
  if (write_engine_devices_json(env, paths.engine)) report.generated.push_back("devices.json");

  const EngineCompleteness after = check_engine_completeness(paths.engine);
  if (!after.complete) {
    const std::string message =
        fmt::format("引擎资源仍不完整：{}", fmt::join(list_missing_engine_parts(after), "、"));
    emit_phase(events, "failed", message);
    reported = true;
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, message));
  }
  emit_phase(events, "done", "引擎资源已就绪");
  return report;
}

}  // namespace

bool bootstrap_running() {
  return g_bootstrap_running.load();
}

bool nvidia_gpu_present(Environment& env) {
  const auto program = env.programs.find(kGpuProbeProgram);
  if (!program) return false;
  auto run = env.processes.run_capture(
      {*program, {"-L"}, std::nullopt},
      std::chrono::duration_cast<std::chrono::milliseconds>(kGpuProbeTimeout), 64 * 1024);
  if (!run || run->exit.code != 0) return false;
  const std::string output = utf8_lossy(run->output);
  std::string_view rest = output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::string_view trimmed = trim_whitespace(line);
    if (!trimmed.empty() &&
        line.substr(static_cast<std::size_t>(trimmed.data() - line.data())).starts_with("GPU "))
      return true;
  }
  return false;
}

Result<BootstrapReport> bootstrap_engine(Environment& env, EventEmitter& events,
                                         const AppPaths& paths,
                                         const std::optional<std::string>& mirror) {
  if (check_engine_completeness(paths.engine).complete) return BootstrapReport{};
  if (g_bootstrap_running.exchange(true))
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, "引擎下载已在进行中，请稍候"));
  FlightGuard guard;
  bool reported = false;
  auto report = run_bootstrap(env, events, paths, mirror, reported);
  if (!report && !reported) emit_phase(events, "failed", report.error().message());
  return report;
}

}  // namespace vantrel
