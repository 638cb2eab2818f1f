/*
 * Maps each engine command to its engine service call, passing only the parts of AppState that
 * call borrows. Start and restart share one reply builder, and calls that can fail go through
 * record_result_to_reply. The plain queries are written as JSON text in a successful reply.
 */
#include "commands/engine.hpp"

#include "engine/devices.hpp"
#include "engine/engine_service.hpp"
#include "engine/install_service.hpp"

namespace vantrel {
namespace {

// A failed start becomes the error reply, and a started server is written as its start info JSON.
CommandReply start_reply(const Result<EngineStartInfo>& started) {
  if (!started) return error_reply(started.error());
  return {true, engine_start_info_json(*started)};
}

}  // namespace

CommandReply handle_engine_start(AppState& state, const CommandArgs&) {
  return start_reply(engine_start(state.engine_context()));
}

CommandReply handle_engine_restart(AppState& state, const CommandArgs&) {
  return start_reply(engine_restart(state.engine_context()));
}

CommandReply handle_engine_stop(AppState& state, const CommandArgs&) {
  // Stop takes the engine, environment and emitter directly instead of the engine context with the
  // settings path.
  return record_result_to_reply(engine_stop(state.engine, state.env, state.events));
}

CommandReply handle_engine_is_complete(AppState& state, const CommandArgs&) {
  return {true, json::to_text(engine_is_complete(state.engine))};
}

CommandReply handle_engine_platform(AppState& state, const CommandArgs&) {
  return {true, json::to_text(engine_platform(state.config_path))};
}

CommandReply handle_engine_server_log(AppState& state, const CommandArgs& args) {
  // `lines` is passed on as optional, and engine_server_log decides what its absence means.
  return {true, json::to_text(engine_server_log(state.engine, args.optional_count("lines")))};
}

CommandReply handle_engine_runtime_info(AppState& state, const CommandArgs&) {
  // The runtime info is put into the reply as it is returned, without json::to_text.
  return {true, engine_runtime_info(state.engine, state.config_path)};
}

CommandReply handle_engine_backends(AppState& state, const CommandArgs&) {
  return record_result_to_reply(engine_backends(state.engine, state.env));
}

CommandReply handle_engine_bootstrap(AppState& state, const CommandArgs&) {
  return record_result_to_reply(
      engine_bootstrap(state.engine, state.config_path, state.env, state.events));
}

CommandReply handle_engine_kernels(AppState& state, const CommandArgs&) {
  return {true, kernel_list_json(engine_kernels(state.engine, state.env))};
}

CommandReply handle_engine_kernel_install(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(engine_kernel_install(state.engine, state.config_path, state.env,
                                                      state.events, args.text("kind")));
}

}  // namespace vantrel
