/*
 * Builds the main GTK window and its WebKit view and carries messages both ways between the page
 * and the host. open_page must follow construction: it paints a theme background, makes the web
 * context with the app scheme, adds start scripts and the message handler, confines navigation and
 * permissions, records pointer presses and loads the page. Envelopes from the host go through the
 * main queue and wait until the page's greeting marks it ready, then are delivered in order.
 * Window commands and the open dialog are posted to the main queue, so any thread may call them;
 * the window shows when the first document commits or after a timeout.
 */
#include "shell/gtk/main_window.hpp"

#include <fstream>
#include <memory>
#include <utility>

#include "core/json_tree.hpp"
#include "core/log.hpp"

namespace vantrel::shell::gtk {

namespace {

// Envelopes kept for a page that has not said hello yet.
constexpr std::size_t kMaxHeld = 4096;

// The page's own background in each theme, shown until the page paints.
constexpr char kDarkBackground[] = "#101014";
constexpr char kLightBackground[] = "#f5f7fa";

// Puts a saved light theme on the document before its first paint; the document's own is dark.
constexpr char kLightDocument[] =
    "if (document.documentElement) document.documentElement.classList.replace('dark', 'light');";

// The window shows once the page has committed its first document, or after this long.
constexpr guint kShowAtLatestMs = 3000;

// The page's receiving function gets each host -> page envelope as a parsed object.
constexpr char kReceiveBody[] =
    "if (typeof window.__vantrelReceive === 'function') "
    "window.__vantrelReceive(JSON.parse(envelope));";

// Test builds of the page environment: forwards uncaught errors, rejected promises, failed
// resource loads, policy violations and console.error to the host.
constexpr char kConsoleForwarder[] = R"js((() => {
  const post = (message) => {
    try {
      window.webkit.messageHandlers.vantrel.postMessage(
        JSON.stringify({ t: "console", level: "error", message: String(message) }));
    } catch (_) {}
  };
  const text = (v) => {
    if (v instanceof Error) return v.stack ? `${v.name}: ${v.message}\n${v.stack}` : `${v.name}: ${v.message}`;
    if (typeof v === "string") return v;
    try { return JSON.stringify(v); } catch (_) { return String(v); }
  };
  window.addEventListener("error", (e) => {
    if (e instanceof ErrorEvent) {
      post(e.error != null ? text(e.error) : `${e.message} (${e.filename}:${e.lineno}:${e.colno})`);
    } else {
      const t = e.target;
      post(`failed to load ${(t && (t.src || t.href)) || "a resource"}`);
    }
  }, true);
  window.addEventListener("unhandledrejection", (e) => post(`unhandled rejection: ${text(e.reason)}`));
  document.addEventListener("securitypolicyviolation",
    (e) => post(`content security policy (${e.violatedDirective}) blocked ${e.blockedURI}`));
  const original = console.error;
  console.error = function (...args) {
    post(args.map(text).join(" "));
    return original.apply(this, args);
  };
})();)js";

