#pragma once

// Shared by the JSON sources of core: the bytes a string literal holds as they are, and the texts
// of the readers' messages.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::json {

// ASCII bytes that stand for themselves inside a string: not a control character, '"' or '\\'.
inline constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// What a message says was found: "integer `5`", "floating point `1.5`", "string \"a\"".
std::string found_integer(std::string_view digits);
std::string found_float(double f);
std::string found_string(std::string_view s);

// "invalid type: <found>, expected <expected>" and "invalid value: ...".
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "unknown variant `x`, expected ..." listing `names`.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names);

// The index of `s` in `names`.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view s);

}  // namespace vantrel::json
