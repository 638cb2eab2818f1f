/*
 * Takes a command's arguments from the JSON text of its argument object. take_command_args splits
 * the object into member texts. It then looks up each spec's key in order and hands the text to
 * take_arg, which picks a reader by the spec's kind. Simple kinds and described records are read
 * straight from their own text. Any value, shape-only records and channels are first parsed into a
 * value tree. Each taken value is stored as a std::any under its key, and the first failure
 * becomes the refusal text.
 */
#include "core/command_args.hpp"

#include <fmt/format.h>

#include "core/json_tree.hpp"

namespace vantrel {
namespace {

using Taken = std::expected<std::any, std::string>;

// A shape-only record is kept as the JSON value itself; its fields are not checked here.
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
  // The id must read as an unsigned 64-bit integer; a negative or fractional one is refused with
  // the reader's message.
  auto id = json::from_value<std::uint64_t>(v["__channel__"]);
  if (!id) return std::unexpected(std::move(id.error().message));
  // Without an opener, every channel argument counts as not open.
  std::shared_ptr<Channel> opened = open_channel ? open_channel(*id) : nullptr;
  if (!opened) return std::unexpected(fmt::format("channel {} is not open", *id));
  return std::any(std::move(opened));
}

// Kinds read through the value tree: their rules look at the value as a whole.
template <class Take>
Taken take_tree(std::string_view text, Take take) {
  auto v = json::parse_value(text, json::Positions::Omitted);
  if (!v) return std::unexpected(std::move(v.error().message));
  return take(*v);
}

Taken take_arg(const ArgSpec& spec, std::string_view text, const OpenChannel& open_channel) {
  switch (spec.kind) {
    case ArgKind::Text:
      return arg::read_record_arg<std::string>(text);
    case ArgKind::OptionalText:
      return arg::read_record_arg<std::optional<std::string>>(text);
    case ArgKind::OptionalCount:
      return arg::read_record_arg<std::optional<std::uint64_t>>(text);
    case ArgKind::Number:
      return arg::read_record_arg<std::uint32_t>(text);
    case ArgKind::TextList:
      return arg::read_record_arg<std::vector<std::string>>(text);
    case ArgKind::AnyValue:
      return take_tree(text, [](json::Value& v) -> Taken { return std::any(std::move(v)); });
    case ArgKind::Record:
      if (spec.read_record) return spec.read_record(text);
      return take_tree(text,
                       [&](json::Value& v) { return read_unbuilt_record(v, spec.record_name); });
    case ArgKind::Channel:
      return take_tree(text, [&](json::Value& v) { return open_channel_arg(v, open_channel); });
  }
  // Reached only for a kind value outside the enumeration.
  return std::unexpected(std::string("unknown argument kind"));
}

bool optional_kind(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalCount;
}

}  // namespace

const json::Value& CommandArgs::value(std::string_view key) const {
  return get<json::Value>(key);
}

std::expected<CommandArgs, std::string> take_command_args(std::string_view command,
                                                          std::span<const ArgSpec> specs,
                                                          std::string_view args_text,
                                                          const OpenChannel& open_channel) {
  auto members = json::object_members(args_text);
  // Text that is not an object yields no members, so every required key is then reported missing
  // and optional ones are none.
  if (!members) members.emplace();
  CommandArgs taken(command);
  for (const ArgSpec& spec : specs) {
    std::optional<std::string_view> text;
    // No break: a key given twice keeps its last value.
    for (const json::MemberText& m : *members)
      if (m.key == spec.key) text = m.value;
    if (!text && !optional_kind(spec.kind))
      return std::unexpected(invalid_args_text(
          spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
    // An absent optional argument is read from the text "null", giving none; AnyValue is not
    // optional, so an absent one is refused as missing.
    auto value = take_arg(spec, text.value_or("null"), open_channel);
    if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
    // The key is kept as a view of the spec's key text, which must outlive the returned arguments.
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
  // The refusal text is quoted as a JSON string and sent in a reply whose first field is false.
  json::append_quoted(body, text);
  return {false, std::move(body)};
}

}  // namespace vantrel
