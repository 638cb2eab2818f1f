/*
 * Serves the app scheme to WebKit: each request becomes an AssetResponse, which `finish` turns
 * into a WebKit response with its status, headers and a body stream. Paths under the asset route
 * are answered by serve_local_file on the worker pool, the result posted back through the main
 * queue while an extra reference keeps the request alive. Other paths are percent-decoded and
 * answered on the main thread, from the prepared files first, else from the embedded table. A HEAD
 * request gets the full headers and an empty body.
 */
#include "shell/gtk/app_scheme.hpp"

#include <optional>
#include <string>
#include <utility>

#include "shell/asset_server.hpp"
#include "shell/gtk/file_span_stream.hpp"

namespace vantrel::shell::gtk {

namespace {

// The response body as a stream: a file is read piece by piece as WebKit asks for it.
GInputStream* body_stream(AssetResponse& r, bool head, gint64& length) {
  // A HEAD answer gets an empty stream of length 0; its status and headers are still set by the
  // caller.
  if (head) {
    length = 0;
    return g_memory_input_stream_new();
  }
  if (r.file) {
    length = static_cast<gint64>(r.file->length);
    return file_span_stream_new(std::move(*r.file));
  }
  length = static_cast<gint64>(r.body.size());
  // The string moves to the heap so its bytes stay put while the GBytes points at them; the free
  // function deletes it when the last reference goes.
  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish(WebKitURISchemeRequest* request, AssetResponse r, bool head) {
  gint64 length = 0;
  GInputStream* stream = body_stream(r, head, length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);

  // The bare MIME type for the response; the full type (with its charset) as the header.
  const std::string& type = r.content_type;
  // Example: "text/html; charset=utf-8" gives "text/html"; a type without ';' stays whole, since
  // find returns npos.
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (type.starts_with("text/html"))
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& sources = *static_cast<AppSchemeSources*>(data);
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  std::string method = m != nullptr ? m : "GET";
  const bool head = method == "HEAD";
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // Every branch of this handler finishes the request; a URI outside the app origin gets a 404.
  if (!is_app_uri(uri)) return finish(request, status_response(404), head);

  // The origin is 14 characters ending in '/', so substr(13) of "<origin>a.js?x" gives "/a.js?x",
  // which the next line cuts to "/a.js".
  std::string_view path = uri.substr(kAppOrigin.size() - 1);  // from the '/' on
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with(kAssetRoute)) {
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
      if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
    // Files can be large: read them off the main thread, answer on it.
    g_object_ref(request);
    // The job owns copies of the encoded path, method and range; `sources` is captured by
    // reference, so it must outlive every job.
    sources.pool.spawn([&sources, request, encoded = std::string(path.substr(kAssetRoute.size())),
                        method = std::move(method), range = std::move(range), head] {
      AssetResponse r;
      try {
        r = serve_local_file(sources.scope, encoded, method,
                             range ? std::optional<std::string_view>(*range) : std::nullopt);
      } catch (...) {
        r = status_response(500);  // the page gets an answer whatever failed
      }
      sources.main.post([request, r = std::move(r), head]() mutable {
        finish(request, std::move(r), head);
        g_object_unref(request);
      });
    });
    return;
  }

  // Embedded files answer GET and HEAD only; the asset route leaves method checks to
  // serve_local_file.
  if (method != "GET" && !head) return finish(request, status_response(405), head);
  // Prepared files and serve_embedded both look up the decoded path, so "%20" in a request matches
  // a space in a stored name.
  auto decoded = percent_decode(path);
  if (!decoded) return finish(request, status_response(400), head);
  auto prepared = sources.prepared.take(*decoded);
  finish(request, prepared ? std::move(*prepared) : serve_embedded(sources.assets, *decoded), head);
}

}  // namespace

// No destroy notify is given, so `sources` stays borrowed for as long as the context lives.
void register_app_scheme(WebKitWebContext* context, AppSchemeSources& sources) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, &handle_request, &sources, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace vantrel::shell::gtk
