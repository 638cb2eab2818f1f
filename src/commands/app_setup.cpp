/*
 * Builds the application state in order. It opens and locks the root, builds the state from the
 * root's paths, loads settings and removes abandoned imports. The optional engine start-up then
 * runs with those settings, and the app's folders are allowed as local assets last.
 */
#include "commands/app_setup.hpp"

#include "engine/server_process.hpp"
#include "models/models_folder.hpp"

namespace vantrel {

Result<std::unique_ptr<AppState>> setup_app(const std::filesystem::path& root, Environment& env,
                                            EventEmitter& events,
                                            const AllowAssetDir& allow_asset_dir,
                                            const EngineStartup& engine_startup) {
  auto opened = open_app_root(root);
  if (!opened) return std::unexpected(opened.error());

  auto state = std::make_unique<AppState>(opened->paths, env, events);
  // Moving the lock into the state keeps the root held for as long as the returned state lives.
  state->root_lock = std::move(opened->lock);
  const AppConfig config = load_settings(state->config_path, state->models_dir);
  remove_abandoned_imports(state->models_dir.models_dir());

  if (engine_startup) engine_startup(state->engine, env, events, config);

  allow_app_dirs(state->paths, allow_asset_dir);
  return state;
}

void stop_server_at_exit(AppState& state) {
  stop_server_at_exit(state.engine);
}

}  // namespace vantrel