// "*.wav" matching any letter case.
std::string extension_pattern(std::string_view ext) {
  // A bare "*" is kept as it is, so a filter can match every file.
  if (ext == "*") return "*";
  std::string pattern = "*.";
  for (char c : ext) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // Characters without case, such as digits, are copied as they are: "mp3" gives "*.[mM][pP]3".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Replaces each ill-formed UTF-8 sequence of `s` with U+FFFD; a valid text is left as it is.
void make_valid_utf8(std::string& s) {
  if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return;
  gchar* fixed = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  // g_utf8_make_valid returns a new NUL-terminated string, copied into `s` here and then freed.
  s = fixed;
  g_free(fixed);
}

// A GVariant string that takes over `text` instead of copying it.
GVariant* string_variant(std::string text) {
  make_valid_utf8(text);
  auto* owned = new std::string(std::move(text));
  // The size counts the terminating NUL, which a GVariant string holds in its serialised form; the
  // heap string lives until GLib calls the free function.
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
      +[](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

// The window's background until the page paints.
void paint_background(GtkWindow* window, const char* background) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  // The style context keeps its own reference to the provider, so dropping the local one below
  // leaves the rule in place.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// A fixed script that runs in the page's document before any of its own.
void add_start_script(WebKitUserContentManager* content, const char* source) {
  // Injected into the top frame only, at document start, with no allow or block lists.
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The web context, with its storage below `webview_dir` and the app's scheme. Kept for the whole
// run.
WebKitWebContext* new_web_context(const std::filesystem::path& webview_dir,
                                  AppSchemeSources& sources) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (webview_dir / "data").c_str(), "base-cache-directory",
      (webview_dir / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps the data manager, so the local reference is released.
  g_object_unref(data);
  // One page that is never left: no memory cache of its resources, no page cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme is registered before any view uses the context, so the page's first load can
  // resolve it.
  register_app_scheme(context, sources);
  return context;
}

// Developer tools in debug builds only, the microphone, and no windows opened by scripts.
WebKitSettings* new_settings() {
  WebKitSettings* settings = webkit_settings_new();
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_enable_media_stream(settings, TRUE);  // the voice recorder
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

// Only the app's own pages; no new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // App URIs go on with WebKit's default handling (FALSE); any other URI, or none, is ignored
    // and the decision counts as handled (TRUE).
    if (uri != nullptr && is_app_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as those on responses, keep WebKit's default.
  return FALSE;
}

// The microphone, audio only and only for the app's page; nothing else.
gboolean decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    // The view's current URI is checked as well, so the microphone is allowed only while an app
    // page is shown.
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media) && uri != nullptr &&
            is_app_uri(uri);
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  // Every permission request is decided here, so WebKit never falls back to its default handling.
  return TRUE;
}

// Keeps the view on the app's own pages, without new windows, and with the microphone only.
void confine_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // Returning null from "create" refuses any new view, alongside the ignored new-window decision.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(decide_permission), nullptr);
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, MainQueue& main,
                       std::optional<std::filesystem::path> console_log)
    : main_(main), console_log_(std::move(console_log)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  const std::string label(config.label), title(config.title);
  gtk_widget_set_name(GTK_WIDGET(window_), label.c_str());
  gtk_window_set_role(window_, label.c_str());
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // Only the minimum size is set; the hint mask tells GTK to read no other field of `geometry`.
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_resizable(window_, config.resizable);
  // Destroying the main window ends the GTK main loop.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                   nullptr);
}

void MainWindow::show_window() {
  // The load commit and the timeout can both call this; only the first call shows the window.
  if (shown_) return;
  shown_ = true;
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::open_page(const std::filesystem::path& webview_dir, AppSchemeSources& sources,
                           Host& host, const std::string& page_uri, bool dark) {
  host_ = &host;
  // The view and the window get the page's theme colour before the page loads, so the window never
  // shows a different colour before the first paint.
  const char* background = dark ? kDarkBackground : kLightBackground;
  paint_background(window_, background);
  WebKitWebContext* context = new_web_context(webview_dir, sources);
  WebKitUserContentManager* content = new_page_content(dark);
  WebKitSettings* settings = new_settings();
  // The view exists before confine_view, track_pointer and watch_page_load connect to it, and the
  // page loads last so that no early event misses a handler.
  create_view(context, content, settings, background);
  confine_view(view_);
  track_pointer();
  watch_page_load();
  load_page(page_uri);
}

WebKitUserContentManager* MainWindow::new_page_content(bool dark) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The document starts dark, so only a saved light theme needs a start script.
  if (!dark) add_start_script(content, kLightDocument);
  // Messages the page posts under the handler name arrive here; only string values are passed on,
  // anything else is dropped with a line on standard error.
  g_signal_connect(
      content, "script-message-received::vantrel",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) {
          write_stderr_line("[ipc] 页面消息不是文本，已忽略");
          return;
        }
        gchar* text = jsc_value_to_string(value);
        std::string message = text;
        g_free(text);
        static_cast<MainWindow*>(self)->on_page_message(std::move(message));
      }),
      this);
  webkit_user_content_manager_register_script_message_handler(content, "vantrel");
  if (console_log_) add_start_script(content, kConsoleForwarder);
  return content;
}

void MainWindow::create_view(WebKitWebContext* context, WebKitUserContentManager* content,
                             WebKitSettings* settings, const char* background) {
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  // The view holds the content manager and settings, so the local references are released; the
  // context is not released, as it is kept for the whole run.
  g_object_unref(content);
  g_object_unref(settings);
  GdkRGBA rgba;
  gdk_rgba_parse(&rgba, background);
  webkit_web_view_set_background_color(view_, &rgba);
}

