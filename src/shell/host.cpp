#include "shell/host.hpp"

#include <memory>

#include "core/json_tree.hpp"
#include "core/log.hpp"

namespace vantrel::shell {

namespace {

// Guarantees one reply per request, even if a handler drops its call.
class ReplyOnce {
 public:
  ReplyOnce(json::Value id, Host::ReplyFn fn) : id_(std::move(id)), fn_(std::move(fn)) {}
  ~ReplyOnce() {
    if (!done_.exchange(true)) {
      std::string err;
      json::append_quoted(err, "reply dropped");
      fn_(reply_envelope(id_, false, err));
    }
  }
  void send(bool ok, std::string_view body) {
    if (!done_.exchange(true)) fn_(reply_envelope(id_, ok, body));
  }

 private:
  json::Value id_;
  Host::ReplyFn fn_;
  std::atomic<bool> done_{false};
};

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

class HostChannel final : public Channel {
 public:
  HostChannel(PageSink& sink, std::uint64_t id) : sink_(sink), id_(id) {}

  void send(std::string message_json) override {
    // Index and post together, so the page sees indices in posting order.
    std::lock_guard lock(mutex_);
    std::string env = R"({"t":"channel","channel":)";
    env += std::to_string(id_);
    env += R"(,"index":)";
    env += std::to_string(next_index_++);
    env += R"(,"message":)";
    env += message_json;
    env += '}';
    sink_.post(std::move(env));
  }

 private:
  PageSink& sink_;
  std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

std::string string_member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<DialogOptions> read_dialog_options(const json::Value& v) {
  DialogOptions o;
  if (v.is_null()) return o;
  if (!v.is_object()) return std::nullopt;
  if (auto d = v.find("directory"); d != v.end() && d->is_boolean()) o.directory = d->get<bool>();
  if (auto f = v.find("filters"); f != v.end() && f->is_array()) {
    for (const auto& e : *f) {
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) return std::nullopt;
      DialogFilter filter{e["name"].get<std::string>(), {}};
      if (auto x = e.find("extensions"); x != e.end() && x->is_array())
        for (const auto& ext : *x)
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
      o.filters.push_back(std::move(filter));
    }
  }
  return o;  // single selection only, whatever the page asks
}

}  // namespace

std::string reply_envelope(const json::Value& id, bool ok, std::string_view body_json) {
  std::string env = R"({"t":"reply","id":)";
  env += json::write_value(id);
  env += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
  env += body_json;
  env += '}';
  return env;
}

void Host::emit(std::string_view event, std::string payload_json) {
  std::string env = R"({"t":"event","event":)";
  json::append_quoted(env, event);
  env += R"(,"payload":)";
  env += payload_json;
  env += '}';
  sink_.post(std::move(env));
}

std::shared_ptr<Channel> Host::open_channel(std::uint64_t id) {
  return std::make_shared<HostChannel>(sink_, id);
}

void Host::handle_message(std::string_view envelope, ReplyFn reply) {
  auto parsed = json::parse_value(envelope);
  if (!parsed || !parsed->is_object()) {
    write_stderr_line("[ipc] 无法解析页面消息：" +
                      (parsed ? std::string("not an object") : parsed.error().message));
    return;
  }
  const json::Value& msg = *parsed;
  const std::string t = string_member(msg, "t");
  if (t == "hello") return;
  const json::Value id = msg.contains("id") ? msg["id"] : json::Value();
  auto once = std::make_shared<ReplyOnce>(id, std::move(reply));

  if (t == "invoke") {
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
      once->send(false, json_string("invoke without a command name"));
      return;
    }
    CommandCall call;
    call.command = msg["cmd"].get<std::string>();
    call.args = msg.contains("args") ? msg["args"] : json::Value::object();
    call.reply = [once](CommandReply r) { once->send(r.ok, r.body); };
    call.open_channel = [this](std::uint64_t k) { return open_channel(k); };
    const std::string name = call.command;
    if (!router_.invoke_handler(std::move(call)))
      once->send(false, json_string(command_not_found_text(name)));
    return;
  }
  if (t == "window") {
    const std::string op = string_member(msg, "op");
    if (op == "minimize")
      window_.minimize();
    else if (op == "toggleMaximize")
      window_.toggle_maximize();
    else if (op == "close")
      window_.close();
    else if (op == "startDragging")
      window_.start_dragging();
    else
      return once->send(false, json_string("unknown window operation: " + op));
    once->send(true, "null");
    return;
  }
  if (t == "dialog") {
    auto options = read_dialog_options(msg.contains("options") ? msg["options"] : json::Value());
    if (!options) return once->send(true, "null");
    dialogs_.open(*options, [once](std::optional<std::string> path) {
      once->send(true, path ? json_string(*path) : "null");
    });
    return;
  }
  once->send(false, json_string("unknown message type: " + t));
}

}  // namespace vantrel::shell
