#pragma once

// The voice library commands: list, save, update and delete reference voices.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/json.hpp"
#include "core/reply.hpp"
#include "library/voice_store.hpp"

namespace vantrel {

// The reply of voices_list.
struct VoiceList {
  std::uint32_t version = 1;
  std::vector<VoiceMeta> voices;
};

// The reply {"voice": ...} of the commands that answer one voice.
struct VoiceReply {
  VoiceMeta voice;
};

// {"voice": <compact record>}
std::string voice_reply_json(const VoiceMeta& meta);

// The command answer: {"voice": ...} on success, the error object on failure.
CommandReply voice_result_to_reply(const Result<VoiceMeta>& result);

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

template <>
struct Record<VoiceReply> {
  static constexpr std::string_view name = "VoiceReply";
  static constexpr auto fields = std::tuple{required("voice", &VoiceReply::voice)};
};

}  // namespace vantrel::json
