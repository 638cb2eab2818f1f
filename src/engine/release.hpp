#pragma once

// The pinned upstream release: its listing (through the download mirror first), the archive of
// each kernel kind and the CUDA runtime companion.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"

namespace vantrel {

// The upstream engine project and its pinned release.
inline constexpr std::string_view kEngineRepository = "Tormelid/audio.cpp";
inline constexpr std::string_view kEngineVersion = "v0.8.2";

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  std::uint64_t size = 0;
  std::optional<std::string> digest;  // "sha256:<hex>" when the listing gives one
};

struct Release {
  std::vector<ReleaseAsset> assets;
};

enum class KernelKind { Cpu, Cuda, Vulkan, Metal, Hip };
inline constexpr std::array<KernelKind, 5> kKernelKinds{
    KernelKind::Cpu, KernelKind::Cuda, KernelKind::Vulkan, KernelKind::Metal, KernelKind::Hip};

std::string_view kernel_kind_text(KernelKind kind);
// Exactly one of the five kind texts (case-sensitive).
std::optional<KernelKind> kernel_kind_from_text(std::string_view text);

enum class ReleasePlatform { Windows, Macos, Ubuntu };

// Waiting limits of every release request.
inline constexpr std::chrono::milliseconds kReleaseConnectTimeout{20'000};
inline constexpr std::chrono::seconds kReleaseStallTimeout{60};
inline constexpr std::string_view kReleaseUserAgent = "vantrel-tts";

// The release `tag` of `repo` from the API at `api_base`, mirror first, then direct.
Result<Release> fetch_release_by_tag(HttpClient& http, std::string_view api_base,
                                     std::string_view repo, std::string_view tag,
                                     const std::optional<std::string>& mirror);

// Archive-name endings of `kind` on `platform`, best first; empty when the release has none.
std::vector<std::string_view> kernel_asset_suffixes(KernelKind kind, ReleasePlatform platform);

// The first asset, by suffix order then release order, whose name ends with a suffix. Names that
// are not plain file names are never chosen.
std::optional<ReleaseAsset> find_release_asset(const std::vector<ReleaseAsset>& assets,
                                               std::span<const std::string_view> suffixes);

// The "cudart-" archive that goes with the main archive `main_name`, or none.
std::optional<ReleaseAsset> find_companion_runtime_asset(const std::vector<ReleaseAsset>& assets,
                                                         std::string_view main_name);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<ReleaseAsset> {
  using C = ReleaseAsset;
  static constexpr std::string_view name = "ReleaseAsset";
  static constexpr auto fields = std::tuple{
      required("name", &C::name),
      required("browser_download_url", &C::browser_download_url),
      defaulted("size", &C::size),
      optional("digest", &C::digest),
  };
};

template <>
struct Record<Release> {
  using C = Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::tuple{defaulted("assets", &C::assets)};
};

}  // namespace vantrel::json
