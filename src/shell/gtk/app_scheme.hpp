#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "core/embedded.hpp"
#include "core/worker_pool.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "shell/gtk/main_queue.hpp"

namespace vantrel::shell::gtk {

inline constexpr char kAppScheme[] = "vantrel";
// The page's origin; every page URI starts with it.
inline constexpr std::string_view kAppOrigin = "vantrel://app/";

inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' blob:; connect-src 'self' vantrel:; "
    "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

inline bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin);
}

// What the app scheme serves: the embedded front end (what `prepared` holds first), and local
// files in `scope` under the asset route (read on `pool`, answered on the main thread through
// `main`).
struct AppSchemeSources {
  EmbeddedTable assets;
  const AssetScope& scope;
  WorkerPool& pool;
  MainQueue& main;
  PreparedFiles& prepared;
};

// Registers the app scheme on `context` as a secure, CORS-enabled scheme. `sources` must
// outlive the context.
void register_app_scheme(WebKitWebContext* context, AppSchemeSources& sources);

}  // namespace vantrel::shell::gtk
