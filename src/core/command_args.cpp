#include "core/command_args.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace vantrel {
namespace {

using Taken = std::expected<std::any, std::string>;

// The value as `T`, by the strict reader, whose message is the refusal's cause.
template <class T>
Taken read_as(const json::Value& v) {
  auto read = json::from_value<T>(v);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::any(std::move(*read));
}

Taken read_unbuilt_record(const json::Value& v, std::string_view record_name) {
  if (!v.is_object() && !v.is_array())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct {}", json::describe_found(v), record_name));
  return std::any(v);
}

Taken open_channel_arg(const json::Value& v, const OpenChannel& open_channel) {
  if (!v.is_object() || !v.contains("__channel__"))
    return std::unexpected(
        fmt::format("invalid type: {}, expected a channel", json::describe_found(v)));
  auto id = json::from_value<std::uint64_t>(v["__channel__"]);
  if (!id) return std::unexpected(std::move(id.error().message));
  std::shared_ptr<Channel> opened = open_channel ? open_channel(*id) : nullptr;
  if (!opened) return std::unexpected(fmt::format("channel {} is not open", *id));
  return std::any(std::move(opened));
}

Taken take_arg(const ArgSpec& spec, const json::Value& v, const OpenChannel& open_channel) {
  switch (spec.kind) {
    case ArgKind::Text:
      return read_as<std::string>(v);
    case ArgKind::OptionalText:
      return read_as<std::optional<std::string>>(v);
    case ArgKind::OptionalCount:
      return read_as<std::optional<std::uint64_t>>(v);
    case ArgKind::Number:
      return read_as<std::uint32_t>(v);
    case ArgKind::TextList:
      return read_as<std::vector<std::string>>(v);
    case ArgKind::AnyValue:
      return read_as<json::Value>(v);
    case ArgKind::Record:
      return spec.read_record ? spec.read_record(v) : read_unbuilt_record(v, spec.record_name);
    case ArgKind::Channel:
      return open_channel_arg(v, open_channel);
  }
  return std::unexpected(std::string("unknown argument kind"));
}

bool optional_kind(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalCount;
}

}  // namespace

std::expected<CommandArgs, std::string> take_command_args(std::string_view command,
                                                          std::span<const ArgSpec> specs,
                                                          const json::Value& args,
                                                          const OpenChannel& open_channel) {
  static const json::Value kNull;
  CommandArgs taken(command);
  for (const ArgSpec& spec : specs) {
    const json::Value* v = &kNull;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) v = &*it;
    }
    if (v == &kNull && !optional_kind(spec.kind))
      return std::unexpected(invalid_args_text(
          spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
    auto value = take_arg(spec, *v, open_channel);
    if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
    taken.add(spec.key, std::move(*value));
  }
  return taken;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

CommandReply refusal_reply(std::string_view text) {
  std::string body;
  json::append_quoted(body, text);
  return {false, std::move(body)};
}

}  // namespace vantrel
