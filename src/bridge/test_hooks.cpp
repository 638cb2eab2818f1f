// The routes only tests use: they queue dialog answers, list window operations, and send events
// and channel messages as if the host did.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/responses.hpp"
#include "bridge/routes.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"

namespace vantrel::bridge {

// Queues one dialog answer from {"path": ...}. A string becomes the next chosen path and null
// becomes the next cancel. A missing key or any other type gets a 400, and nothing is queued. On
// success it answers 204 with no body.
void Bridge::queue_dialog(const httplib::Request& req, httplib::Response& res) {
  auto body = json::parse_value(req.body);
  if (!body || !body->is_object() || !body->contains("path"))
    return bad_request(res, "expected {\"path\": string | null}");
  const json::Value& path = (*body)["path"];
  if (path.is_null())
    dialogs.push(std::nullopt);
  else if (path.is_string())
    dialogs.push(path.get<std::string>());
  else
    return bad_request(res, "expected {\"path\": string | null}");
  res.status = 204;
}

// Writes every window operation recorded so far as a JSON array of strings, oldest first.
void Bridge::window_operations(httplib::Response& res) {
  res.set_content(json::write_value(json::Value(window.operations())), "application/json");
}

// Emits `event` with `payload` written back to JSON text. A body without "payload" emits a
// default-constructed Value. A missing or non-string "event" gets a 400 and emits nothing.
void Bridge::emit(const httplib::Request& req, httplib::Response& res) {
  auto body = json::parse_value(req.body);
  if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string())
    return bad_request(res, "expected {\"event\": string, \"payload\": any}");
  const json::Value payload = body->contains("payload") ? (*body)["payload"] : json::Value();
  events.emit((*body)["event"].get<std::string>(), json::write_value(payload));
  res.status = 204;
}

void Bridge::channel(const httplib::Request& req, httplib::Response& res) {
  auto body = json::parse_value(req.body);
  // True only when the key holds an unsigned number, so a negative or fractional value is refused
  // with the 400.
  auto is_count = [&](const char* key) {
    return body && body->is_object() && body->contains(key) && (*body)[key].is_number_unsigned();
  };
  if (!is_count("channel") || !is_count("count"))
    return bad_request(res, "expected {\"channel\": unsigned, \"count\": unsigned}");
  auto ch = host.open_channel((*body)["channel"].get<std::uint64_t>());
  const auto count = (*body)["count"].get<std::uint64_t>();
  // Sends the decimal texts "0" up to count-1 in order. For example, count 3 sends "0", "1", "2".
  // A count of 0 opens the channel and sends nothing.
  for (std::uint64_t i = 0; i < count; ++i) ch->send(std::to_string(i));
  res.status = 204;
}

}  // namespace vantrel::bridge
