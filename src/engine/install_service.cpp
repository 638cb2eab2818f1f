/*
 * Wires the engine commands to the bootstrap and kernel modules. Each command that downloads loads
 * the app config at call time and normalises its mirror setting before passing it on. The kernel
 * list adds device-probe results to the Windows catalogue of the engine folder.
 */
#include "engine/install_service.hpp"

#include <algorithm>
#include <mutex>

#include "core/config_store.hpp"
#include "engine/devices.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

// Called once per command rather than cached, so a changed mirror setting is picked up by the next
// bootstrap or install.
std::optional<std::string> mirror_setting(const ConfigPath& config_path) {
  return normalize_github_mirror(load_app_config(config_path.path).githubMirror);
}

}  // namespace

Result<BootstrapReport> engine_bootstrap(Engine& engine, const ConfigPath& config_path,
                                         Environment& env, EventEmitter& events) {
  const std::optional<std::string> mirror = mirror_setting(config_path);
  return bootstrap_engine(env, events, engine.paths(), mirror);
}

std::vector<KernelSpec> engine_kernels(Engine& engine, Environment& env) {
  const std::filesystem::path& engine_dir = engine.paths().engine;
  std::vector<KernelSpec> kernels = kernel_catalogue(engine_dir, ReleasePlatform::Windows);
  // Blocks until the probe returns. When it fails, every `availableOnDevice` stays unset, so the
  // JSON record omits it.
  auto probed = probe_devices_blocking(env, engine_dir / "audiocpp_cli.exe", engine_dir);
  if (!probed) return kernels;
  for (KernelSpec& kernel : kernels) {
    const auto backend = std::find_if(probed->begin(), probed->end(),
                                      [&](const auto& b) { return b.kind == kernel.kind; });
    // A kernel whose kind no probed backend reports keeps `availableOnDevice` unset. A matched one
    // is true only when the backend is available and lists at least one device.
    if (backend != probed->end())
      kernel.availableOnDevice = backend->available && !backend->devices.empty();
  }
  return kernels;
}

Result<KernelInstallReport> engine_kernel_install(Engine& engine, const ConfigPath& config_path,
                                                  Environment& env, EventEmitter& events,
                                                  std::string_view kind) {
  // The kind is parsed before the config is read, so an unknown kind returns `BadRequest` without
  // touching the config.
  const auto parsed = kernel_kind_argument(kind);
  if (!parsed) return std::unexpected(parsed.error());
  const std::optional<std::string> mirror = mirror_setting(config_path);
  const AppPaths& paths = engine.paths();
  return install_kernel(env, events, {paths.engine, paths.cache, mirror}, *parsed);
}

}  // namespace vantrel
