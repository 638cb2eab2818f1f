#pragma once

// The installed engine's version record, engine/version.json: reading it into the engine state,
// and its description for the replies that show it.

#include <optional>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "engine/engine_state.hpp"

namespace vantrel {

// Reads <engine_dir>/version.json; RuntimeIncomplete when it is missing or not a version record.
Result<UpstreamInfo> load_upstream_info(const std::filesystem::path& engine_dir);

// Reads <engine>/version.json, stores the record in `engine.upstream` and returns a copy. On
// failure (RuntimeIncomplete) the previous record stays.
Result<UpstreamInfo> read_upstream_info(EngineRuntime& engine);

}  // namespace vantrel

namespace vantrel::json {

// Written with buildDate, modelSet and gitSha null when absent, sourceDir and syncedAt left out
// when absent; a reply without a record writes null.
template <>
struct Record<UpstreamInfo> {
  using C = UpstreamInfo;
  static constexpr std::string_view name = "UpstreamInfo";
  static constexpr auto fields = std::tuple{
      required("audioCppVersion", &C::audio_cpp_version),
      required("backend", &C::backend),
      optional("buildDate", &C::build_date),
      optional("modelSet", &C::model_set),
      optional("gitSha", &C::git_sha),
      optional("sourceDir", &C::source_dir).omit_if_none(),
      optional("syncedAt", &C::synced_at).omit_if_none(),
  };
};

}  // namespace vantrel::json
