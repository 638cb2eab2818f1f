#pragma once

// The work of the installing engine commands: the engine bootstrap, the kernel list with the
// probed devices, and one kernel's install.

#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "engine/bootstrap.hpp"
#include "engine/kernels.hpp"

namespace vantrel {

// Reads the mirror setting, copies the folders under the engine lock, then bootstraps.
Result<BootstrapReport> engine_bootstrap(AppState& state);

// The kernel catalogue of the engine folder with `availableOnDevice` from the device probe (left
// out when the probe fails).
std::vector<KernelSpec> engine_kernels(AppState& state);

Result<KernelInstallReport> engine_kernel_install(AppState& state, std::string_view kind);

}  // namespace vantrel
