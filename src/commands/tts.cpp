/*
 * Maps the speech commands onto the synthesis, task and engine functions, building each context
 * from the shared state. Results become replies through record_result_to_reply, through text_reply
 * for calls that yield text, or directly when the call cannot fail.
 */
#include "commands/tts.hpp"

#include <string>

#include "core/json.hpp"
#include "tts/engine_models.hpp"
#include "tts/request.hpp"
#include "tts/synthesis.hpp"
#include "tts/tasks.hpp"
#include "tts/voices.hpp"

namespace vantrel {
namespace {

// The success text is sent as it is, with no further serialisation.
CommandReply text_reply(const Result<std::string>& result) {
  if (!result) return error_reply(result.error());
  return {true, *result};
}

}  // namespace

CommandReply handle_tts_synthesize(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(
      synthesize_once(state.synthesis_context(), args.record<SynthesisRequest>("request")));
}

// The owner returned by args.channel lives until the end of this statement, so the raw pointer
// stays valid for the whole synthesize_stream call.
CommandReply handle_tts_synthesize_stream(AppState& state, const CommandArgs& args) {
  auto reply =
      synthesize_stream(state.synthesis_context(), args.record<SynthesisRequest>("request"),
                        args.channel("channel").get());
  if (!reply) return error_reply(reply.error());
  return {true, serialize_streamed_reply(*reply)};
}

CommandReply handle_tts_cancel(AppState& state, const CommandArgs& args) {
  const std::string& task_id = args.text("taskId");
  // Cancelling never fails as a command: an unknown id answers success false, for example
  // {"success":false,"taskId":"t1"}.
  const bool found = cancel_synthesis_task(state.tasks, task_id);
  return {true, json::to_text(TtsCancelReply{found, task_id})};
}

CommandReply handle_tts_model_load(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(load_model(state.engine_context(), args.text("modelId")));
}

CommandReply handle_tts_model_unload(AppState& state, const CommandArgs& args) {
  return text_reply(unload_model(state.engine, state.env, args.text("modelId")));
}

CommandReply handle_tts_model_unload_all(AppState& state, const CommandArgs&) {
  return text_reply(unload_all(state.engine, state.env));
}

// Status and voice listing are always answered as successes.
CommandReply handle_runtime_status(AppState& state, const CommandArgs&) {
  return {true,
          serialize_runtime_status(runtime_status(state.engine, state.env, state.config_path))};
}

CommandReply handle_tts_list_voices(AppState& state, const CommandArgs& args) {
  return {true, serialize_engine_voices(
                    list_engine_voices(state.engine, state.env, args.text("modelId")))};
}

}  // namespace vantrel
