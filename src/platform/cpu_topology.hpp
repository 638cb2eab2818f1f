#pragma once

#include <cstdint>
#include <filesystem>

namespace vantrel::platform {

// The number of physical processor cores: distinct (physical_package_id, core_id) pairs under
// <cpu_root>/cpu<N>/topology. 0 when none can be read.
std::uint32_t physical_core_count(
    const std::filesystem::path& cpu_root = "/sys/devices/system/cpu");

// The number of logical processors online; 0 when the system does not say.
std::uint32_t logical_processor_count();

}  // namespace vantrel::platform
