/*
 * Holds the parts of the record codecs that are not templates: value-tree forms for strings,
 * booleans, whole values and floating numbers, and float reading through the reader's double path.
 * A non-finite float or double becomes null in a value tree.
 */
#include "core/json_record.hpp"

#include <cmath>

#include "core/json_internal.hpp"
#include "core/json_tree.hpp"

// The parts of the record codecs that are not templates.

namespace vantrel::json {

Value Codec<std::string>::to_value(const std::string& v) {
  return v;
}

Value Codec<bool>::to_value(bool v) {
  return v;
}

Value Codec<Value>::to_value(const Value& v) {
  return v;
}

// Reads the number as a double, then narrows it to float; the narrowed result is not checked.
bool Codec<float>::read(Reader& r, float& out) {
  double d = 0;
  if (!r.read_number(d, "f32")) return false;
  out = static_cast<float>(d);
  return true;
}

// Unlike Codec<float>::read, refuses a number whose narrowing gives infinity, with an
// invalid-value message that quotes the double as read.
bool FiniteF32::read(Reader& r, float& out) {
  double d = 0;
  if (!r.read_number(d, "f32")) return false;
  const float f = static_cast<float>(d);
  if (std::isinf(f)) return r.fail(invalid_value_message(found_float(d), "f32"));
  out = f;
  return true;
}

Value Codec<float>::to_value(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

Value FiniteF32::to_value(float v) {
  return Codec<float>::to_value(v);
}

Value Codec<double>::to_value(double v) {
  return std::isfinite(v) ? Value(v) : Value();
}
}  // namespace vantrel::json
