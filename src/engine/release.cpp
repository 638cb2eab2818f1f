/*
 * Fetches the pinned release listing and picks the archives to install. The listing request tries
 * the mirror URL first and then the direct URL. Each attempt caps the body size, rejects non-2xx
 * statuses (naming their standard reason phrase), and parses the JSON into assets. Separately,
 * kernel kinds map to their texts and to per-platform archive-name suffixes. These suffixes select
 * the main archive and the CUDA runtime companion from a release's assets.
 */
#include "engine/release.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

// 16 MiB, which is 16,777,216 bytes. It is applied both as the request limit and in the body
// callback.
constexpr std::uint64_t kMaxListingBytes = 16 * 1024 * 1024;

struct ReasonPhrase {
  int status;
  std::string_view text;
};

// The standard reason phrases (the IANA HTTP status code registry, RFC 9110 wording), by
// status; 418 keeps its RFC 2324 phrase, 306 (unused) has none.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
// `reason_phrase` uses a binary search, so an entry added out of order fails the build rather than
// giving wrong lookups.
static_assert(std::ranges::is_sorted(kReasonPhrases, {}, &ReasonPhrase::status));

// For example, 404 gives "Not Found", while 306 or any unlisted code gives an empty view, leaving
// the message's phrase blank.
std::string_view reason_phrase(int status) {
  const auto* at = std::ranges::lower_bound(kReasonPhrases, status, {}, &ReasonPhrase::status);
  return at != std::end(kReasonPhrases) && at->status == status ? at->text : std::string_view();
}

// One attempt at `url`: the release, or the attempt's error.
Result<Release> fetch_release_from(HttpClient& http, const std::string& url, std::string_view tag) {
  std::string body;
  bool too_large = false;
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/vnd.github+json"},
                     {"User-Agent", std::string(kReleaseUserAgent)}};
  request.connect_timeout = kReleaseConnectTimeout;
  request.stall_timeout = kReleaseStallTimeout;
  request.max_body_bytes = kMaxListingBytes;
  std::optional<int> status;
  // Records the status as soon as the head arrives. If the body transfer fails afterwards, the
  // status is still known and the error is reported as a body failure rather than a connection
  // failure.
  request.on_response = [&](const HttpResponse& head) {
    status = head.status;
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    // Returning false refuses the piece that would cross the cap, and `too_large` records why the
    // body stopped.
    if (body.size() + piece.size() > kMaxListingBytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto sent = http.send(request);
  // When the send succeeds, its own status overrides the one seen in the head callback.
  if (sent) status = sent->status;
  // No status means no head ever arrived. `sent` must then hold an error, because a successful
  // send always sets `status`.
  if (!status)
    return std::unexpected(
        AppError::http(fmt::format("请求 {} 失败：{}", url, sent.error().payload())));
  // The status is checked before any body failure, so an error status is reported with its code,
  // phrase and tag even when the body was also cut short.
  if (*status < 200 || *status > 299)
    return std::unexpected(AppError::http(
        fmt::format("{} 返回 {} {}（版本 {}）", url, *status, reason_phrase(*status), tag)));
  // After the head, a failed body is a listing that cannot be read.
  if (too_large || !sent)
    return std::unexpected(AppError::http(
        fmt::format("解析 {} 的资产列表失败：{}", url,
                    too_large ? fmt::format("response body larger than {} bytes", kMaxListingBytes)
                              : sent.error().payload())));
  auto release = json::from_text<Release>(body);
  if (!release)
    return std::unexpected(
        AppError::http(fmt::format("解析 {} 的资产列表失败：{}", url, release.error().message)));
  // `assets` is defaulted, so a listing without the key parses to an empty list and is rejected
  // here like one with no assets.
  if (release->assets.empty())
    return std::unexpected(AppError::http(fmt::format("上游 release {} 没有任何可下载资产", tag)));
  return std::move(*release);
}

}  // namespace

// A value outside the enum falls back to "cpu".
std::string_view kernel_kind_text(KernelKind kind) {
  switch (kind) {
    case KernelKind::Cpu:
      return "cpu";
    case KernelKind::Cuda:
      return "cuda";
    case KernelKind::Vulkan:
      return "vulkan";
    case KernelKind::Metal:
      return "metal";
    case KernelKind::Hip:
      return "hip";
  }
  return "cpu";
}

