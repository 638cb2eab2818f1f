#pragma once

// The one-shot engine installer: the engine archive of the pinned release (and the CUDA runtime
// companion when an NVIDIA GPU is present) downloaded, unpacked and copied into the engine
// folder, with "engine://bootstrap" events. One run at a time in the process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_paths.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"

namespace vantrel {

struct BootstrapReport {
  bool complete = true;
  std::uint64_t bytes = 0;
  std::vector<std::string> assets;
  std::vector<std::string> generated;
};

inline constexpr std::string_view kBootstrapEvent = "engine://bootstrap";
inline constexpr std::string_view kGpuProbeProgram = "nvidia-smi";

// Whether a bootstrap run is active now.
bool bootstrap_running();

// Installs the engine into `paths.engine` unless it is already complete. Every failure after the
// run has begun is also sent as a "failed" event.
Result<BootstrapReport> bootstrap_engine(Environment& env, EventEmitter& events,
                                         const AppPaths& paths,
                                         const std::optional<std::string>& mirror);

// Whether `nvidia-smi -L` lists a GPU.
bool nvidia_gpu_present(Environment& env);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<BootstrapReport> {
  using C = BootstrapReport;
  static constexpr std::string_view name = "BootstrapReport";
  static constexpr auto fields = std::tuple{
      required("complete", &C::complete),
      required("bytes", &C::bytes),
      required("assets", &C::assets),
      required("generated", &C::generated),
  };
};

}  // namespace vantrel::json
