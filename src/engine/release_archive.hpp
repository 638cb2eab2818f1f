#pragma once

// What the engine bootstrap and the kernel installer share: the progress record of their events,
// the download of one release asset over its candidate URLs, unpacking with the system's tar and
// the copy of an unpacked tree.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"
#include "engine/release.hpp"

namespace vantrel {

// Payload of "engine://bootstrap" and "engine://kernel".
struct InstallProgress {
  std::string kind;   // "engine" or a kernel kind text
  std::string phase;  // resolving, downloading, extracting, verifying, skipped, done, failed
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<float> percent;
  std::optional<std::uint64_t> speed;  // bytes per second
  std::string message;
};

// The archive program standing in for the system's tar.
inline constexpr std::string_view kTarProgram = "bsdtar";
inline constexpr std::chrono::minutes kTarTimeout{30};

// After every written chunk: bytes received so far and the expected total (0: unknown).
using AssetProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Downloads `asset` to `destination`, trying `urls` in order, each from an empty file. A listed
// SHA-256 digest must match the downloaded bytes. Returns the bytes written.
Result<std::uint64_t> download_release_asset(HttpClient& http, const ReleaseAsset& asset,
                                             const std::vector<std::string>& urls,
                                             const std::filesystem::path& destination,
                                             const AssetProgress& progress);

// Unpacks `archive` into `destination` (created when missing) with the tar program found by
// `programs`. Members never land outside `destination`; owners and modes are not restored, and
// afterwards, failed or not, nothing but folders, regular files without set-ID or sticky bits
// and links resolving inside `destination` stands under it.
Result<void> extract_archive_with_tar(ProcessRunner& processes, ProgramLookup& programs,
                                      const std::filesystem::path& archive,
                                      const std::filesystem::path& destination);

// Copies the tree at `source` into `destination`, replacing files of the same name. Symbolic
// links in the source are skipped, never followed; a link in the destination where a folder
// belongs is refused, as is a source deeper than the walk bound (ELOOP).
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& destination);

// Removes, anywhere under `folder`, the temporary files that file copies of an earlier run left
// behind (a run killed mid-copy); this run's copies in progress are left alone.
void remove_copy_leftovers(const std::filesystem::path& folder);

// "12 KB", "3.4 MB", "1.25 GB".
std::string format_byte_size(std::uint64_t bytes);

// received × 100 / total, the fraction dropped (saturating); none when total is 0.
std::optional<std::uint64_t> whole_percent(std::uint64_t received, std::uint64_t total);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<InstallProgress> {
  using C = InstallProgress;
  static constexpr std::string_view name = "InstallProgress";
  static constexpr auto fields = std::tuple{
      required("kind", &C::kind),
      required("phase", &C::phase),
      required("received", &C::received),
      required("total", &C::total),
      optional("percent", &C::percent).omit_if_none(),
      optional("speed", &C::speed).omit_if_none(),
      required("message", &C::message),
  };
};

}  // namespace vantrel::json
