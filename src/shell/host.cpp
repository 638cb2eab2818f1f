#include "shell/host.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A plain-text refusal of a request.
Host::Outcome refuse(const std::shared_ptr<ReplyOnce>& once, std::string_view text) {
  once->send(false, json_string(text));
  return Host::Outcome::Replying;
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

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the string literal that opens at `at`; npos when it is not closed.
std::size_t skip_string(std::string_view text, std::size_t at) {
  for (std::size_t k = at + 1; k < text.size(); ++k) {
    if (text[k] == '\\')
      ++k;
    else if (text[k] == '"')
      return k + 1;
  }
  return std::string_view::npos;
}

// Index just past the value that starts at `at`, with brackets counted rather than nested;
// npos when the text ends inside it.
std::size_t skip_value(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t k = at; k < text.size();) {
    const char c = text[k];
    if (c == '"') {
      k = skip_string(text, k);
      if (k == std::string_view::npos || depth == 0) return k;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return k;
      if (--depth == 0) return k + 1;
    } else if (depth == 0 && (c == ',' || is_space(c))) {
      return k;
    }
    ++k;
  }
  return depth == 0 ? text.size() : std::string_view::npos;
}

// The id of an envelope the strict reader refused: the value of the first complete top-level
// "id" member, when it is a number or string literal that reads on its own.
std::optional<json::Value> scan_for_id(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  auto at = [&](char c) { return i < text.size() && text[i] == c; };
  skip_space();
  if (!at('{')) return std::nullopt;
  ++i;
  for (;;) {
    skip_space();
    if (!at('"')) return std::nullopt;
    const std::size_t key_end = skip_string(text, i);
    if (key_end == npos) return std::nullopt;
    const std::string_view key = text.substr(i + 1, key_end - i - 2);
    i = key_end;
    skip_space();
    if (!at(':')) return std::nullopt;
    ++i;
    skip_space();
    const std::size_t value_at = i;
    const std::size_t value_end = skip_value(text, i);
    if (value_end == npos || value_end == value_at) return std::nullopt;
    i = value_end;
    skip_space();
    if (!at(',') && !at('}')) return std::nullopt;
    if (key == "id") {
      const std::string_view literal = text.substr(value_at, value_end - value_at);
      if (!json::is_valid_utf8(literal)) return std::nullopt;
      auto id = json::parse_value(literal);
      if (id && (id->is_number() || id->is_string())) return *id;
      return std::nullopt;
    }
    if (at('}')) return std::nullopt;
    ++i;
  }
}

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
  constexpr std::string_view kHead = R"({"t":"reply","id":)";
  const std::string id_json = json::write_value(id);
  const std::string_view outcome = ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
  // Sized once: a large body is copied a single time, never moved again as the text grows.
  std::string env;
  env.reserve(kHead.size() + id_json.size() + outcome.size() + body_json.size() + 1);
  env += kHead;
  env += id_json;
  env += outcome;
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

namespace {

constexpr std::pair<std::string_view, ResizeEdge> kResizeEdges[] = {
    {"North", ResizeEdge::North},         {"South", ResizeEdge::South},
    {"East", ResizeEdge::East},           {"West", ResizeEdge::West},
    {"NorthEast", ResizeEdge::NorthEast}, {"NorthWest", ResizeEdge::NorthWest},
    {"SouthEast", ResizeEdge::SouthEast}, {"SouthWest", ResizeEdge::SouthWest},
};

}  // namespace

std::optional<ResizeEdge> resize_edge_from_name(std::string_view name) {
  for (const auto& [text, edge] : kResizeEdges)
    if (text == name) return edge;
  return std::nullopt;
}

std::string_view resize_edge_name(ResizeEdge edge) {
  for (const auto& [text, value] : kResizeEdges)
    if (value == edge) return text;
  return {};
}

std::shared_ptr<Channel> Host::open_channel(std::uint64_t id) {
  return std::make_shared<HostChannel>(sink_, id);
}

