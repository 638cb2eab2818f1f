/*
 * Binds each models command to its models-layer function, using state.models_dir and the named
 * arguments, and turns every result into a reply through record_result_to_reply.
 */
#include "commands/models.hpp"

#include "models/catalog.hpp"
#include "models/models_folder.hpp"

namespace vantrel {

CommandReply handle_models_catalog(AppState& state, const CommandArgs&) {
  return record_result_to_reply(models_catalog(state.models_dir));
}

CommandReply handle_models_dir_info(AppState& state, const CommandArgs&) {
  // models_dir_info_of returns a plain value, so it is wrapped in a Result to share the reply path
  // of the other handlers.
  return record_result_to_reply(Result<ModelsDirInfo>(models_dir_info_of(state.models_dir)));
}

CommandReply handle_models_set_dir(AppState& state, const CommandArgs& args) {
  // The "path" argument may be absent and is passed on as optional_text gives it; the config path
  // goes along with the folder state.
  return record_result_to_reply(
      models_set_dir(state.config_path, state.models_dir, args.optional_text("path")));
}

CommandReply handle_model_verify(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(model_verify(state.models_dir, args.text("packageId")));
}

CommandReply handle_model_remove(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(model_remove(state.models_dir, args.text("packageId")));
}

CommandReply handle_model_import(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(
      model_import(state.models_dir, args.text("path"), args.optional_text("packageId")));
}

}  // namespace vantrel
