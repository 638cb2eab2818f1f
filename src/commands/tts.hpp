#pragma once

// The speech synthesis commands: synthesis, cancellation, model residency, status and voices.

#include <string>

#include "commands/app_state.hpp"
#include "core/command_args.hpp"
#include "core/json_record.hpp"
#include "core/reply.hpp"

namespace vantrel {

// The reply of tts_cancel: whether a running task of that id was found.
struct TtsCancelReply {
  bool success = false;
  std::string task_id;
};

CommandReply handle_tts_synthesize(AppState& state, const CommandArgs& args);
CommandReply handle_tts_synthesize_stream(AppState& state, const CommandArgs& args);
CommandReply handle_tts_cancel(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_load(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_unload(AppState& state, const CommandArgs& args);
CommandReply handle_tts_model_unload_all(AppState& state, const CommandArgs& args);
CommandReply handle_runtime_status(AppState& state, const CommandArgs& args);
CommandReply handle_tts_list_voices(AppState& state, const CommandArgs& args);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<TtsCancelReply> {
  static constexpr std::string_view name = "TtsCancelReply";
  static constexpr auto fields = std::tuple{
      required("success", &TtsCancelReply::success),
      required("taskId", &TtsCancelReply::task_id),
  };
};

}  // namespace vantrel::json
