#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/command_args.hpp"
#include "core/app_state.hpp"
#include "core/reply.hpp"
#include "library/voice_store.hpp"

namespace vantrel {

// The reply of voices_list.
struct VoiceList {
  std::uint32_t version = 1;
  std::vector<VoiceMeta> voices;
};

// Receives one diagnostic line (without its line break).
using VoiceLineSink = std::function<void(std::string_view)>;

// Every readable voice folder, sorted by name (bytes); broken folders are skipped with a line to
// `skipped`. A missing voices folder gives an empty list and is not created.
VoiceList voices_list(const std::filesystem::path& voices_dir, const VoiceLineSink& skipped);
VoiceList voices_list(const std::filesystem::path& voices_dir);

Result<VoiceMeta> voices_save(const std::filesystem::path& voices_dir,
                              const VoiceAudioPayload& payload);
// Checks a new name before it touches the recording, so a refused rename changes nothing.
Result<VoiceMeta> voices_update(const std::filesystem::path& voices_dir, std::string_view name,
                                const VoiceUpdatePayload& patch);
// Removes the voice folder; the answer carries only `name` as sent.
Result<VoiceMeta> voices_delete(const std::filesystem::path& voices_dir, std::string_view name);

CommandReply handle_voices_list(AppState& state, const CommandArgs& args);
CommandReply handle_voices_save(AppState& state, const CommandArgs& args);
CommandReply handle_voices_update(AppState& state, const CommandArgs& args);
CommandReply handle_voices_delete(AppState& state, const CommandArgs& args);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<VoiceList> {
  static constexpr std::string_view name = "VoiceList";
  static constexpr auto fields = std::tuple{
      required("version", &VoiceList::version),
      required("voices", &VoiceList::voices),
  };
};

}  // namespace vantrel::json
