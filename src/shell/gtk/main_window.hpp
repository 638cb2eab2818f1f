#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/main_queue.hpp"
#include "shell/host.hpp"

namespace vantrel::shell::gtk {

// The application's one window and its web view. Every GTK call happens on the main thread;
// the page sink, window and dialog entry points may be called from any thread.
class MainWindow final : public PageSink, public WindowControl, public DialogProvider {
 public:
  // Creates the window (without its web view), not shown yet. Closing it quits the main loop.
  // Page errors are also appended to `console_log` when given.
  MainWindow(const WindowConfig& config, MainQueue& main,
             std::optional<std::filesystem::path> console_log);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the web view, with its persistent storage below `webview_dir`, and loads
  // `page_uri`. Page messages go to `host`. The window, the view and the document take the
  // page's `dark` or light theme before the first paint, and the window shows once the page is
  // committed. Main thread; once.
  void open_page(const std::filesystem::path& webview_dir, AppSchemeSources& sources, Host& host,
                 const std::string& page_uri, bool dark);

  void post(std::string envelope) override;

  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  void start_dragging() override;
  void start_resize_dragging(ResizeEdge edge) override;

  void open(const DialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override;

 private:
  struct ButtonPress {
    guint button;
    gint x_root;
    gint y_root;
    guint32 time;
  };
  struct PointerAt {
    gint x_root;
    gint y_root;
  };

  void show_window();

  // The steps of open_page that need the window, in the order it takes them.
  // The user content: page messages to the host, the theme on the document when it is not
  // `dark`, and the console forwarder for a console log.
  WebKitUserContentManager* new_page_content(bool dark);
  // The web view, with the page's background; takes `content` and `settings`.
  void create_view(WebKitWebContext* context, WebKitUserContentManager* content,
                   WebKitSettings* settings, const char* background);
  // The last button press and the pointer while it is held, for moving or resizing the window
  // from the page.
  void track_pointer();
  // Shows the window once the page is committed, and reports a page that fails.
  void watch_page_load();
  // Puts the view in the window and loads the page; the window shows after a while at the latest.
  void load_page(const std::string& page_uri);

  void deliver(std::string envelope);
  void on_page_message(std::string text);
  void show_open_dialog(const DialogOptions& options,
                        std::function<void(std::optional<std::string>)> done);
  // Page failures: to standard error, and to the console log when one is set.
  void report_page_error(std::string_view text);
  void append_console_log(std::string_view text);

  MainQueue& main_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Host* host_ = nullptr;
  bool shown_ = false;
  std::optional<ButtonPress> last_press_;
  // Where the pointer is while the last press is held and has not moved the window yet.
  std::optional<PointerAt> held_at_;
  // Envelopes wait here until the page has said hello (its receiver exists from then on).
  bool page_ready_ = false;
  std::vector<std::string> held_;
  // Where page errors are also written, for tests.
  std::optional<std::filesystem::path> console_log_;
};

}  // namespace vantrel::shell::gtk
