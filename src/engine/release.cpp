#include "engine/release.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

constexpr std::uint64_t kMaxListingBytes = 16 * 1024 * 1024;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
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
  request.on_body = [&](std::string_view piece) {
    if (body.size() + piece.size() > kMaxListingBytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto sent = http.send(request);
  if (!sent && !too_large)
    return std::unexpected(
        AppError::http(fmt::format("请求 {} 失败：{}", url, sent.error().payload())));
  if (sent && (sent->status < 200 || sent->status > 299))
    return std::unexpected(AppError::http(fmt::format("{} 返回 {} {}（版本 {}）", url, sent->status,
                                                      reason_phrase(sent->status), tag)));
  if (too_large)
    return std::unexpected(AppError::http(
        fmt::format("解析 {} 的资产列表失败：{}", url,
                    fmt::format("response body larger than {} bytes", kMaxListingBytes))));
  auto release = json::from_text<Release>(body);
  if (!release)
    return std::unexpected(
        AppError::http(fmt::format("解析 {} 的资产列表失败：{}", url, release.error().message)));
  if (release->assets.empty())
    return std::unexpected(AppError::http(fmt::format("上游 release {} 没有任何可下载资产", tag)));
  return std::move(*release);
}

}  // namespace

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
  for (std::string_view suffix : suffixes)
    for (const ReleaseAsset& asset : assets)
      if (asset.name.ends_with(suffix) && is_plain_file_name(asset.name)) return asset;
  return std::nullopt;
}

std::optional<ReleaseAsset> find_companion_runtime_asset(const std::vector<ReleaseAsset>& assets,
                                                         std::string_view main_name) {
  const std::size_t at = main_name.rfind("x64-");
  if (at != std::string_view::npos) {
    const std::string_view tail = main_name.substr(at + 4);
    for (const ReleaseAsset& asset : assets)
      if (asset.name.size() >= 7 && asset.name.starts_with("cudart-") &&
          asset.name.ends_with(tail) && is_plain_file_name(asset.name))
        return asset;
  }
  for (const ReleaseAsset& asset : assets)
    if (asset.name.starts_with("cudart-") && is_plain_file_name(asset.name)) return asset;
  return std::nullopt;
}

}  // namespace vantrel
