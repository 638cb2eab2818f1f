/*
 * Installs the engine once per process. bootstrap_engine takes a process-wide flag, and
 * run_bootstrap then picks the pinned engine archive and, when nvidia-smi lists a GPU, its CUDA
 * runtime companion. It downloads and unpacks each asset into its own folder under the cache,
 * copies them into the engine folder, writes version.json and devices.json, and checks
 * completeness. Progress goes out as install events. The `reported` flag passed down the chain
 * makes sure a failure gets exactly one "failed" event.
 */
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
#include "engine/kernels.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"
#include "engine/release_install.hpp"
#include "engine/unix_time.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// Only shown in the first "resolving" message.
constexpr std::string_view kBuildLabel = "CUDA 13.3 (CPU + CUDA)";
// How long nvidia-smi may run before the GPU probe gives up.
constexpr std::chrono::seconds kGpuProbeTimeout{15};

// True while a run is active; bootstrap_engine sets it with exchange, and FlightGuard clears it.
std::atomic<bool> g_bootstrap_running{false};

// Clears the flag on every way out of bootstrap_engine, including early returns and exceptions.
struct FlightGuard {
  ~FlightGuard() { g_bootstrap_running.store(false); }
};

// The unpacked archive's one top-level folder, or the unpack folder itself.
fs::path copy_source(const fs::path& extract) {
  std::error_code ec;
  fs::directory_iterator it(extract, ec);
  // An error or an empty folder falls back to the unpack folder itself.
  if (ec || it == fs::directory_iterator()) return extract;
  const fs::directory_entry first = *it;
  it.increment(ec);
  // More than one entry means the archive was flat, so the whole unpack folder is copied.
  if (ec || it != fs::directory_iterator()) return extract;
  std::error_code kind_ec;
  // symlink_status keeps a link to a folder from counting as the top-level folder.
  if (fs::is_directory(first.symlink_status(kind_ec)) && !kind_ec) return first.path();
  return extract;
}

Result<void> write_version_file(Environment& env, const fs::path& engine_dir) {
  json::Value backend = json::Value::array();
  // Lists the kinds of the kernels that the Windows catalogue reports as installed in the engine
  // folder.
  for (const KernelSpec& spec : kernel_catalogue(engine_dir, ReleasePlatform::Windows))
    if (spec.installed) backend.push_back(spec.kind);
  json::Value record = json::Value::object();
  record["audioCppVersion"] = std::string(kEngineVersion);
  record["backend"] = std::move(backend);
  record["buildDate"] = "";
  record["gitSha"] = nullptr;
  record["modelSet"] = "custom";
  record["sourceDir"] = nullptr;
  // The sync time comes from the environment's clock as Unix seconds in text.
  record["syncedAt"] = unix_seconds_string(env.clock.system_now());
  const std::string text = json::write_value(record, json::Style::Pretty);
  // A failed write becomes RuntimeIncomplete carrying the I/O error's payload; write_descriptions
  // ignores this error and only leaves the name out.
  if (auto written = platform::write_file(engine_dir / "version.json", text); !written)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format("写入 version.json 失败：{}", AppError::io(written.error()).payload())));
  return {};
}

// The engine archive and, when an NVIDIA GPU is present, its CUDA runtime companion.
std::vector<ReleaseAsset> plan_downloads(Environment& env, const InstallEvents& events,
                                         const PinnedArchive& pinned) {
  // The event names which choice was made so the user sees why cudart is or is not downloaded.
  const bool gpu = nvidia_gpu_present(env);
  events.phase("resolving", gpu ? "已检测到 NVIDIA GPU，将一并下载 cudart 运行时"
                                : "未检测到 NVIDIA GPU，跳过 cudart 运行时（引擎仍可用 CPU 后端）");
  std::vector<ReleaseAsset> downloads{pinned.archive};
  // No matching companion in the release means only the engine archive is downloaded, even with a
  // GPU.
  if (gpu)
    if (auto companion = find_companion_runtime_asset(pinned.release.assets, pinned.archive.name))
      downloads.push_back(*companion);
  return downloads;
}

// Downloads every asset and unpacks each into its own folder below `extract`; the report counts
// the bytes and names the assets.
Result<BootstrapReport> download_all(Environment& env, const InstallEvents& events,
                                     const std::optional<std::string>& mirror,
                                     const std::vector<ReleaseAsset>& downloads,
                                     const fs::path& work, const fs::path& extract) {
  BootstrapReport report;
  for (const ReleaseAsset& asset : downloads) {
    events.send("downloading", 0, asset.size, std::nullopt, std::nullopt,
                fmt::format("正在下载 {}（{}）", asset.name, format_byte_size(asset.size)));
    // Each asset gets its own archive path and its own extract folder named after the asset, which
    // copy_into_engine relies on.
    auto got = fetch_and_unpack(env, events, asset, mirror, work / asset.name, extract / asset.name,
                                DownloadEvents(events, asset.name, &env.clock));
    // The first failed asset ends the run; those already unpacked stay in the work folder.
    if (!got) return std::unexpected(got.error());
    report.bytes += *got;
    report.assets.push_back(asset.name);
  }
  return report;
}

