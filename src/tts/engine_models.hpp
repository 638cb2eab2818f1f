#pragma once

// Which model the server holds (load, unload, unload all), the runtime status report and the
// engine's voice list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "engine/engine_state.hpp"
#include "engine/upstream_info.hpp"
#include "tts/voices.hpp"

namespace vantrel {

// The reply of tts_model_load: a load that succeeded is neither blocked nor explained.
struct ModelLoadReply {
  bool blocked = false;
  bool ok = true;
  std::optional<std::string> reason;
  std::vector<std::string> suggestion;
};

// Makes sure the server runs, checks the id against the manifests, has the previous model
// released and records `model_id` as the resident one.
Result<ModelLoadReply> load_model(const EngineContext& context, std::string_view model_id);

// The reply of the unload commands, keys in ascending order: "notFound" and "success" from an
// unload of one model, "notRunning" when there was no server.
struct UnloadReply {
  std::optional<std::vector<std::string>> not_found;
  std::optional<bool> not_running;
  std::optional<bool> success;
  std::vector<std::string> unloaded;
};

// Reply objects of the unload commands (UnloadReply).
Result<std::string> unload_model(Engine& engine, Environment& env, std::string_view model_id);
Result<std::string> unload_all(Engine& engine, Environment& env);

struct LoadedModelInfo {
  std::string model_id;
  std::string family;
  std::string quant;
  std::uint64_t vram_mb = 0;
};

struct RuntimeStatus {
  std::string service = "down";  // or "ready"
  std::optional<std::string> model_id;
  std::string state;
  std::optional<std::string> backend;
  std::int32_t device = 0;
  std::vector<LoadedModelInfo> loaded_models;
  std::uint32_t max_loaded_models = 0;
  std::uint64_t mem_used_mb = 0;
  std::uint64_t mem_budget_mb = 0;
  UpstreamInfo upstream;
  std::optional<std::string> error;
};

RuntimeStatus runtime_status(Engine& engine, Environment& env, const ConfigPath& config_path);
std::string serialize_runtime_status(const RuntimeStatus& status);

// `vram_gb` x 1024 to the nearest integer, halves away from zero; 0 for a negative or
// non-numeric result, the largest value on overflow.
std::uint64_t vram_mb_of(std::optional<double> vram_gb);

// Time allowed for the server's voice list.
inline constexpr std::chrono::milliseconds kVoiceListTimeout{10'000};

std::vector<EngineVoice> list_engine_voices(Engine& engine, Environment& env,
                                            std::string_view model_id);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<ModelLoadReply> {
  using C = ModelLoadReply;
  static constexpr std::string_view name = "ModelLoadReply";
  static constexpr auto fields = std::tuple{
      required("blocked", &C::blocked),
      required("ok", &C::ok),
      optional("reason", &C::reason),
      required("suggestion", &C::suggestion),
  };
};

template <>
struct Record<UnloadReply> {
  using C = UnloadReply;
  static constexpr std::string_view name = "UnloadReply";
  static constexpr auto fields = std::tuple{
      optional("notFound", &C::not_found).omit_if_none(),
      optional("notRunning", &C::not_running).omit_if_none(),
      optional("success", &C::success).omit_if_none(),
      required("unloaded", &C::unloaded),
  };
};

template <>
struct Record<LoadedModelInfo> {
  using C = LoadedModelInfo;
  static constexpr std::string_view name = "LoadedModelInfo";
  static constexpr auto fields = std::tuple{
      required("modelId", &C::model_id),
      required("family", &C::family),
      required("quant", &C::quant),
      required("vramMb", &C::vram_mb),
  };
};

template <>
struct Record<RuntimeStatus> {
  using C = RuntimeStatus;
  static constexpr std::string_view name = "RuntimeStatus";
  static constexpr auto fields = std::tuple{
      required("service", &C::service),
      optional("modelId", &C::model_id),
      required("state", &C::state),
      optional("backend", &C::backend),
      required("device", &C::device),
      required("loadedModels", &C::loaded_models),
      required("maxLoadedModels", &C::max_loaded_models),
      required("memUsedMb", &C::mem_used_mb),
      required("memBudgetMb", &C::mem_budget_mb),
      required("upstream", &C::upstream),
      optional("error", &C::error).omit_if_none(),
  };
};

}  // namespace vantrel::json
