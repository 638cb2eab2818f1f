/*
 * Produces the progress events of an install and runs its shared steps. InstallEvents wraps each
 * phase and its counters in an InstallProgress record emitted under one event name and kind.
 * DownloadEvents is the AssetProgress callback of a download: it throttles "downloading" events
 * and keeps a smoothed speed. find_pinned_archive fetches the pinned engine release and picks its
 * archive by suffix, prepare_work_folder clears copy leftovers and makes the work folder afresh,
 * and fetch_and_unpack downloads over the mirrored URLs, sends "extracting" and unpacks with tar.
 */
#include "engine/release_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "engine/github_mirror.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kEventInterval{500};
constexpr std::chrono::milliseconds kSpeedInterval{400};

}  // namespace

void InstallEvents::send(std::string_view phase, std::uint64_t received, std::uint64_t total,
                         std::optional<float> percent, std::optional<std::uint64_t> speed,
                         std::string message) const {
  // Each event carries this installer's kind, so one emitter can serve both the engine bootstrap
  // and the kernel installer.
  events_.emit_record(event_, InstallProgress{kind_, std::string(phase), received, total, percent,
                                              speed, std::move(message)});
}

DownloadEvents::DownloadEvents(const InstallEvents& events, std::string asset, Clock* clock)
    : events_(events), asset_(std::move(asset)), clock_(clock) {
  // With a clock both times start now, so the first speed sample waits at least 0.4 s after
  // construction; without one they stay at the zero time point.
  if (clock_) last_event_ = last_sample_ = clock_->steady_now();
}

void DownloadEvents::operator()(std::uint64_t received, std::uint64_t total) {
  // Without a clock `now` is the zero time point, so only a changed percent passes the check
  // below.
  const auto now = clock_ ? clock_->steady_now() : std::chrono::steady_clock::time_point{};
  const auto percent = whole_percent(received, total);
  if (clock_) sample_speed(now, received);
  // Without a clock only a new whole percent makes an event.
  if (!clock_ && !percent) return;
  // The first call always passes when a percent is known, since last_percent_ starts empty. For
  // example, total 1000 and received 5 give 0 %, which differs from none. With a clock and an
  // unknown total, both percents are empty, so events come every 500 ms.
  if (percent == last_percent_ && (!clock_ || now - last_event_ < kEventInterval)) return;
  last_percent_ = percent;
  last_event_ = now;
  std::optional<std::uint64_t> speed;
  // Whole bytes per second, truncated; none until the first speed sample has been taken.
  if (speed_) speed = static_cast<std::uint64_t>(std::max(*speed_, 0.0));
  const std::string speed_text =
      speed ? fmt::format("（{}/s）", format_byte_size(*speed)) : std::string();
  events_.send("downloading", received, total,
               percent ? std::optional(static_cast<float>(*percent)) : std::nullopt, speed,
               fmt::format("正在下载 {}：{} / {}{}", asset_, format_byte_size(received),
                           format_byte_size(total), speed_text));
}

void DownloadEvents::sample_speed(std::chrono::steady_clock::time_point now,
                                  std::uint64_t received) {
  // The 0.4 s floor keeps `seconds` above zero for the division below.
  if (now - last_sample_ < kSpeedInterval) return;
  const double seconds = std::chrono::duration<double>(now - last_sample_).count();
  // When a failed URL is followed by the next one, received restarts at 0; that sample then counts
  // as no gain instead of underflowing.
  const double gained =
      received > sample_bytes_ ? static_cast<double>(received - sample_bytes_) : 0.0;
  const double instant = gained / seconds;
  // Exponential smoothing that weights the new rate by 0.3. For example, 1,000,000 B/s smoothed
  // with an instant 2,000,000 B/s gives 1,300,000 B/s.
  speed_ = speed_ ? 0.7 * *speed_ + 0.3 * instant : instant;
  last_sample_ = now;
  sample_bytes_ = received;
}

Result<PinnedArchive> find_pinned_archive(Environment& env,
                                          const std::optional<std::string>& mirror,
                                          std::span<const std::string_view> suffixes,
                                          std::string_view missing) {
  auto release = fetch_release_by_tag(env.http, env.addresses.github_api, kEngineRepository,
                                      kEngineVersion, mirror);
  if (!release) return std::unexpected(release.error());
  auto archive = find_release_asset(release->assets, suffixes);
  if (!archive)
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("上游 release {} 中未找到{}（已尝试后缀：{}）", kEngineVersion,
                             missing, fmt::join(suffixes, " / "))));
  return PinnedArchive{std::move(*release), std::move(*archive)};
}

Result<void> prepare_work_folder(const fs::path& work, const fs::path& engine_dir) {
  // Leftovers are swept first. The removal result is ignored, so a missing work folder is fine and
  // create_directories makes it.
  remove_copy_leftovers(engine_dir);
  (void)platform::remove_tree(work);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

Result<std::uint64_t> fetch_and_unpack(Environment& env, const InstallEvents& events,
                                       const ReleaseAsset& asset,
                                       const std::optional<std::string>& mirror,
                                       const fs::path& archive, const fs::path& extract,
                                       const AssetProgress& progress) {
  // apply_github_mirror yields the candidate URLs, which download_release_asset tries in order.
  auto got = download_release_asset(
      env.http, asset, apply_github_mirror(mirror, asset.browser_download_url), archive, progress);
  if (!got) return got;
  events.phase("extracting", fmt::format("正在解压 {}", asset.name));
  if (auto unpacked = extract_archive_with_tar(env.processes, env.programs, archive, extract);
      !unpacked)
    return std::unexpected(unpacked.error());
  // The byte count is returned only when both the download and the unpacking succeeded.
  return got;
}

}  // namespace vantrel
