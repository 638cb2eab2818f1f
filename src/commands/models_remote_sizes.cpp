/*
 * Answers the remote sizes command from the run's size cache, the optional "source" argument and
 * the environment's http and addresses members.
 */
#include "commands/models_remote_sizes.hpp"

#include "models/remote_sizes.hpp"

namespace vantrel {

CommandReply handle_models_remote_sizes(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(models_remote_sizes(
      state.remote_sizes, args.optional_text("source"), state.env.http, state.env.addresses));
}

}  // namespace vantrel
