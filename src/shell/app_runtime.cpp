/*
 * Builds and tears down the application behind a page: the constructor fills the local-file scope,
 * start runs set-up and then makes the worker pool, serve builds the router and host over that
 * state and pool and attaches the relay to the host, and stop ends the engine server and the
 * running imports. serve and the state and pool accessors need a successful start first, since
 * they dereference what start makes.
 */
#include "shell/app_runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "commands/app_setup.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/worker_pool.hpp"
#include "engine/engine_startup.hpp"
#include "engine/server_process.hpp"
#include "models/models_folder.hpp"

namespace vantrel::shell {

AppRuntime::AppRuntime(OutsideAddresses addresses,
                       const std::vector<std::filesystem::path>& fixed_scope)
    : system_(std::move(addresses)) {
  for (const auto& dir : fixed_scope) scope_.allow_directory(dir);
}

AppRuntime::~AppRuntime() {
  // Detached before the pool is reset, so events raised by the jobs the pool still finishes no
  // longer go to the host.
  if (host_) events_.detach();
  pool_.reset();
  wait_for_startup_install();
}

Result<void> AppRuntime::start(const std::filesystem::path& root) {
  auto state = setup_app(
      root, system_.environment(), events_,
      [this](const std::filesystem::path& dir) -> Result<void> {
        scope_.allow_directory(dir);
        return {};
      },
      run_engine_startup_steps);
  if (!state) return std::unexpected(std::move(state.error()));
  state_ = std::move(*state);
  pool_ = std::make_unique<WorkerPool>();
  return {};
}

Host& AppRuntime::serve(PageSink& sink, WindowControl& window, DialogProvider& dialogs) {
  router_ = std::make_unique<CommandRouter>(*state_, *pool_, command_table());
  host_ = std::make_unique<Host>(*router_, sink, window, dialogs);
  events_.attach(*host_);
  return *host_;
}

void AppRuntime::stop() {
  if (!state_) return;
  stop_server_at_exit(*state_);
  abandon_running_imports();
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vantrel::shell
