#pragma once

// Fetching the files of one model package into its folder below the models folder, with progress
// events to the page.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"

namespace vantrel {

struct DownloadFile {
  std::string url;
  std::string relativePath;
};

struct DownloadRequest {
  std::string packageId;
  std::string family;
  std::vector<DownloadFile> files;
};

struct DownloadProgressEvent {
  std::string packageId;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<double> speed;  // bytes per second; none when not finite
  std::string status;           // "downloading", "completed" or "failed"
  std::optional<std::string> message;
};

struct ModelDownloadResult {
  bool ok = true;
  std::uint64_t received = 0;
};

inline constexpr std::string_view kDownloadEvent = "model://download";
inline constexpr std::string_view kHubUserAgent = "VANTREL-TTS/2.0";

// Waiting limits of one file's request.
struct DownloadLimits {
  std::chrono::seconds stall{60};  // no body byte for this long fails the file
  std::chrono::milliseconds connect{20'000};
};

// Fetches every file of `request`, one after another, into <models_dir>/<family>/<packageId>;
// each file gets its name once its body ended without an error. The family, the package id and
// every path component of a relative path must be plain names ('/' and '\' separate components),
// or an `Io` error names the value before anything is created. A second call for a package that
// is still being fetched is refused with an `Io` error naming it. A URL on a hub's public address
// is fetched from that hub's address in `env` (the same address in the product).
Result<ModelDownloadResult> download_package(const std::filesystem::path& models_dir,
                                             const DownloadRequest& request, Environment& env,
                                             EventEmitter& events,
                                             const DownloadLimits& limits = {});

// Deletes every file named "*.part" below `dir`, folders entered depth first; unreadable folders
// and failed deletions are passed over.
void remove_partial_downloads(const std::filesystem::path& dir);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<DownloadFile> {
  using C = DownloadFile;
  static constexpr std::string_view name = "DownloadFile";
  static constexpr auto fields = std::tuple{
      required("url", &C::url),
      required("relativePath", &C::relativePath),
  };
};

template <>
struct Record<DownloadRequest> {
  using C = DownloadRequest;
  static constexpr std::string_view name = "DownloadRequest";
  static constexpr auto fields = std::tuple{
      required("packageId", &C::packageId),
      required("family", &C::family),
      required("files", &C::files),
  };
};

template <>
struct Record<DownloadProgressEvent> {
  using C = DownloadProgressEvent;
  static constexpr std::string_view name = "DownloadProgressEvent";
  static constexpr auto fields = std::tuple{
      required("packageId", &C::packageId), required("received", &C::received),
      required("total", &C::total),         optional("speed", &C::speed),
      required("status", &C::status),       optional("message", &C::message),
  };
};

template <>
struct Record<ModelDownloadResult> {
  using C = ModelDownloadResult;
  static constexpr std::string_view name = "ModelDownloadResult";
  static constexpr auto fields = std::tuple{
      required("ok", &C::ok),
      required("received", &C::received),
  };
};

}  // namespace vantrel::json
