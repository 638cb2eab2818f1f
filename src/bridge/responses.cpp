/*
 * Builds the bridge's outgoing bodies: send_as_is streams bytes already held in memory through a
 * sized httplib content provider whose lambda keeps `owner` alive, and bad_request writes a
 * plain-text 400.
 */
#include "bridge/responses.hpp"

#include <utility>

namespace vantrel::bridge {

void send_as_is(httplib::Response& res, std::uint64_t length, std::string_view bytes,
                std::shared_ptr<const void> owner, const std::string& content_type) {
  // A zero length skips the provider and sets an empty body directly.
  if (length == 0) return res.set_content(std::string(), content_type);
  res.set_content_provider(length, content_type,
                           [bytes, owner = std::move(owner)](std::size_t offset, std::size_t size,
                                                             httplib::DataSink& sink) {
                             // A chunk reaching past the held bytes is refused by returning false,
                             // as when `length` exceeds them.
                             if (offset + size > bytes.size()) return false;
                             return sink.write(bytes.data() + offset, size);
                           });
}

void bad_request(httplib::Response& res, std::string_view why) {
  res.status = 400;
  res.set_content(std::string(why), std::string(kPlainText));
}

}  // namespace vantrel::bridge