std::optional<KernelKind> kernel_kind_from_text(std::string_view text) {
  for (KernelKind kind : kKernelKinds)
    if (kernel_kind_text(kind) == text) return kind;
  return std::nullopt;
}

// The URL is api_base + "/repos/" + repo + "/releases/tags/" + tag. Candidates are tried in order
// and the first success is returned. Only the last attempt's error is kept, so with a mirror the
// message shows the direct attempt's failure, followed by a hint that depends on whether a mirror
// was set.
Result<Release> fetch_release_by_tag(HttpClient& http, std::string_view api_base,
                                     std::string_view repo, std::string_view tag,
                                     const std::optional<std::string>& mirror) {
  const std::string url = fmt::format("{}/repos/{}/releases/tags/{}", api_base, repo, tag);
  std::string last_error;
  for (const std::string& candidate : apply_github_mirror(mirror, url)) {
    auto release = fetch_release_from(http, candidate, tag);
    if (release) return release;
    last_error = release.error().message();
  }
  const std::string_view hint =
      mirror ? "（已依次尝试加速节点与直连；可在「设置 · 引擎」里更换或清空加速节点）"
             : "（可在「设置 · 引擎」里填写 GitHub 加速节点后重试）";
  return std::unexpected(
      AppError::http(fmt::format("查询上游 release 失败：{}{}", last_error, hint)));
}

std::vector<std::string_view> kernel_asset_suffixes(KernelKind kind, ReleasePlatform platform) {
  using P = ReleasePlatform;
  switch (kind) {
    case KernelKind::Cpu:
      if (platform == P::Windows) return {"-bin-windows-x64-cpu.zip"};
      if (platform == P::Macos) return {"-bin-macos-arm64-cpu.tar.gz", "-bin-macos-x64-cpu.tar.gz"};
      return {"-bin-ubuntu-x64-cpu.tar.gz"};
    case KernelKind::Cuda:
      if (platform == P::Windows)
        return {"-bin-windows-x64-cuda13.3.zip", "-bin-windows-x64-cuda12.4.zip"};
      return {};
    case KernelKind::Vulkan:
      if (platform == P::Windows) return {"-bin-windows-x64-vulkan.zip"};
      if (platform == P::Ubuntu) return {"-bin-ubuntu-x64-vulkan.tar.gz"};
      return {};
    case KernelKind::Metal:
      if (platform == P::Macos)
        return {"-bin-macos-arm64-metal.tar.gz", "-bin-macos-x64-metal.tar.gz"};
      return {};
    case KernelKind::Hip:
      return {};
  }
  return {};
}

std::optional<ReleaseAsset> find_release_asset(const std::vector<ReleaseAsset>& assets,
                                               std::span<const std::string_view> suffixes) {
  // The loops run suffix first, so an asset matching a better suffix wins even when it appears
  // later in the release. Names failing `is_plain_file_name` are skipped.
  for (std::string_view suffix : suffixes)
    for (const ReleaseAsset& asset : assets)
      if (asset.name.ends_with(suffix) && is_plain_file_name(asset.name)) return asset;
  return std::nullopt;
}

std::optional<ReleaseAsset> find_companion_runtime_asset(const std::vector<ReleaseAsset>& assets,
                                                         std::string_view main_name) {
  // The tail after the last "x64-" keys the match. For main archive
  // "...-bin-windows-x64-cuda12.4.zip" the tail is "cuda12.4.zip", and the first plain-named
  // "cudart-" asset ending with it is chosen.
  const std::size_t at = main_name.rfind("x64-");
  if (at != std::string_view::npos) {
    const std::string_view tail = main_name.substr(at + 4);
    for (const ReleaseAsset& asset : assets)
      if (asset.name.size() >= 7 && asset.name.starts_with("cudart-") &&
          asset.name.ends_with(tail) && is_plain_file_name(asset.name))
        return asset;
  }
  // With no tail match, or no "x64-" in the main name, the first plain-named "cudart-" asset in
  // release order is taken, even if its version differs.
  for (const ReleaseAsset& asset : assets)
    if (asset.name.starts_with("cudart-") && is_plain_file_name(asset.name)) return asset;
  return std::nullopt;
}

}  // namespace vantrel
