#include "commands/voices.hpp"

namespace vantrel {

std::string voice_reply_json(const VoiceMeta& meta) {
  return json::to_text(VoiceReply{meta}, json::Style::Compact);
}

CommandReply voice_result_to_reply(const Result<VoiceMeta>& result) {
  if (!result) return error_reply(result.error());
  return {true, voice_reply_json(*result)};
}

CommandReply handle_voices_list(AppState& state, const CommandArgs&) {
  return {true, json::to_text(VoiceList{.voices = voices_list(state.voices_dir.path)})};
}

CommandReply handle_voices_save(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(
      voices_save(state.voices_dir.path, args.record<VoiceAudioPayload>("payload")));
}

CommandReply handle_voices_update(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(voices_update(state.voices_dir.path, args.text("name"),
                                             args.record<VoiceUpdatePayload>("patch")));
}

CommandReply handle_voices_delete(AppState& state, const CommandArgs& args) {
  return voice_result_to_reply(voices_delete(state.voices_dir.path, args.text("name")));
}

}  // namespace vantrel
