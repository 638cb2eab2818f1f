#pragma once

// The steps the engine bootstrap and the kernel installer share: the events of an install, the
// archive of the pinned release, the work folder, and the download and unpacking of one asset.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"

namespace vantrel {

// The InstallProgress events of one install, sent as `event` under `kind`.
class InstallEvents {
 public:
  InstallEvents(EventEmitter& events, std::string_view event, std::string kind)
      : events_(events), event_(event), kind_(std::move(kind)) {}

  // An event of `phase` without counters.
  void phase(std::string_view phase, std::string message) const {
    send(phase, 0, 0, std::nullopt, std::nullopt, std::move(message));
  }
  void send(std::string_view phase, std::uint64_t received, std::uint64_t total,
            std::optional<float> percent, std::optional<std::uint64_t> speed,
            std::string message) const;

 private:
  EventEmitter& events_;
  std::string_view event_;
  std::string kind_;
};

// The "downloading" events of one asset ("正在下载 <asset>：<received> / <total>"): on every new
// whole percent and, with a clock, also 500 ms after the last event, then with a smoothed speed
// sampled at most every 0.4 s.
class DownloadEvents {
 public:
  DownloadEvents(const InstallEvents& events, std::string asset, Clock* clock = nullptr);

  void operator()(std::uint64_t received, std::uint64_t total);

 private:
  // Folds the rate since the last sample into the smoothed speed, at most every 0.4 s.
  void sample_speed(std::chrono::steady_clock::time_point now, std::uint64_t received);

  const InstallEvents& events_;
  std::string asset_;
  Clock* clock_;
  std::optional<std::uint64_t> last_percent_;
  std::chrono::steady_clock::time_point last_event_{};
  std::chrono::steady_clock::time_point last_sample_{};
  std::uint64_t sample_bytes_ = 0;
  std::optional<double> speed_;
};

// The pinned engine release and its archive with the first matching suffix.
struct PinnedArchive {
  Release release;
  ReleaseAsset archive;
};

// Looks the pinned release up (through `mirror` first) and picks its archive by `suffixes`; none
// found fails as "上游 release <version> 中未找到<missing>（已尝试后缀：<a> / <b>）".
Result<PinnedArchive> find_pinned_archive(Environment& env,
                                          const std::optional<std::string>& mirror,
                                          std::span<const std::string_view> suffixes,
                                          std::string_view missing);

// Removes copy leftovers below `engine_dir`, then makes `work` afresh.
Result<void> prepare_work_folder(const std::filesystem::path& work,
                                 const std::filesystem::path& engine_dir);

// Downloads `asset` (through `mirror`) to `archive` with `progress`, then sends "extracting" and
// unpacks it into `extract`. The bytes downloaded.
Result<std::uint64_t> fetch_and_unpack(Environment& env, const InstallEvents& events,
                                       const ReleaseAsset& asset,
                                       const std::optional<std::string>& mirror,
                                       const std::filesystem::path& archive,
                                       const std::filesystem::path& extract,
                                       const AssetProgress& progress);

}  // namespace vantrel
