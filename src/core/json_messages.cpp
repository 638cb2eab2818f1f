/*
 * Builds the texts of the readers' failures. The found_ helpers describe what was met: an integer
 * as digits, a float as its shortest double text, a string debug-quoted, or a tree value by its
 * kind. invalid_type_message and invalid_value_message wrap them in "invalid type" or "invalid
 * value" sentences. find_name does the name lookup that variant reads use.
 */
#include "core/json_internal.hpp"

#include "core/json_record.hpp"
#include "core/json_tree.hpp"

// The texts of the readers' messages.

namespace vantrel::json {

std::string found_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}

std::string found_float(double f) {
  std::string s = "floating point `";
  append_f64(s, f);
  s += '`';
  return s;
}

std::string found_string(std::string_view s) {
  std::string out = "string ";
  append_debug_string(out, s);
  return out;
}

namespace {

// "<what>: <found>, expected <expected>".
std::string mismatch_message(std::string_view what, std::string_view found,
                             std::string_view expected) {
  std::string m(what);
  m += ": ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

}  // namespace

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return mismatch_message("invalid type", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return mismatch_message("invalid value", found, expected);
}

// A linear scan; if names repeat, the first match wins.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view s) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return std::nullopt;
}

// Uses the same wording as TextReader::invalid_type: an array is "sequence", an object is "map",
// and any kind not listed falls back to "null".
std::string describe_found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return found_integer(std::to_string(v.get<std::uint64_t>()));
    case Value::value_t::number_integer:
      return found_integer(std::to_string(v.get<std::int64_t>()));
    case Value::value_t::number_float:
      return found_float(v.get<double>());
    case Value::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "null";
  }
}

// Words the expectation by how many names there are: one gives "expected `a`", two give "expected
// `a` or `b`", more give "expected one of `a`, `b`, `c`". With no names, the prefix built so far
// is replaced by a text saying there are no variants.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names) {
  std::string m = "unknown variant `";
  m += found;
  m += "`, expected ";
  if (names.empty()) {
    m = "unknown variant `" + std::string(found) + "`, there are no variants";
  } else if (names.size() == 1) {
    m += "`" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    m += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) m += ", ";
      m += "`" + std::string(names[i]) + "`";
    }
  }
  return m;
}

}  // namespace vantrel::json
