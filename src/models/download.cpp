/*
 * Fetches the files of one model package, one at a time, into <models_dir>/<family>/<packageId>,
 * sending progress events along the way. download_package first checks the family, the package id
 * and every relative path. It then claims the package folder in a process-wide set, so a second
 * fetch of the same folder is refused while the first runs. Next it calls fetch_file for each
 * file, and all files share one Progress, so the counters and speed cover the whole request. Each
 * body streams into "<name>.part" and is renamed onto its target only after it ended. When a fetch
 * or a rename fails, a "failed" event is sent, and the package's partial files are removed unless
 * the partial file could not even be opened.
 */
#include "models/download.hpp"
#include "core/http_file.hpp"
#include "core/http_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// The shortest time between two "downloading" events. Writes that come closer together than this
// send nothing.
constexpr std::chrono::milliseconds kEventInterval{200};

// The Io error for a family, package id or relative path that is not a plain name. It quotes the
// whole value, not just the bad component.
AppError not_plain(std::string_view value) {
  return AppError(ErrorKind::Io, fmt::format("不是普通的相对路径：{}", value));
}

// `relative` split at '/' and '\', every component a plain name.
Result<fs::path> plain_relative_path(std::string_view relative) {
  fs::path out;
  std::size_t start = 0;
  while (true) {
    // When no separator is left, `end` is npos and substr takes the rest. An empty component, as
    // in "a//b" or after a trailing '/', is checked like any other part. For example,
    // "sub\\m.gguf" becomes sub/m.gguf.
    const std::size_t end = relative.find_first_of("/\\", start);
    const std::string_view part = relative.substr(start, end - start);
    if (!is_plain_package_id(part)) return std::unexpected(not_plain(relative));
    out /= std::string(part);
    // Stop only after the last component has been checked and appended.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The package folders being fetched in this process.
class ActivePackages {
 public:
  // insert reports false for a key already in the set, and that is what refuses a concurrent
  // second fetch of the same folder. The mutex orders claim and release across threads.
  bool claim(const std::string& key) {
    std::lock_guard lock(mutex_);
    return active_.insert(key).second;
  }
  // Erasing a key that is not in the set does nothing.
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    active_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> active_;
};

// A function-local static gives one set for the whole process, built on first use.
ActivePackages& active_packages() {
  static ActivePackages packages;
  return packages;
}

// Releases its key when it goes out of scope, so every return of download_package after the claim
// frees the folder. The key is cleared when the claim was refused, so another call's entry stays.
struct Claim {
  std::string key;
  ~Claim() { active_packages().release(key); }
};

// One request's counters and event sending.
class Progress {
 public:
  // start_ is taken once, so the reported speed is the average over the whole request rather than
  // over the current file.
  Progress(const DownloadRequest& request, Clock& clock, EventEmitter& events)
      : request_(request), clock_(clock), events_(events), start_(clock.steady_now()) {}

  // total is the sum of the lengths announced by the heads seen so far, so it grows file by file.
  // received counts bytes written across all files.
  std::uint64_t total = 0;
  std::uint64_t received = 0;

  // Called at each file's head, so that file's first "downloading" event comes at least one
  // interval after it.
  void file_opened() { last_event_ = clock_.steady_now(); }

  // A "downloading" event when the last one is at least the interval old.
  void after_write() {
    const auto now = clock_.steady_now();
    // Example: with the last event at 1000 ms, a write at 1150 ms sends nothing (150 < 200), and a
    // write at 1200 ms sends one.
    if (now - last_event_ < kEventInterval) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The 1 ms floor keeps the divisor above zero. For example, 5,000,000 bytes after 2.5 s gives
    // 2,000,000 bytes per second.
    const double speed = static_cast<double>(received) / std::max(seconds, 0.001);
    send("downloading", received, total, speed, std::nullopt);
    last_event_ = now;
  }

  // Returns the error unchanged, so a caller can send the event and return the error in one
  // expression.
  AppError failed(AppError error, std::string message) {
    send("failed", received, total, 0.0, std::move(message));
    return error;
  }

  // Reports a total of at least received, in case the announced lengths fall short of the bytes
  // that actually arrived.
  void completed() { send("completed", received, std::max(total, received), 0.0, std::nullopt); }

 private:
  void send(std::string status, std::uint64_t got, std::uint64_t of, double speed,
            std::optional<std::string> message) {
    // A speed that is not finite goes out as none. The 0.0 passed by failed and completed is
    // finite, so it goes out as 0.
    DownloadProgressEvent event{request_.packageId,
                                got,
                                of,
                                std::isfinite(speed) ? std::optional(speed) : std::nullopt,
                                std::move(status),
                                std::move(message)};
    events_.emit_record(kDownloadEvent, event);
  }

  // A reference: the request must outlive this Progress. In download_package both are locals of
  // the same call.
  const DownloadRequest& request_;
  Clock& clock_;
  EventEmitter& events_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_event_{};
};

// `url` moved from a hub's public address onto that hub's address in `hubs`.
std::string hub_url(std::string_view url, const OutsideAddresses& hubs) {
  const std::pair<std::string_view, const std::string&> bases[] = {
      {kHuggingFaceBase, hubs.huggingface}, {kModelScopeBase, hubs.modelscope}};
  for (const auto& [public_base, base] : bases) {
    if (!url.starts_with(public_base)) continue;
    const std::string_view rest = url.substr(public_base.size());
    // A URL moves only when the match ends at a boundary: the rest must be empty or begin with
    // '/', '?' or '#'. For example, "<base>/a/b" becomes "<hub address>/a/b", while "<base>x/a" is
    // left alone.
    if (rest.empty() || rest.starts_with('/') || rest.starts_with('?') || rest.starts_with('#'))
      return base + std::string(rest);
  }
  // A URL on neither public base is fetched as written.
  return std::string(url);
}

// The request of one file at `url`; its body is not held in memory.
HttpRequest file_request(const std::string& url, const DownloadLimits& limits) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kHubUserAgent)}, {"Accept", "*/*"}};
  request.connect_timeout = limits.connect;
  // The total timeout is zero and the body cap is the largest 64-bit value. That leaves connect
  // and stall, taken from `limits`, as the only waits set here.
  request.total_timeout = std::chrono::milliseconds(0);
  request.stall_timeout = limits.stall;
  request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  request.follow_redirects = true;
  return request;
}