namespace {

// The envelope's members as a tree, except `args`, which stays text: a command reads its
// arguments from their own text (see take_command_args).
std::expected<json::Value, std::string> read_envelope(std::string_view envelope,
                                                      std::string& args_text) {
  auto members = json::object_members(envelope);
  if (!members) return std::unexpected(std::move(members.error().message));
  json::Value msg = json::Value::object();
  for (const json::MemberText& m : *members) {
    if (m.key == "args") {
      args_text = m.value;
      continue;
    }
    auto v = json::parse_value(m.value);
    if (!v) return std::unexpected(std::move(v.error().message));
    msg[m.key] = std::move(*v);
  }
  return msg;
}

// An envelope the reader refused: an error reply when its id still reads, else logged and dropped.
Host::Outcome answer_unreadable(std::string_view envelope, const std::string& error,
                                const Host::ReplyFn& reply) {
  if (auto id = scan_for_id(envelope)) {
    reply(reply_envelope(*id, false, json_string("unreadable envelope: " + error)));
    return Host::Outcome::Replying;
  }
  write_stderr_line("[ipc] 无法解析页面消息：" + error);
  return Host::Outcome::Dropped;
}

// A command call to its handler; the reply comes through `once`. Channels it opens belong to
// `host`.
Host::Outcome invoke_command(CommandRouter& router, Host& host, const json::Value& msg,
                             std::string args_text, const std::shared_ptr<ReplyOnce>& once) {
  if (!msg.contains("cmd") || !msg["cmd"].is_string())
    return refuse(once, "invoke without a command name");
  CommandCall call;
  call.command = msg["cmd"].get<std::string>();
  call.args = std::move(args_text);
  call.reply = [once](CommandReply r) { once->send(r.ok, r.body); };
  call.open_channel = [&host](std::uint64_t k) { return host.open_channel(k); };
  const std::string name = call.command;
  if (!router.invoke_handler(std::move(call))) return refuse(once, command_not_found_text(name));
  return Host::Outcome::Replying;
}

// One window operation, by its page-side name.
Host::Outcome operate_window(WindowControl& window, const json::Value& msg,
                             const std::shared_ptr<ReplyOnce>& once) {
  const std::string op = string_member(msg, "op");
  if (op == "minimize")
    window.minimize();
  else if (op == "toggleMaximize")
    window.toggle_maximize();
  else if (op == "close")
    window.close();
  else if (op == "startDragging")
    window.start_dragging();
  else if (op == "startResizeDragging") {
    const auto edge = resize_edge_from_name(string_member(msg, "direction"));
    if (!edge) return refuse(once, "unknown resize direction: " + string_member(msg, "direction"));
    window.start_resize_dragging(*edge);
  } else
    return refuse(once, "unknown window operation: " + op);
  once->send(true, "null");
  return Host::Outcome::Replying;
}

// The open-file dialog; the reply is the chosen path or null. Options it cannot read answer null
// at once.
Host::Outcome open_dialog(DialogProvider& dialogs, const json::Value& msg,
                          const std::shared_ptr<ReplyOnce>& once) {
  auto options = read_dialog_options(msg.contains("options") ? msg["options"] : json::Value());
  if (!options) {
    once->send(true, "null");
    return Host::Outcome::Replying;
  }
  dialogs.open(*options, [once](std::optional<std::string> path) {
    once->send(true, path ? json_string(*path) : "null");
  });
  return Host::Outcome::Replying;
}

}  // namespace

Host::Outcome Host::handle_message(std::string_view envelope, ReplyFn reply) {
  std::string args_text = "{}";
  auto parsed = read_envelope(envelope, args_text);
  if (!parsed) return answer_unreadable(envelope, parsed.error(), reply);
  const json::Value& msg = *parsed;
  const std::string t = string_member(msg, "t");
  if (t == "hello") return Outcome::Greeting;
  const json::Value id = msg.contains("id") ? msg["id"] : json::Value();
  auto once = std::make_shared<ReplyOnce>(id, std::move(reply));
  if (t == "invoke") return invoke_command(router_, *this, msg, std::move(args_text), once);
  if (t == "window") return operate_window(window_, msg, once);
  if (t == "dialog") return open_dialog(dialogs_, msg, once);
  return refuse(once, "unknown message type: " + t);
}

}  // namespace vantrel::shell
