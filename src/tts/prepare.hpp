#pragma once

// What both synthesis commands do before their speech request: the model phase announcement,
// the server, the manifest, the checks, the mapping, the reference proxies and the eviction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "engine/engine_operations.hpp"
#include "engine/engine_state.hpp"
#include "engine/server_client.hpp"
#include "engine/server_process.hpp"
#include "models/manifest.hpp"
#include "tts/mapping.hpp"
#include "tts/request.hpp"

namespace vantrel {

// Everything a synthesis command needs to send its request. Removes its proxy copies when
// destroyed.
struct PreparedSynthesis {
  SpeechRequest speech_request;
  FamilyModelEntry model_entry;
  ServerClient client;
  AppConfig config;
  std::vector<std::filesystem::path> proxies;

  PreparedSynthesis() = default;
  PreparedSynthesis(PreparedSynthesis&& other) noexcept;
  PreparedSynthesis& operator=(PreparedSynthesis&&) = delete;
  PreparedSynthesis(const PreparedSynthesis&) = delete;
  ~PreparedSynthesis();
};

// The payload of "tts://progress"; these events leave the numbers null.
struct TtsProgressEvent {
  std::string task_id;
  std::string phase;
  std::optional<double> percent;
  std::string message;
  std::optional<std::uint32_t> segment_index;
  std::optional<std::uint32_t> segment_total;
};

// The payload of "tts://state".
struct TtsStateEvent {
  std::string task_id;
  std::string state;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error;
};

void emit_tts_progress(EventEmitter& events, std::string_view task_id, std::string_view phase,
                       std::string_view message);
void emit_tts_state(EventEmitter& events, std::string_view task_id, std::string_view state,
                    std::optional<std::uint64_t> duration_ms, std::optional<std::string> error);

// The task's first progress event: modelLoading, or modelEvicting when another model is
// recorded as resident.
void announce_model_phase(Engine& engine, EventEmitter& events, std::string_view task_id,
                          std::string_view model_id);

// The settings and models folder, with the server started unless its process is alive: the first
// steps of a synthesis and of a model load.
Result<EngineSettings> settings_with_running_server(const EngineContext& context);

Result<void> validate_output_options(const OutputOptions& output, const FamilyModelEntry& model,
                                     bool streaming_capability, bool streaming);

// The recordings a reference or multi-speaker request names must be readable WAV files.
Result<void> check_reference_audio(std::string_view voice_kind, const SpeechRequest& request);

// options.voice_samples when it is a text.
std::optional<std::string> voice_samples_option(const SpeechRequest& request);

bool contains_non_ascii(const std::optional<std::string>& text);

// Copies the regular file `source` to <cache>/ref-proxy/ref-<32 hex>.wav; the copy's path.
Result<std::string> proxy_reference_audio(const std::filesystem::path& cache_dir,
                                          const std::string& source);

void remove_reference_proxies(const std::vector<std::filesystem::path>& proxies);

Result<PreparedSynthesis> prepare_synthesis(const EngineContext& context,
                                            const SynthesisRequest& request, bool streaming);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<TtsProgressEvent> {
  using C = TtsProgressEvent;
  static constexpr std::string_view name = "TtsProgressEvent";
  static constexpr auto fields = std::tuple{
      required("taskId", &C::task_id),
      required("phase", &C::phase),
      optional("percent", &C::percent),
      required("message", &C::message),
      optional("segmentIndex", &C::segment_index),
      optional("segmentTotal", &C::segment_total),
  };
};

template <>
struct Record<TtsStateEvent> {
  using C = TtsStateEvent;
  static constexpr std::string_view name = "TtsStateEvent";
  static constexpr auto fields = std::tuple{
      required("taskId", &C::task_id),
      required("state", &C::state),
      optional("durationMs", &C::duration_ms),
      optional("error", &C::error),
  };
};

}  // namespace vantrel::json
