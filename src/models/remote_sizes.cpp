/*
 * Gets a map of file sizes from one of two model hubs, preferring the hub the caller names, and
 * keeps each hub's map in the shared cache. A map already cached for either hub is returned
 * without any request. Otherwise the hubs are fetched in preference order. A failed or empty
 * listing records a message and moves on to the next hub. The first non-empty map is stored under
 * the cache mutex and returned. When both hubs fail, the error carries only the last hub's
 * message.
 */
#include "models/remote_sizes.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <utility>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "models/download.hpp"

namespace vantrel {
namespace {

enum class HubId { ModelScope, HuggingFace };

std::string_view hub_name(HubId hub) {
  return hub == HubId::ModelScope ? "modelscope" : "hf";
}

// Returns a reference into the cache; the caller must hold cache.mutex.
std::optional<RemoteSizeMap>& slot(RemoteSizeCache& cache, HubId hub) {
  return hub == HubId::ModelScope ? cache.modelscope : cache.hf;
}

std::string listing_url(HubId hub, const OutsideAddresses& addresses) {
  if (hub == HubId::ModelScope)
    return fmt::format("{}/api/v1/models/{}/repo/files?Revision=master&Recursive=true",
                       addresses.modelscope, kModelScopeRepository);
  return fmt::format("{}/api/models/{}?blobs=true", addresses.huggingface, kHuggingFaceRepository);
}

// Only unsigned or non-negative integers count. Negative, fractional or non-numeric sizes give
// none, and the entry is dropped.
std::optional<std::uint64_t> size_of(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The entries of a listing that fit the hub's shape; the others are passed over.
RemoteSizeMap read_listing(HubId hub, const json::Value& doc) {
  RemoteSizeMap out;
  const json::Value* list = nullptr;
  if (hub == HubId::ModelScope) {
    if (doc.is_object() && doc.contains("Data") && doc["Data"].is_object() &&
        doc["Data"].contains("Files"))
      list = &doc["Data"]["Files"];
  } else if (doc.is_object() && doc.contains("siblings")) {
    list = &doc["siblings"];
  }
  // A missing or non-array list yields an empty map, which the caller treats as a failed hub.
  if (list == nullptr || !list->is_array()) return out;
  const char* path_key = hub == HubId::ModelScope ? "Path" : "rfilename";
  const char* size_key = hub == HubId::ModelScope ? "Size" : "size";
  for (const json::Value& e : *list) {
    if (!e.is_object() || !e.contains(path_key) || !e[path_key].is_string() ||
        !e.contains(size_key))
      continue;
    // On ModelScope, only entries whose Type is exactly "blob" are kept.
    if (hub == HubId::ModelScope &&
        (!e.contains("Type") || !e["Type"].is_string() || e["Type"] != "blob"))
      continue;
    // When a path is listed twice, the later size overwrites the earlier one.
    if (auto size = size_of(e[size_key])) out[e[path_key].get<std::string>()] = *size;
  }
  return out;
}

Result<json::Value> fetch_listing(HttpClient& http, const std::string& url) {
  std::string body;
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kHubUserAgent)}, {"Accept", "*/*"}};
  request.total_timeout = kRemoteSizesTimeout;
  // The whole body is buffered; returning true keeps the transfer going.
  request.on_body = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto head = http.send(request);
  if (!head) return std::unexpected(AppError::http(head.error().payload()));
  // Any status outside 200–299 fails this hub, with the status and URL in the message.
  if (head->status < 200 || head->status > 299)
    return std::unexpected(AppError::http(fmt::format("HTTP {} {}", head->status, url)));
  auto doc = json::parse_value(body);
  if (!doc) return std::unexpected(AppError::http(doc.error().message));
  return std::move(*doc);
}

}  // namespace

Result<RemoteSizesResult> models_remote_sizes(RemoteSizeCache& cache,
                                              const std::optional<std::string>& source,
                                              HttpClient& http, const OutsideAddresses& addresses) {
  // Only a source of exactly "hf" puts HuggingFace first; no source, or any other value, puts
  // ModelScope first.
  const std::array<HubId, 2> order = source && *source == "hf"
                                         ? std::array{HubId::HuggingFace, HubId::ModelScope}
                                         : std::array{HubId::ModelScope, HubId::HuggingFace};
  {
    std::lock_guard lock(cache.mutex);
    // The cached map of the second-choice hub is returned even when the first-choice hub has
    // nothing cached, so no request is made.
    for (HubId hub : order)
      if (const auto& cached = slot(cache, hub))
        return RemoteSizesResult{std::string(hub_name(hub)), *cached};
  }
  std::string last;
  for (HubId hub : order) {
    auto doc = fetch_listing(http, listing_url(hub, addresses));
    if (!doc) {
      last = fmt::format("{}: {}", hub_name(hub), doc.error().message());
      continue;
    }
    RemoteSizeMap files = read_listing(hub, *doc);
    if (files.empty()) {
      last = fmt::format("{}: 清单为空", hub_name(hub));
      continue;
    }
    {
      // The lock is not held during the fetch, so two concurrent calls may both fetch; the later
      // store overwrites the earlier one.
      std::lock_guard lock(cache.mutex);
      // A copy goes into the cache so that the local map can still be moved into the result.
      slot(cache, hub) = files;
    }
    return RemoteSizesResult{std::string(hub_name(hub)), std::move(files)};
  }
  return std::unexpected(AppError::http(std::move(last)));
}

}  // namespace vantrel
