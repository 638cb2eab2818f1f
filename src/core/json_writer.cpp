/*
 * Turns values into JSON text. Floats are written as their shortest round-trip digits, laid out in
 * plain or scientific form. Strings are quoted with escapes, and ill-formed UTF-8 is replaced.
 * `Writer` emits tokens in call order and inserts commas and pretty indentation itself:
 * `has_items_` keeps one flag per open object or array to know when a comma is due, and
 * `after_key_` stops a value after a key from getting a separator. Calls must nest, each begin
 * matched by its end and each key followed by one value.
 */
#include "core/json_record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/json_internal.hpp"
#include "core/json_tree.hpp"
#include "core/utf8.hpp"

// The text writer: numbers and string literals, the ordered Writer and value trees as text.

namespace vantrel::json {

// ---------------------------------------------------------------------------------------------
// Numbers and strings as text

namespace {

// Lays out the shortest digits the way a reader expects: plain decimal with ".0" for whole values
// inside the plain range, scientific ("1e20", "1.5e-7") outside it.
template <class F>
void append_shortest(std::string& out, F v, int plain_max, int small_min) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Scientific form without a precision gives the shortest digits that round-trip, such as
  // "1.5e-07".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view ex = sci.substr(e + 1);
  if (ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - (n - 1);  // value = digits * 10^k
  const int kk = n + k;           // position of the decimal point
  // For f64: 100.0 gives digits "1", k=2, kk=3, so "100.0". 1.5 gives "15", kk=1, so "1.5".
  // 0.00015 gives kk=-3, so "0.00015". 1e20 has kk=21 > 16 and 1.5e-7 has kk=-6 ≤ -5, so both take
  // the scientific branch.
  if (k >= 0 && kk <= plain_max) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= plain_max) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > small_min && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // `kk - 1` equals the exponent parsed from to_chars, now printed without a sign or leading
    // zeros.
    out += std::to_string(kk - 1);
  }
}

constexpr char kHex[] = "0123456789abcdef";

// The letter of the two-character escape both quotings write for `c` ('"', '\\', line feed,
// carriage return, tab); 0 for any other byte.
constexpr char shared_escape(char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

}  // namespace

void append_f64(std::string& out, double v) {
  // 1e-6 has kk=-5, so it is written as "1e-6" here, while `append_f32` with small_min -6 writes
  // "0.000001".
  append_shortest(out, v, 16, -5);
}
void append_f32(std::string& out, float v) {
  append_shortest(out, v, 13, -6);
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  // `run` marks the first byte not yet copied; plain bytes and well-formed UTF-8 sequences stay in
  // the pending run and are copied in bulk.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlainStringByte[c]) continue;
    if (c >= 0x80) {
      if (const std::size_t len = utf8_length(s, i)) {
        i += len - 1;
        continue;
      }
      // The ill-formed start of a sequence (or its one byte) becomes one U+FFFD.
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      // The `max` guarantees progress of at least one byte even when no ill-formed end is found
      // past `i`.
      run = std::max(utf8_ill_formed_end(s, i), i + 1);
      i = run - 1;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (const char e = shared_escape(static_cast<char>(c))) {
      out += '\\';
      out += e;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Escapes only the shared set and NUL (as "\0") and copies every other byte unchanged, including
// ill-formed UTF-8, so the result is not necessarily valid JSON.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (const char e = shared_escape(c)) {
      out += '\\';
      out += e;
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  out += '"';
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(Style style) : pretty_(style == Style::Pretty) {
  out_.reserve(128);
}

void Writer::newline_indent() {
  out_ += '\n';
  // The indent is two spaces per open level; `close` calls this after popping, so a closing
  // bracket lines up with its opener.
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at top level gets no separator.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  has_items_.push_back(false);
}

void Writer::close(char c) {
  bool had = has_items_.back();
  has_items_.pop_back();
  // An empty container stays "{}" or "[]" even in pretty style.
  if (pretty_ && had) newline_indent();
  out_ += c;
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view k) {
  // The key takes the comma and newline, and `after_key_` then keeps its value on the same line.
  before_value();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // 24 bytes hold the 20 digits of any u64 or a sign with 19 digits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  append_f64(out_, v);
}

void Writer::f32(float v) {
  before_value();
  append_f32(out_, v);
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::number_unsigned:
      u64(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_integer:
      i64(v.get<std::int64_t>());
      break;
    case Value::value_t::number_float:
      f64(v.get<double>());
      break;
    // Null and any other kind of value are written as null.
    default:
      null();
      break;
  }
}

std::string write_value(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return std::move(w).take();
}
}  // namespace vantrel::json
