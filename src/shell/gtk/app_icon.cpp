/*
 * Decodes PNG files of the embedded front end into GdkPixbuf images through a PNG pixbuf loader
 * and installs those that decode as the default icon list for windows made afterwards. A file that
 * is absent or fails to decode is reported on standard error with its path and reason, and the
 * others still make up the list; with none decoded, the default icon is left as it was.
 */
#include "shell/gtk/app_icon.hpp"

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "core/log.hpp"

namespace vantrel::shell::gtk {

namespace {

// Returns a reference the caller owns, or null with `error` set: "missing" when the entry or its
// contents are absent, the GError text when the loader fails, else "not an image".
GdkPixbuf* load_png(EmbeddedTable assets, std::string_view path, std::string& error) {
  const EmbeddedEntry* entry = find_embedded_entry(assets, path);
  auto bytes = entry != nullptr ? embedded_contents(*entry) : std::nullopt;
  if (!bytes) {
    error = "missing";
    return nullptr;
  }
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (loader == nullptr) {
    error = err->message;
    g_error_free(err);
    return nullptr;
  }
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), &err);
  // Closed either way; a failed write has already set the error.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &err : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf and is unreffed below, so the result takes a reference of its own.
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  if (err != nullptr) {
    error = err->message;
    g_error_free(err);
  } else if (pixbuf == nullptr) {
    error = "not an image";
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void set_default_icon(EmbeddedTable assets, std::span<const std::string_view> paths) {
  GList* icons = nullptr;
  for (std::string_view path : paths) {
    std::string error;
    if (GdkPixbuf* pixbuf = load_png(assets, path, error))
      icons = g_list_append(icons, pixbuf);
    else
      write_stderr_line("[window] 图标不可用 " + std::string(path) + "：" + error);
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  // The list's own references are dropped whether or not any icon was set.
  g_list_free_full(icons, g_object_unref);
}

}  // namespace vantrel::shell::gtk