void MainWindow::track_pointer() {
  // Presses are recorded so that start_dragging and start_resize_dragging, which come later by
  // message, can start a move or resize with the press's button, position and time.
  auto* on_press = +[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
    // Double and triple clicks arrive as their own event types and leave the recorded press as it
    // was.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    auto& self = *static_cast<MainWindow*>(data);
    const auto x = static_cast<gint>(event->x_root);
    const auto y = static_cast<gint>(event->y_root);
    self.last_press_ = ButtonPress{event->button, x, y, event->time};
    self.held_at_ = PointerAt{x, y};
    // Returning FALSE lets the view handle the event too.
    return FALSE;
  };
  auto* on_release = +[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
    auto& self = *static_cast<MainWindow*>(data);
    // Releasing the pressed button ends the hold, so a later drag request no longer moves the
    // window.
    if (self.last_press_ && event->button == self.last_press_->button) self.held_at_.reset();
    return FALSE;
  };
  auto* on_motion = +[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
    auto& self = *static_cast<MainWindow*>(data);
    // Motion is followed only while a button is held; this is the point checked against the drag
    // threshold.
    if (self.held_at_)
      self.held_at_ = PointerAt{static_cast<gint>(event->x_root), static_cast<gint>(event->y_root)};
    return FALSE;
  };
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
}

void MainWindow::watch_page_load() {
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     auto& window = *static_cast<MainWindow*>(self);
                     // A new document has no receiver until it says hello.
                     if (event == WEBKIT_LOAD_STARTED) window.page_ready_ = false;
                     // The first commit shows the window; later loads call show_window, which then
                     // does nothing.
                     if (event == WEBKIT_LOAD_COMMITTED) window.show_window();
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
                     WebKitURIResponse* response =
                         resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
                     // Without a response the status is unknown, so nothing is reported.
                     if (response == nullptr) return;
                     const guint status = webkit_uri_response_get_status_code(response);
                     // A finished load with status 400 or above, such as a 404 from the app
                     // scheme, counts as a page error.
                     if (status >= 400)
                       window.report_page_error("页面加载失败：HTTP " + std::to_string(status) +
                                                " " + webkit_uri_response_get_uri(response));
                   }),
                   this);
  g_signal_connect(
      view_, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                     gpointer self) -> gboolean {
        // Cancelled loads and loads stopped by a policy decision are not reported as errors.
        if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
            !g_error_matches(error, WEBKIT_POLICY_ERROR,
                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
          static_cast<MainWindow*>(self)->report_page_error(std::string("页面加载失败：") + uri +
                                                            "：" + error->message);
        // FALSE lets WebKit run its default handling after this one.
        return FALSE;
      }),
      this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<MainWindow*>(self)->report_page_error(
            "页面进程已终止（原因 " + std::to_string(static_cast<int>(reason)) + "）");
      }),
      this);
}

