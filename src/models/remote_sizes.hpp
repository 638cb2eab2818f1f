#pragma once

// The sizes of the files in the engine's model repository on a model hub, asked once per run.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/json_record.hpp"
#include "models/catalog.hpp"

namespace vantrel {

// File path inside a hub repository -> size in bytes.
using RemoteSizeMap = std::map<std::string, std::uint64_t>;

// Remote package sizes cached per model hub for the run; `mutex` guards both slots.
struct RemoteSizeCache {
  std::mutex mutex;
  std::optional<RemoteSizeMap> hf;
  std::optional<RemoteSizeMap> modelscope;
};

struct RemoteSizesResult {
  std::string source;  // "modelscope" or "hf"
  RemoteSizeMap files;
};

inline constexpr std::chrono::seconds kRemoteSizesTimeout{25};

// The map of the first hub (ModelScope first, Hugging Face first when `source` is "hf") whose
// slot in `cache` is filled; else the first hub that lists a file, stored in its slot. When
// both fail, the `Http` error carries the second hub's message.
Result<RemoteSizesResult> models_remote_sizes(RemoteSizeCache& cache,
                                              const std::optional<std::string>& source,
                                              HttpClient& http, const OutsideAddresses& addresses);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<RemoteSizesResult> {
  using C = RemoteSizesResult;
  static constexpr std::string_view name = "RemoteSizesResult";
  static constexpr auto fields = std::tuple{
      required("source", &C::source),
      required("files", &C::files),
  };
};

}  // namespace vantrel::json
