#pragma once

// The work of the installing engine commands: the engine bootstrap, the kernel list with the
// probed devices, and one kernel's install.

#include <string_view>
#include <vector>

#include "engine/bootstrap.hpp"
#include "engine/engine_state.hpp"
#include "engine/kernels.hpp"

namespace vantrel {

// Reads the mirror setting, then bootstraps the engine folder.
Result<BootstrapReport> engine_bootstrap(Engine& engine, const ConfigPath& config_path,
                                         Environment& env, EventEmitter& events);

// The kernel catalogue of the engine folder with `availableOnDevice` from the device probe (left
// out when the probe fails).
std::vector<KernelSpec> engine_kernels(Engine& engine, Environment& env);

Result<KernelInstallReport> engine_kernel_install(Engine& engine, const ConfigPath& config_path,
                                                  Environment& env, EventEmitter& events,
                                                  std::string_view kind);

}  // namespace vantrel
