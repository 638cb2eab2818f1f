#pragma once

// The two synthesis commands' work: one-shot and streamed, from the request to the saved WAV
// file, its history entry and the events.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"
#include "engine/engine_state.hpp"
#include "library/audio_probe.hpp"
#include "tts/request.hpp"
#include "tts/tasks.hpp"

namespace vantrel {

struct SynthesisResult {
  std::string taskId;
  std::string audioPath;
  double audioSec = 0;
  std::uint32_t sampleRate = 0;
  std::uint64_t durationMs = 0;
  double rtf = 0;
};

// The reply of a streamed synthesis: the result and its chunk count, or a cancelled task.
struct StreamedReply {
  bool cancelled = false;
  SynthesisResult result;  // the task id only, when cancelled
  std::uint64_t chunks = 0;
};

// The states a synthesis borrows.
struct SynthesisContext {
  Engine& engine;
  Environment& env;
  EventEmitter& events;
  const ConfigPath& config_path;
  TaskRegistry& tasks;
  const std::filesystem::path& history_dir;

  EngineContext engine_context() const { return {engine, env, events, config_path}; }
};

// Largest one-shot reply body taken.
inline constexpr std::uint64_t kMaxSpeechReplyBytes = 1024ull * 1024 * 1024;

Result<SynthesisResult> synthesize_once(const SynthesisContext& context,
                                        const SynthesisRequest& request);
Result<StreamedReply> synthesize_stream(const SynthesisContext& context,
                                        const SynthesisRequest& request, Channel* channel);

// Writes <history>/audio/<task_id>.wav and probes it; a file the probe refuses is removed.
Result<std::pair<std::string, AudioInfo>> save_speech_audio(
    const std::filesystem::path& history_dir, std::string_view task_id, std::string_view bytes);
// Wraps the PCM and writes <history>/audio/<stem>.wav; the path as text.
Result<std::string> save_streamed_audio(const std::filesystem::path& history_dir,
                                        std::string_view stem, std::string_view pcm,
                                        std::uint32_t sample_rate);

// Has the server release `model_id` and forgets it as the resident model.
Result<void> unload_after_generate(Engine& engine, Environment& env, std::string_view model_id);

std::string serialize_streamed_reply(const StreamedReply& reply);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<SynthesisResult> {
  using C = SynthesisResult;
  static constexpr std::string_view name = "SynthesisResult";
  static constexpr auto fields = std::tuple{
      required("taskId", &C::taskId),         required("audioPath", &C::audioPath),
      required("audioSec", &C::audioSec),     required("sampleRate", &C::sampleRate),
      required("durationMs", &C::durationMs), required("rtf", &C::rtf),
  };
};

}  // namespace vantrel::json
