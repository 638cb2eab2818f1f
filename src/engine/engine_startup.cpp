/*
 * Runs at set-up: reads the installed engine's version record under the engine lock, writes a line
 * to standard error for each kernel the catalogue lists as not installed, and, when the engine
 * folder is incomplete, starts a detached thread that runs bootstrap_engine. A counter under a
 * mutex tracks those threads, and wait_for_startup_install blocks on the condition variable until
 * it reaches zero.
 */
#include "engine/engine_startup.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "engine/bootstrap.hpp"
#include "engine/completeness.hpp"
#include "engine/engine_lock_internal.hpp"
#include "engine/github_mirror.hpp"
#include "engine/kernels.hpp"
#include "engine/upstream_info.hpp"

namespace vantrel {
namespace {

std::mutex g_startup_mutex;
std::condition_variable g_startup_ended;
// Raised before the thread is created, so a wait that begins right after run_engine_startup_steps
// returns cannot see zero while an install is pending.
int g_startup_installs = 0;

}  // namespace

void run_engine_startup_steps(Engine& engine, Environment& env, EventEmitter& events,
                              const AppConfig& config) {
  const AppPaths& paths = engine.paths();
  // Read under the engine lock, so that a record an engine start keeps meanwhile is not
  // replaced by an older read.
  const Result<UpstreamInfo> read = read_upstream_info(*EngineLock::lock(engine));
  if (!read)
    write_stderr_line(fmt::format("[startup] 引擎版本信息不可用：{}", read.error().message()));

  for (const KernelSpec& kernel : kernel_catalogue(paths.engine, ReleasePlatform::Windows))
    if (!kernel.installed)
      write_stderr_line(fmt::format("[startup] 引擎内核 {} 未就绪，缺失：{}", kernel.displayName,
                                    fmt::join(kernel_missing_items(kernel), "、")));

  if (check_engine_completeness(paths.engine).complete) return;
  {
    std::lock_guard lock(g_startup_mutex);
    ++g_startup_installs;
  }
  // env and events are captured by reference and must outlive the thread; paths and the mirror are
  // copied in.
  std::thread([&env, &events, paths, mirror = normalize_github_mirror(config.githubMirror)] {
    (void)bootstrap_engine(env, events, paths, mirror);
    // The count drops and waiters are woken after bootstrap_engine returns, whatever its result.
    std::lock_guard lock(g_startup_mutex);
    --g_startup_installs;
    g_startup_ended.notify_all();
  }).detach();
}

void wait_for_startup_install() {
  std::unique_lock lock(g_startup_mutex);
  // The predicate covers spurious wake-ups and returns at once when no install was started.
  g_startup_ended.wait(lock, [] { return g_startup_installs == 0; });
}

}  // namespace vantrel
