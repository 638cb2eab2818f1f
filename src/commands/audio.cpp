/*
 * Answers audio_probe by probing the given path and turning the result into a reply.
 */
#include "commands/audio.hpp"

#include "library/audio_probe.hpp"

namespace vantrel {

CommandReply handle_audio_probe(AppState&, const CommandArgs& args) {
  return record_result_to_reply(probe_audio_file(args.text("path")));
}

}  // namespace vantrel
