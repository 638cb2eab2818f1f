#pragma once

// Taking a command's JSON arguments from the text of the call's argument object, in the command's
// order.

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/json_fwd.hpp"
#include "core/reply.hpp"

namespace vantrel {

enum class ArgKind {
  Text,           // a JSON string
  OptionalText,   // a JSON string; absent or null = none
  OptionalCount,  // a non-negative JSON integer; absent or null = none
  Number,         // a JSON integer that fits 32 unsigned bits
  TextList,       // a JSON array of strings
  AnyValue,       // any JSON value, null included
  Record,         // an object read by the record's own strict rules
  Channel,        // {"__channel__": id}: a per-call channel to the page
};

// Reads one record argument from its JSON text; the error is the reader's message.
using RecordReader = std::expected<std::any, std::string> (*)(std::string_view text);

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  RecordReader read_record = nullptr;  // Record with a described type
  std::string_view record_name = {};   // Record read by its shape only: kept as JSON
};

// The table's way of writing argument specs: arg::text("id"), arg::record<T>("request"), ...
namespace arg {

constexpr ArgSpec text(std::string_view key) {
  return {key, ArgKind::Text};
}
constexpr ArgSpec optional_text(std::string_view key) {
  return {key, ArgKind::OptionalText};
}
constexpr ArgSpec optional_count(std::string_view key) {
  return {key, ArgKind::OptionalCount};
}
constexpr ArgSpec number(std::string_view key) {
  return {key, ArgKind::Number};
}
constexpr ArgSpec text_list(std::string_view key) {
  return {key, ArgKind::TextList};
}
constexpr ArgSpec any_value(std::string_view key) {
  return {key, ArgKind::AnyValue};
}
constexpr ArgSpec channel(std::string_view key) {
  return {key, ArgKind::Channel};
}

// Read from the argument's own text, so that a key given twice is refused as in a file.
template <class T>
std::expected<std::any, std::string> read_record_arg(std::string_view text) {
  auto record = json::from_text<T>(text, json::Positions::Omitted);
  if (!record) return std::unexpected(std::move(record.error().message));
  return std::any(std::move(*record));
}

// A record argument read as `T`; the handler gets it with `CommandArgs::record<T>`.
template <class T>
constexpr ArgSpec record(std::string_view key) {
  return {key, ArgKind::Record, &read_record_arg<T>};
}

// A record argument read by its shape only (an object or an array), named in the refusal;
// the handler gets the JSON value.
constexpr ArgSpec record(std::string_view key, std::string_view record_name) {
  return {key, ArgKind::Record, nullptr, record_name};
}

}  // namespace arg

// Up to three argument specs, in the order they are taken.
class ArgList {
 public:
  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<ArgSpec> specs) {
    for (const ArgSpec& s : specs) items_[size_++] = s;
  }
  constexpr std::span<const ArgSpec> specs() const { return {items_.data(), size_}; }

 private:
  std::array<ArgSpec, 3> items_{};
  std::size_t size_ = 0;
};

// A command's arguments as taken, by key.
class CommandArgs {
 public:
  explicit CommandArgs(std::string_view command) : command_(command) {}

  std::string_view command() const { return command_; }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  std::optional<std::uint64_t> optional_count(std::string_view key) const {
    return get<std::optional<std::uint64_t>>(key);
  }
  std::uint32_t number(std::string_view key) const { return get<std::uint32_t>(key); }
  const std::vector<std::string>& text_list(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  // Any JSON value, and a record argument read by its shape only.
  const json::Value& value(std::string_view key) const;
  const std::shared_ptr<Channel>& channel(std::string_view key) const {
    return get<std::shared_ptr<Channel>>(key);
  }
  template <class T>
  const T& record(std::string_view key) const {
    return get<T>(key);
  }

  void add(std::string_view key, std::any value) { values_.emplace_back(key, std::move(value)); }

 private:
  // Throws std::bad_any_cast when a handler asks for a key or type its table entry does not give.
  template <class T>
  const T& get(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return std::any_cast<const T&>(v);
    throw std::bad_any_cast();
  }

  std::string_view command_;
  std::vector<std::pair<std::string_view, std::any>> values_;
};

using OpenChannel = std::function<std::shared_ptr<Channel>(std::uint64_t id)>;

// The arguments of `specs` taken in order from `args_text`, the JSON text of the argument object,
// or the refusal text of the first one that cannot be taken. A key given twice at the top level
// counts with its last value; anything but an object holds no arguments.
std::expected<CommandArgs, std::string> take_command_args(std::string_view command,
                                                          std::span<const ArgSpec> specs,
                                                          std::string_view args_text,
                                                          const OpenChannel& open_channel);

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);

// A refusal reaches the page as a plain JSON string, not as an error object.
CommandReply refusal_reply(std::string_view text);

}  // namespace vantrel