// The error of a fetch of `url` that stopped at `failure`, with its "failed" event. The partial
// files of the package go, except when the file could not even be made.
AppError fetch_error(const std::string& url, const fs::path& package_dir,
                     const BodyFileFailure& failure, Progress& progress) {
  using Stage = BodyFileFailure::Stage;
  // Stage Open means the partial file could not be made, so the cleanup is skipped. Every other
  // stage deletes each ".part" file below the package folder.
  if (failure.stage != Stage::Open) remove_partial_downloads(package_dir);
  switch (failure.stage) {
    case Stage::NoResponse:
      return progress.failed(AppError::http(fmt::format("下载失败：{}: {}", url, failure.text)),
                             fmt::format("{}: {}", url, failure.text));
    case Stage::Status:
      return progress.failed(
          AppError::http(fmt::format("下载失败 HTTP {}: {}", failure.status, url)),
          fmt::format("HTTP {} {}", failure.status, url));
    case Stage::Open: {
      const AppError error = AppError::io(failure.error);
      return progress.failed(error, error.payload());
    }
    // These three stages share the code after the switch.
    case Stage::Body:
    case Stage::Write:
    case Stage::Close:
      break;
  }
  const AppError error =
      failure.stage == Stage::Body ? AppError::http(failure.text) : AppError::io(failure.error);
  return progress.failed(error, error.message());
}

