#pragma once

// The family listings for the front end: every manifest, or one family's model variants.

#include <string_view>
#include <vector>

#include "commands/app_state.hpp"
#include "core/app_paths.hpp"
#include "core/command_args.hpp"
#include "core/reply.hpp"

namespace vantrel {

struct FamilyManifest;
struct FamilyModelEntry;

// Every manifest of the registry, in load order.
Result<std::vector<FamilyManifest>> tts_list_families(const AppPaths& paths);
// The `models` entries of one family, in file order, as its manifest declares them.
Result<std::vector<FamilyModelEntry>> tts_list_models(const AppPaths& paths,
                                                      std::string_view family);

// Router handlers: the result as compact text, or the error object.
CommandReply handle_tts_list_families(AppState& state, const CommandArgs& args);
CommandReply handle_tts_list_models(AppState& state, const CommandArgs& args);

}  // namespace vantrel