void MainWindow::load_page(const std::string& page_uri) {
  // The view joins the window only here, after all its signals are connected.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page_uri.c_str());
  // The timeout shows the window even if no document commits within kShowAtLatestMs; it runs once.
  g_timeout_add(
      kShowAtLatestMs,
      +[](gpointer self) -> gboolean {
        static_cast<MainWindow*>(self)->show_window();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::post(std::string envelope) {
  // Any thread may post; deliver then runs on the main thread, in posting order.
  main_.post([this, e = std::move(envelope)]() mutable { deliver(std::move(e)); });
}

void MainWindow::deliver(std::string envelope) {
  // Envelopes that arrive before open_page creates the view are dropped.
  if (view_ == nullptr) return;
  if (!page_ready_) {
    // At most kMaxHeld envelopes wait; later ones are dropped until the page is ready.
    if (held_.size() < kMaxHeld) held_.push_back(std::move(envelope));
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The envelope reaches the script as its `envelope` argument, which kReceiveBody parses.
  g_variant_dict_insert_value(&args, "envelope", string_variant(std::move(envelope)));
  // The script runs asynchronously; an exception in the page's receiver comes back here as a
  // reported page error.
  webkit_web_view_call_async_javascript_function(
      view_, kReceiveBody, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        // The returned value is not used; only failures matter.
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          static_cast<MainWindow*>(self)->report_page_error(std::string("页面处理消息失败：") +
                                                            error->message);
          g_error_free(error);
        }
      },
      this);
}

void MainWindow::on_page_message(std::string text) {
  // Console reports of the test script never reach the host.
  if (text.find("\"console\"") != std::string::npos) {
    if (auto msg = json::parse_value(text); msg && msg->is_object()) {
      auto t = msg->find("t");
      if (t != msg->end() && t->is_string() && t->get<std::string>() == "console") {
        auto m = msg->find("message");
        // The message text is logged when present; otherwise the whole object is written back as
        // JSON.
        append_console_log(m != msg->end() && m->is_string() ? m->get<std::string>()
                                                             : json::write_value(*msg));
        return;
      }
    }
  }
  // Messages that arrive before open_page sets the host are dropped.
  if (host_ == nullptr) return;
  const Host::Outcome outcome =
      host_->handle_message(text, [this](std::string reply) { post(std::move(reply)); });
  // Only the first greeting of each document releases the held envelopes, in the order they
  // arrived.
  if (outcome == Host::Outcome::Greeting && !page_ready_) {
    page_ready_ = true;
    // std::exchange empties held_ first, and page_ready_ is already true, so deliver sends each
    // envelope at once instead of holding it again.
    for (std::string& envelope : std::exchange(held_, {})) deliver(std::move(envelope));
  }
}

void MainWindow::report_page_error(std::string_view text) {
  write_stderr_line(std::string("[window] ") + std::string(text));
  append_console_log(text);
}

void MainWindow::append_console_log(std::string_view text) {
  if (!console_log_) return;
  // The file is opened for each line in append mode, so every line is written out when the stream
  // closes and no handle stays open.
  std::ofstream out(*console_log_, std::ios::app | std::ios::binary);
  out << text << '\n';
}

void MainWindow::minimize() {
  // Window commands are posted, so callers on any thread have them run on the main thread.
  main_.post([this] { gtk_window_iconify(window_); });
}

void MainWindow::toggle_maximize() {
  main_.post([this] {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  });
}

void MainWindow::close() {
  main_.post([this] { gtk_window_close(window_); });
}

void MainWindow::start_dragging() {
  // As GTK's own title bars: the move starts once the held pointer is past the desktop's drag
  // threshold from the press, so that a small motion keeps a double click; once a press.
  main_.post([this] {
    // Without a recorded press still held, or with the pointer still inside the threshold, the
    // request is dropped, not retried.
    if (!last_press_ || !held_at_ ||
        !gtk_drag_check_threshold(GTK_WIDGET(view_), last_press_->x_root, last_press_->y_root,
                                  held_at_->x_root, held_at_->y_root))
      return;
    // Clearing the hold means one press starts at most one move.
    held_at_.reset();
    gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button), last_press_->x_root,
                               last_press_->y_root, last_press_->time);
  });
}

void MainWindow::start_resize_dragging(ResizeEdge edge) {
  main_.post([this, edge] {
    // A maximised window is not resized, and without a recorded press there is no button or time
    // to start from.
    if (!last_press_ || gtk_window_is_maximized(window_)) return;
    // The default is the SouthEast edge; each ResizeEdge case below sets its own GDK edge.
    GdkWindowEdge gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    switch (edge) {
      case ResizeEdge::North:
        gdk_edge = GDK_WINDOW_EDGE_NORTH;
        break;
      case ResizeEdge::South:
        gdk_edge = GDK_WINDOW_EDGE_SOUTH;
        break;
      case ResizeEdge::East:
        gdk_edge = GDK_WINDOW_EDGE_EAST;
        break;
      case ResizeEdge::West:
        gdk_edge = GDK_WINDOW_EDGE_WEST;
        break;
      case ResizeEdge::NorthEast:
        gdk_edge = GDK_WINDOW_EDGE_NORTH_EAST;
        break;
      case ResizeEdge::NorthWest:
        gdk_edge = GDK_WINDOW_EDGE_NORTH_WEST;
        break;
      case ResizeEdge::SouthEast:
        gdk_edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        break;
      case ResizeEdge::SouthWest:
        gdk_edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        break;
    }
    gtk_window_begin_resize_drag(window_, gdk_edge, static_cast<gint>(last_press_->button),
                                 last_press_->x_root, last_press_->y_root, last_press_->time);
  });
}

void MainWindow::open(const DialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  // The options are copied into the job, so the caller's DialogOptions need not outlive the call.
  main_.post([this, options, done = std::move(done)]() mutable {
    show_open_dialog(options, std::move(done));
  });
}

void MainWindow::show_open_dialog(const DialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, window_, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // Filters apply to file selection only; choosing a folder takes none.
  if (!options.directory) {
    for (const DialogFilter& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const std::string& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  using Done = std::function<void(std::optional<std::string>)>;
  // The callback moves to the heap and goes in as signal data; the response handler takes it back
  // into a unique_ptr, so it is freed after its one call.
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Done> done(static_cast<Done*>(data));
                     std::optional<std::string> path;
                     // Any response but accept, or a chooser with no filename, gives nullopt.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     // The chooser made here is released on its response, before `done` runs.
                     g_object_unref(d);
                     (*done)(std::move(path));
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace vantrel::shell::gtk
