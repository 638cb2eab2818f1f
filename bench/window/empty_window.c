/* The anchor for the window's start-up figures: an empty WebKitGTK window of the application's
 * size (1360x860, centred, no title bar) with default settings, loading a one-line page that
 * paints one flat colour (#3366cc) and posts one message through a script message handler. The
 * message is written to standard output as the line "message" as soon as it arrives.
 * Usage: empty_window */
#include <stdio.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<body style='margin:0;background:#3366cc'>"
    "<script>window.webkit.messageHandlers.anchor.postMessage('ready')</script>";

static void on_message(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                       gpointer data) {
  (void)content;
  (void)result;
  (void)data;
  fputs("message\n", stdout);
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::anchor", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "anchor");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
