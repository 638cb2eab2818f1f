#include "engine/engine_startup.hpp"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "engine/bootstrap.hpp"
#include "engine/completeness.hpp"
#include "engine/github_mirror.hpp"
#include "engine/kernels.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {

void run_engine_startup_steps(AppState& state, const AppConfig& config) {
  AppPaths paths;
  {
    std::lock_guard lock(state.engine_mutex);
    if (auto read = read_upstream_info(state.engine); !read)
      write_stderr_line(fmt::format("[startup] 引擎版本信息不可用：{}", read.error().message()));
    paths = state.engine.paths;
  }

  for (const KernelSpec& kernel : kernel_catalogue(paths.engine, ReleasePlatform::Windows))
    if (!kernel.installed)
      write_stderr_line(fmt::format("[startup] 引擎内核 {} 未就绪，缺失：{}", kernel.displayName,
                                    fmt::join(kernel_missing_items(kernel), "、")));

  if (check_engine_completeness(paths.engine).complete) return;
  std::thread([&env = state.env, &events = state.events, paths,
               mirror = normalize_github_mirror(config.githubMirror)] {
    (void)bootstrap_engine(env, events, paths, mirror);
  }).detach();
}

}  // namespace vantrel
