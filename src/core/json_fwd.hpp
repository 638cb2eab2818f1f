#pragma once

// JSON value trees, declared only: their text form, the strict reader and UTF-8 checks. Code that
// builds or inspects a tree includes "core/json_tree.hpp"; records are in "core/json.hpp".

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantrel::json {

using Value = nlohmann::json;

// A reader's or writer's failure; the message is the complete text (with " at line L column C" for
// the text reader).
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

enum class Style { Compact, Pretty };

// Whether the text reader's messages end with " at line L column C". Arguments of a command are
// read from the page's envelope, where positions would point into text the page never wrote.
enum class Positions { Shown, Omitted };

// Deepest nesting of arrays and objects the text reader accepts.
inline constexpr int kMaxDepth = 127;

// Shortest text that reads back as the same double (or float): "2.0", "0.1", "1e20", "1.5e-7".
// Non-finite values are written as null.
void append_f64(std::string& out, double v);
void append_f32(std::string& out, float v);
// JSON string literal; characters outside ASCII stay raw UTF-8. Bytes that are not UTF-8 are
// written as U+FFFD (one for each ill-formed sequence), so the literal is always valid JSON.
void append_quoted(std::string& out, std::string_view s);
// Diagnostic quoting: "text" with \" \\ \n \r \t \0 escaped.
void append_debug_string(std::string& out, std::string_view s);

// A value tree as text (keys ascending, non-finite numbers as null).
std::string write_value(const Value& v, Style style = Style::Compact);

// A whole document as a value tree, read strictly (positions, nesting limit, trailing text,
// strings that are not UTF-8).
std::expected<Value, JsonError> parse_value(std::string_view text,
                                            Positions positions = Positions::Shown);

// One member of an object, its value as the text it was written with.
struct MemberText {
  std::string key;
  std::string_view value;
};

// The members of the object that `text` holds, in the order written (a repeated key appears each
// time), read strictly as parse_value reads.
std::expected<std::vector<MemberText>, JsonError> object_members(std::string_view text);

bool is_valid_utf8(std::string_view s);

}  // namespace vantrel::json
