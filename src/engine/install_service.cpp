#include "engine/install_service.hpp"

#include <algorithm>
#include <mutex>

#include "core/config_store.hpp"
#include "engine/devices.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

AppPaths engine_paths(AppState& state) {
  std::lock_guard lock(state.engine_mutex);
  return state.engine.paths;
}

std::optional<std::string> mirror_setting(AppState& state) {
  return normalize_github_mirror(load_app_config(state.config_path.path).githubMirror);
}

}  // namespace

Result<BootstrapReport> engine_bootstrap(AppState& state) {
  const std::optional<std::string> mirror = mirror_setting(state);
  const AppPaths paths = engine_paths(state);
  return bootstrap_engine(state.env, state.events, paths, mirror);
}

std::vector<KernelSpec> engine_kernels(AppState& state) {
  const std::filesystem::path engine_dir = engine_paths(state).engine;
  std::vector<KernelSpec> kernels = kernel_catalogue(engine_dir, ReleasePlatform::Windows);
  auto probed = probe_devices_blocking(state.env, engine_dir / "audiocpp_cli.exe", engine_dir);
  if (!probed) return kernels;
  for (KernelSpec& kernel : kernels) {
    const auto backend = std::find_if(probed->begin(), probed->end(),
                                      [&](const auto& b) { return b.kind == kernel.kind; });
    if (backend != probed->end())
      kernel.availableOnDevice = backend->available && !backend->devices.empty();
  }
  return kernels;
}

Result<KernelInstallReport> engine_kernel_install(AppState& state, std::string_view kind) {
  const auto parsed = kernel_kind_argument(kind);
  if (!parsed) return std::unexpected(parsed.error());
  const std::optional<std::string> mirror = mirror_setting(state);
  const AppPaths paths = engine_paths(state);
  return install_kernel(state.env, state.events, {paths.engine, paths.cache, mirror}, *parsed);
}

}  // namespace vantrel
