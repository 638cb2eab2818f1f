// Local files the page asks for by path, with ranges.
#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/responses.hpp"
#include "bridge/routes.hpp"
#include "shell/asset_server.hpp"

namespace vantrel::bridge {

void Bridge::local_file(const httplib::Request& req, httplib::Response& res) {
  // req.path is already decoded; the raw target keeps the encoding serve_local_file expects.
  std::string_view target = req.target;
  target = target.substr(0, target.find('?'));
  if (!target.starts_with(shell::kAssetRoute)) return bad_request(res, "malformed asset path");
  target.remove_prefix(shell::kAssetRoute.size());
  std::optional<std::string> range;
  if (req.has_header("Range")) range = req.get_header_value("Range");
  shell::AssetResponse r = shell::serve_local_file(scope, target, req.method, range);
  // The range is applied above; keep httplib from applying it to the body again.
  const_cast<httplib::Request&>(req).ranges.clear();

  res.status = r.status;
  std::size_t head_length = 0;
  for (const auto& [key, value] : r.headers) {
    if (key == "Content-Length")
      std::from_chars(value.data(), value.data() + value.size(), head_length);
    else
      res.set_header(key, value);
  }
  const std::uint64_t length = req.method == "HEAD" ? head_length : r.body_length();
  if (length == 0) {
    res.set_header("Content-Type", r.content_type);
    return;
  }
  // A sized provider: sent as is, never re-encoded, so Content-Range stays true. A file goes
  // out one bounded piece at a time.
  if (r.file) {
    res.set_content_provider(length, r.content_type,
                             [span = std::move(*r.file), buffer = std::make_shared<std::string>()](
                                 std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                               if (offset >= span.length) return false;
                               buffer->resize(std::min<std::uint64_t>(
                                   {size, span.length - offset, shell::kFileChunkBytes}));
                               auto n = span.file->read_at(span.offset + offset, *buffer);
                               // A file cut short since it was opened ends the response early.
                               if (!n || *n == 0) return false;
                               return sink.write(buffer->data(), *n);
                             });
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(r.body));
  send_as_is(res, length, *body, body, r.content_type);
}

}  // namespace vantrel::bridge
