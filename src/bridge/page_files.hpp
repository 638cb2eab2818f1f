#pragma once

#include <httplib.h>

#include <string_view>

#include "core/embedded.hpp"

namespace vantrel::bridge {

// Whether an Accept-Encoding list takes Brotli: "br", or else "*", listed with a weight above 0.
// A malformed weight counts as 0.
bool accepts_brotli(std::string_view list);

// One of the page's own files from `assets`. A Brotli-stored file goes out as stored to a client
// that takes Brotli, decoded to any other; the page's document carries its content policy.
void serve_page_file(EmbeddedTable assets, const httplib::Request& req, httplib::Response& res);

}  // namespace vantrel::bridge
