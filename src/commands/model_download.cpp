/*
 * Passes the current models folder, the "request" record, the environment and the event sink to
 * download_package, and turns its result into the call's reply.
 */
#include "commands/model_download.hpp"

namespace vantrel {

CommandReply handle_model_download(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(download_package(state.models_dir.models_dir(),
                                                 args.record<DownloadRequest>("request"), state.env,
                                                 state.events));
}

}  // namespace vantrel
