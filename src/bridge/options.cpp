/*
 * Reads the command line into Options one flag at a time. An unknown flag, a flag missing its
 * value, or a malformed address or port fails the whole line; a repeated flag keeps its last
 * value.
 */
#include "bridge/options.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace vantrel::bridge {
namespace {

// An http or https address with a host; trailing "/" are dropped.
std::optional<std::string> base_url(std::string_view v) {
  while (v.ends_with('/')) v.remove_suffix(1);
  for (const std::string_view scheme : {"http://", "https://"})
    if (v.starts_with(scheme) && v.size() > scheme.size()) return std::string(v);
  return std::nullopt;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--test-hooks") {
      o.test_hooks = true;
    } else if (arg == "--root" && i + 1 < argc) {
      o.root = std::filesystem::path(argv[++i]);
    } else if ((arg == "--github-api" || arg == "--hub-modelscope" || arg == "--hub-hf") &&
               i + 1 < argc) {
      auto url = base_url(argv[++i]);
      if (!url) return std::nullopt;
      (arg == "--github-api"       ? o.addresses.github_api
       : arg == "--hub-modelscope" ? o.addresses.modelscope
                                   : o.addresses.huggingface) = std::move(*url);
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      auto r = std::from_chars(v.data(), v.data() + v.size(), o.port);
      // The whole value must be digits in 0..65535, so "80x" and "+80" are refused; 0 asks for any
      // free port.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || o.port < 0 || o.port > 65535)
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace vantrel::bridge
