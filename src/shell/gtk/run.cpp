#include "shell/gtk/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <clocale>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "commands/app_state.hpp"
#include "core/app_setup.hpp"
#include "core/config_store.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "shell/app_runtime.hpp"
#include "shell/asset_server.hpp"
#include "shell/context.hpp"
#include "shell/gtk/app_icon.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/painting.hpp"
#include "shell/host.hpp"

namespace vantrel {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view message) {
  write_stderr_line(message);
  shell::end_process(1);
}

// A fatal error once GTK runs: on standard error and in a message dialog, then the end.
[[noreturn]] void fatal_in_dialog(std::string_view product_name, const std::string& message) {
  write_stderr_line(message);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  const std::string title = std::string(product_name) + " 启动失败";
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_role(GTK_WINDOW(dialog), "setup-failed");
  gtk_dialog_run(GTK_DIALOG(dialog));
  shell::end_process(1);
}

struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

void* build_context(void* arg) {
  auto& job = *static_cast<ContextJob*>(arg);
  try {
    job.context = shell::generate_context();
  } catch (const std::exception& e) {
    job.error = e.what();
  } catch (...) {
    job.error = "unknown error";
  }
  return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
shell::AppContext context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) fatal("unable to create thread with 8MiB stack");
  const bool created = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attr, &build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("failed to build the application context: " + job.error);
  return std::move(*job.context);
}

// Everything the running application holds; lives until the process ends.
struct Application {
  Application(shell::AppContext ctx, RunOptions opts)
      : context(std::move(ctx)),
        options(std::move(opts)),
        runtime(options.addresses, context.fixed_scope) {}

  shell::AppContext context;
  RunOptions options;
  shell::AppRuntime runtime;
  shell::gtk::MainQueue main;
  std::unique_ptr<shell::gtk::MainWindow> window;
  std::unique_ptr<shell::PreparedFiles> prepared;
  std::unique_ptr<shell::gtk::AppSchemeSources> sources;
};

// Set-up, then the command bus and the page. Runs once, on the main thread.
void start(Application& app) {
  if (auto started = app.runtime.start(find_root(platform::executable_path())); !started)
    fatal_in_dialog(app.context.product_name, started.error().message());

  // The page's own files are decoded while the web view starts.
  app.prepared = std::make_unique<shell::PreparedFiles>(
      app.context.assets, "/" + std::string(app.context.window.entry), app.runtime.pool());
  shell::Host& host = app.runtime.serve(*app.window, *app.window, *app.window);
  app.sources = std::make_unique<shell::gtk::AppSchemeSources>(shell::gtk::AppSchemeSources{
      app.context.assets, app.runtime.scope(), app.runtime.pool(), app.main, *app.prepared});
  const AppState& state = app.runtime.state();
  app.window->open_page(state.paths.cache / "webview", *app.sources, host,
                        std::string(shell::gtk::kAppOrigin) + std::string(app.context.window.entry),
                        load_app_config(state.config_path.path).theme == "dark");
}

}  // namespace

void run(RunOptions options) {
  auto* app = new Application(context_on_large_stack(), std::move(options));

  shell::gtk::choose_painting();

  if (!gtk_init_check(nullptr, nullptr))
    fatal(std::string(app->context.product_name) + "：WebKitGTK 应用初始化失败");
  // GTK takes the user's locale; numbers are read and written in the C locale regardless.
  std::setlocale(LC_NUMERIC, "C");
  shell::gtk::set_default_icon(app->context.assets, app->context.icons);

  app->window = std::make_unique<shell::gtk::MainWindow>(app->context.window, app->main,
                                                         app->options.console_log);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        start(*static_cast<Application*>(data));
        return G_SOURCE_REMOVE;
      },
      app, nullptr);

  // A logout or a kill ends the loop, so the exit below still stops the engine.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);

  gtk_main();
  app->runtime.stop();
  shell::end_process(0);
}

}  // namespace vantrel
