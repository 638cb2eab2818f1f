/*
 * Lists the speech model families kept in the registry folder under the app paths: either every
 * manifest, or the model entries of one named family. The router handlers reply with either list.
 */
#include "commands/models_list.hpp"

#include "models/registry.hpp"

namespace vantrel {

Result<std::vector<FamilyManifest>> tts_list_families(const AppPaths& paths) {
  return load_family_manifests(family_registry_dir(paths));
}

Result<std::vector<FamilyModelEntry>> tts_list_models(const AppPaths& paths,
                                                      std::string_view family) {
  auto manifest = find_family_manifest(family_registry_dir(paths), family);
  // The lookup's error is passed on unchanged.
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Only the models list of the found manifest is returned; the rest of the manifest is dropped.
  return std::move(manifest->models);
}

CommandReply handle_tts_list_families(AppState& state, const CommandArgs&) {
  return record_result_to_reply(tts_list_families(state.paths));
}

CommandReply handle_tts_list_models(AppState& state, const CommandArgs& args) {
  return record_result_to_reply(tts_list_models(state.paths, args.text("family")));
}

}  // namespace vantrel