// Fetches one file to `target` through its partial file.
Result<void> fetch_file(const std::string& url, const fs::path& package_dir, const fs::path& target,
                        HttpClient& http, const DownloadLimits& limits, Progress& progress) {
  // Creates the target's parent so relative paths with subfolders work. This failure returns with
  // neither an event nor any cleanup.
  if (target.has_parent_path())
    if (auto made = platform::create_folders(target.parent_path()); !made)
      return std::unexpected(AppError::io(made.error()));
  const std::string name = target.has_filename() ? target.filename().string() : "file";
  // The partial file sits beside its target, for example sub/m.gguf.part for sub/m.gguf, so the
  // rename stays within one folder. "file" is used when the target has no file name.
  const fs::path part = target.parent_path() / fmt::format("{}.part", name);

  BodyFileHooks hooks;
  // Adds this file's announced length to the running total and restarts the event timer before any
  // body byte arrives.
  hooks.on_head = [&](const HttpResponse& head) -> std::expected<void, std::error_code> {
    progress.total += announced_length(head);
    progress.file_opened();
    return {};
  };
  // Runs for each written piece: it counts the piece's bytes, then may send a "downloading" event.
  hooks.on_written = [&](std::string_view piece) {
    progress.received += piece.size();
    progress.after_write();
  };
  if (auto got = receive_body_to_file(http, file_request(url, limits), part, hooks); !got)
    return std::unexpected(fetch_error(url, package_dir, got.error(), progress));
  // The target name appears only after the whole body is in the partial file. A failed rename
  // clears the partial files and sends "failed".
  if (auto placed = platform::rename_synced(part, target); !placed) {
    remove_partial_downloads(package_dir);
    const AppError error = AppError::io(placed.error());
    return std::unexpected(progress.failed(error, error.payload()));
  }
  return {};
}

}  // namespace

void remove_partial_downloads(const fs::path& dir) {
  (void)platform::walk_tree(dir, {}, [](const platform::WalkEntry& e) {
    if (e.kind != platform::EntryKind::Folder && e.path.extension() == ".part")
      (void)platform::remove_file(e.path);
    return platform::WalkNext::Enter;
  });
}

Result<ModelDownloadResult> download_package(const fs::path& models_dir,
                                             const DownloadRequest& request, Environment& env,
                                             EventEmitter& events, const DownloadLimits& limits) {
  // All names and paths are checked before anything is created or claimed. An invalid path in the
  // last file therefore fails before the first download starts.
  if (!is_plain_package_id(request.family)) return std::unexpected(not_plain(request.family));
  if (!is_plain_package_id(request.packageId)) return std::unexpected(not_plain(request.packageId));
  std::vector<fs::path> relatives;
  for (const DownloadFile& file : request.files) {
    auto relative = plain_relative_path(file.relativePath);
    if (!relative) return std::unexpected(relative.error());
    relatives.push_back(std::move(*relative));
  }

  // The key is the lexically normalised folder, so spellings of models_dir that differ only
  // lexically (such as "." parts) share one key.
  const fs::path package_dir = models_dir / request.family / request.packageId;
  Claim claim{package_dir.lexically_normal().string()};
  if (!active_packages().claim(claim.key)) {
    // With the key empty, Claim's destructor no longer removes the entry held by the running
    // fetch.
    claim.key.clear();  // not ours to release
    return std::unexpected(AppError(
        ErrorKind::Io, fmt::format("模型包正在下载中：{}/{}", request.family, request.packageId)));
  }

  if (auto made = platform::create_folders(package_dir); !made)
    return std::unexpected(AppError::io(made.error()));

  Progress progress(request, env.clock, events);
  // Files are fetched in request order, and the first failure stops the loop. Files already
  // renamed stay in place.
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    auto fetched = fetch_file(hub_url(request.files[i].url, env.addresses), package_dir,
                              package_dir / relatives[i], env.http, limits, progress);
    if (!fetched) return std::unexpected(fetched.error());
  }
  // Sent only after every file is in place. A request with no files sends "completed" with 0 bytes
  // and returns 0.
  progress.completed();
  return ModelDownloadResult{true, progress.received};
}

}  // namespace vantrel