// Copies each unpacked asset into the engine folder. Each archive is unpacked into its own
// folder, so that one top-level folder of the engine archive is still recognised beside a flat
// companion archive.
Result<void> copy_into_engine(const fs::path& extract, const std::vector<std::string>& assets,
                              const fs::path& engine_dir) {
  // Assets are copied in download order, so a later companion writes over equal names from the
  // engine archive.
  for (const std::string& name : assets)
    if (auto copied = copy_dir_recursive(copy_source(extract / name), engine_dir); !copied)
      return copied;
  return {};
}

// Writes version.json and devices.json into the engine folder; the names of those written.
std::vector<std::string> write_descriptions(Environment& env, const fs::path& engine_dir) {
  std::vector<std::string> generated;
  // devices.json needs the CLI that was just copied in, so these come after the copy; failures
  // only leave a name out.
  if (write_version_file(env, engine_dir)) generated.push_back("version.json");
  if (write_engine_devices_json(env, engine_dir)) generated.push_back("devices.json");
  return generated;
}

// Whether the engine folder is complete now; when not, the "failed" event goes out here with the
// bare text and `reported` is set.
Result<void> check_complete(const InstallEvents& events, const fs::path& engine_dir,
                            bool& reported) {
  const EngineCompleteness after = check_engine_completeness(engine_dir);
  // hasRuntime does not count toward complete, so a missing runtime still passes here.
  if (after.complete) return {};
  const std::string message =
      fmt::format("引擎资源仍不完整：{}", fmt::join(list_missing_engine_parts(after), "、"));
  // The message is sent as is so bootstrap_engine does not send a second "failed" event for the
  // same error.
  events.phase("failed", message);
  reported = true;
  return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, message));
}

// The run after its flag is taken. `reported` is set when the failure has had its event.
Result<BootstrapReport> run_bootstrap(Environment& env, const InstallEvents& events,
                                      const AppPaths& paths,
                                      const std::optional<std::string>& mirror, bool& reported) {
  events.phase("resolving",
               fmt::format("查询上游 release {} 的引擎包：按本机硬件选择 {}（经{}/直连）",
                           kEngineVersion, kBuildLabel, mirror ? "加速节点" : "直连"));
  const auto suffixes = kernel_asset_suffixes(KernelKind::Cuda, ReleasePlatform::Windows);
  // Errors up to the completeness check return without an event; bootstrap_engine sends one from
  // the error's message.
  auto pinned = find_pinned_archive(env, mirror, suffixes, "完整引擎包");
  if (!pinned) return std::unexpected(pinned.error());
  const std::vector<ReleaseAsset> downloads = plan_downloads(env, events, *pinned);

  // Work and extract folders live under the cache; the engine folder is only written once every
  // download has succeeded.
  const fs::path work = paths.cache / "engine-bootstrap";
  const fs::path extract = work / "extract";
  if (auto prepared = prepare_work_folder(work, paths.engine); !prepared)
    return std::unexpected(prepared.error());
  auto report = download_all(env, events, mirror, downloads, work, extract);
  if (!report) return report;

  events.phase("verifying", "正在写入 engine/ 目录");
  if (auto copied = copy_into_engine(extract, report->assets, paths.engine); !copied)
    return std::unexpected(copied.error());
  report->generated = write_descriptions(env, paths.engine);
  // The final check runs after the description files are written.
  if (auto complete = check_complete(events, paths.engine, reported); !complete)
    return std::unexpected(complete.error());
  events.phase("done", "引擎资源已就绪");
  return report;
}

}  // namespace

bool bootstrap_running() {
  return g_bootstrap_running.load();
}

// False when nvidia-smi is not found, fails to run, exits with a non-zero code, or lists no line
// starting with "GPU ".
bool nvidia_gpu_present(Environment& env) {
  const auto program = env.programs.find(kGpuProbeProgram);
  if (!program) return false;
  // Output is capped at 64 KiB and the run at kGpuProbeTimeout.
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
    // The line from its first non-blank character onward is tested, trailing blanks kept, so "
    // GPU 0: Name" matches after two leading spaces; blank lines are skipped.
    if (!trimmed.empty() &&
        line.substr(static_cast<std::size_t>(trimmed.data() - line.data())).starts_with("GPU "))
      return true;
  }
  return false;
}

Result<BootstrapReport> bootstrap_engine(Environment& env, EventEmitter& events,
                                         const AppPaths& paths,
                                         const std::optional<std::string>& mirror) {
  // An already complete folder returns an empty report with complete left true, sending no events
  // and not taking the flag.
  if (check_engine_completeness(paths.engine).complete) return BootstrapReport{};
  // exchange returns the earlier value, so only the caller that finds false runs; a second caller
  // gets an error and leaves the flag to the running one.
  if (g_bootstrap_running.exchange(true))
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, "引擎下载已在进行中，请稍候"));
  // Made only after the flag is won, so a refused caller never clears a run in progress.
  FlightGuard guard;
  const InstallEvents install_events(events, kBootstrapEvent, "engine");
  bool reported = false;
  auto report = run_bootstrap(env, install_events, paths, mirror, reported);
  // Sends the failure event unless check_complete already did.
  if (!report && !reported) install_events.phase("failed", report.error().message());
  return report;
}

}  // namespace vantrel
