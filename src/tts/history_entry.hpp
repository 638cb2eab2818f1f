#pragma once

// The history entry of a finished synthesis.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_config.hpp"
#include "core/json_tree.hpp"
#include "library/history.hpp"
#include "tts/request.hpp"

namespace vantrel {

// What a synthesis measured.
struct SynthesisFigures {
  double audio_sec = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t duration_ms = 0;
  double rtf = 0;
};

// The request as the page sent it, every object's keys in ascending byte order.
json::Value synthesis_params_snapshot(const SynthesisRequest& request, Quant quant);

HistoryEntry build_history_entry(const SynthesisRequest& request, Quant quant,
                                 std::string_view task_id, const SynthesisFigures& figures,
                                 std::string created_at);

// Appends the entry to the index; a failure is one line on standard error and nothing else.
void append_history_entry(const std::filesystem::path& history_dir, const SynthesisRequest& request,
                          Quant quant, std::string_view task_id, const SynthesisFigures& figures);

}  // namespace vantrel
