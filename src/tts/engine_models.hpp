#pragma once

// Which model the server holds (load, unload, unload all), the runtime status report and the
// engine's voice list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "engine/engine_state.hpp"
#include "tts/voices.hpp"

namespace vantrel {

// Makes sure the server runs, checks the id against the manifests, has the previous model
// released and records `model_id` as the resident one.
Result<void> load_model(const EngineContext& context, std::string_view model_id);

// Reply objects of the unload commands, keys in ascending order.
Result<std::string> unload_model(Engine& engine, Environment& env, std::string_view model_id);
Result<std::string> unload_all(Engine& engine, Environment& env);

struct LoadedModelInfo {
  std::string model_id;
  std::string family;
  std::string quant;
  std::uint64_t vram_mb = 0;
};

struct RuntimeStatus {
  bool ready = false;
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
