#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/event_relay.hpp"
#include "core/system_environment.hpp"
#include "shell/asset_scope.hpp"
#include "shell/host.hpp"

namespace vantrel {
struct AppState;
class WorkerPool;
class CommandRouter;
}  // namespace vantrel

namespace vantrel::shell {

// The running application behind a page, the same for the window program and the test bridge:
// the environment, the event relay, the local-file scope, the state that set-up makes, the worker
// pool, the command router and the host. The entry point supplies what differs: the root folder,
// the page's transport, how a failure is shown, signals and the end of the process.
class AppRuntime {
 public:
  // `fixed_scope`: the folders the page may always load files from.
  AppRuntime(OutsideAddresses addresses, const std::vector<std::filesystem::path>& fixed_scope);
  // Detaches the relay, finishes the queued jobs and waits for a start-up install still using
  // the environment and the relay. Only an entry point that returns needs it.
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  // Set-up on `root`, with the engine's start-up steps, adding its folders to scope(); then the
  // worker pool. Fails with set-up's error.
  Result<void> start(const std::filesystem::path& root);

  // Once started: the command router over the command table and the host on the page's
  // transport. The events waiting in the relay go to the host, and every later one.
  Host& serve(PageSink& sink, WindowControl& window, DialogProvider& dialogs);

  // At the exit: stops the engine server this run started, unless a task holds the engine lock
  // (never waits for it), and removes the staging folders of the imports still running. Nothing
  // before a successful start.
  void stop();

  AssetScope& scope() { return scope_; }
  EventRelay& events() { return events_; }
  // Once started.
  AppState& state() { return *state_; }
  WorkerPool& pool() { return *pool_; }

 private:
  SystemEnvironment system_;
  EventRelay events_;
  AssetScope scope_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<CommandRouter> router_;
  std::unique_ptr<Host> host_;
};

// Ends the process with `code` once the standard streams are flushed. Worker threads may still
// be running, so no static destructor runs.
[[noreturn]] void end_process(int code);

}  // namespace vantrel::shell
