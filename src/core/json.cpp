/*
 * Converts between JSON text, a parsed Value tree and typed records. Writer emits compact or
 * indented text, laying out floats with append_shortest and escaping strings with append_quoted.
 * Two Reader implementations serve the same pull interface that typed readers call. TextReader
 * scans text directly, checking syntax, UTF-8 and nesting and reporting errors with line and
 * column, while ValueReader walks a tree already built. A structure is read by a begin call, then
 * next_key or next_element until one reports no more, which also closes it; each member or element
 * must be read or skipped before the next step.
 */
#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json_tree.hpp"
#include "core/utf8.hpp"
#include "platform/ascii.hpp"

namespace vantrel::json {

namespace {

// Reads a document from text: positions in messages, duplicate keys, a nesting limit of 127 and
// strings that must be UTF-8.
class TextReader final : public Reader {
 public:
  // With Positions::Shown, fail_at appends " at line L column C" to every error; otherwise only
  // the message is kept.
  explicit TextReader(std::string_view text, Positions positions = Positions::Shown)
      : text_(text), positions_(positions == Positions::Shown) {}

  bool read_string(std::string& out, std::string_view expected) override;
  bool read_bool(bool& out) override;
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) override;
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view width) override;
  bool read_number(double& out, std::string_view expected) override;
  bool read_any(Value& out) override;
  bool skip() override;
  bool take_null(bool& was_null) override;
  bool begin(Accept accept, Structure& found, std::string_view expected) override;
  bool next_key(std::string_view& key, bool& has) override;
  bool next_element(bool& has) override;
  bool finish_array(std::size_t consumed) override;
  bool read_variant(std::span<const std::string_view> names, std::string_view type_name,
                    std::size_t& index) override;
  bool fail(std::string message) override;

  // After the document: only whitespace may follow.
  bool finish_document();

  // Where the next value starts, after white space; false at the end of the text.
  bool value_start(std::size_t& at);
  std::size_t position() const { return pos_; }

 private:
  // Kind says which field holds the value: u for non-negative integers, i for negative ones, f for
  // everything parsed as floating.
  struct Number {
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  bool fail_at(std::size_t pos, std::string_view message);
  bool fail_here(std::string_view message) { return fail_at(pos_, message); }
  bool fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }
  bool skip_ws_peek(char& c);
  bool parse_string(std::string_view& out);
  bool fail_utf8();
  bool parse_number(Number& out);
  bool parse_literal(std::string_view rest);
  bool invalid_type(std::string_view expected);
  bool enter();
  bool close_structure();
  bool parse_value(Value& out);
  bool skip_string();

  std::string_view text_;
  bool positions_;
  // Byte offset of the next unread character; errors point at it or just past it.
  std::size_t pos_ = 0;
  // Open structures, checked against kMaxDepth in enter and in read_variant.
  int depth_ = 0;
  std::vector<bool> first_;  // per open structure: no element read yet
  std::string scratch_;      // decoded string with escapes
};

// Reads an already parsed value tree: keys come in ascending byte order, no positions.
class ValueReader final : public Reader {
 public:
  // next_ is the value the next read call consumes; next_key and next_element move it to the child
  // they step onto.
  explicit ValueReader(const Value& root) : next_(&root) {}

  bool read_string(std::string& out, std::string_view expected) override;
  bool read_bool(bool& out) override;
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) override;
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view width) override;
  bool read_number(double& out, std::string_view expected) override;
  bool read_any(Value& out) override;
  bool skip() override;
  bool take_null(bool& was_null) override;
  bool begin(Accept accept, Structure& found, std::string_view expected) override;
  bool next_key(std::string_view& key, bool& has) override;
  bool next_element(bool& has) override;
  bool finish_array(std::size_t consumed) override;
  bool read_variant(std::span<const std::string_view> names, std::string_view type_name,
                    std::size_t& index) override;
  bool fail(std::string message) override;

 private:
  // An open object or array and the iterator to its next unvisited child.
  struct Frame {
    const Value* node;
    Value::const_iterator it;
  };
  bool invalid_type(const Value& v, std::string_view expected);

  const Value* next_;
  std::vector<Frame> frames_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Numbers and strings as text

namespace {

// Lays out the shortest digits the way a reader expects: plain decimal with ".0" for whole values
// inside the plain range, scientific ("1e20", "1.5e-7") outside it.
template <class F>
void append_shortest(std::string& out, F v, int plain_max, int small_min) {
  // NaN and infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // to_chars without a precision gives the shortest digits that read back to the same value, here
  // in d.ddde±xx form.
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
  // from_chars for integers does not accept a leading plus sign.
  if (ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  const int n = static_cast<int>(digits.size());
  // Example: 1234.5 gives "1.2345e+03", so digits "12345", n 5, exp10 3, k -1 and kk 4, and the
  // second branch writes "1234.5". Likewise 0.001 gives digits "1", k -3 and kk -2, and the third
  // branch writes "0.001".
  const int k = exp10 - (n - 1);  // value = digits * 10^k
  const int kk = n + k;           // position of the decimal point
  // Whole values: 100 has digits "1", k 2 and kk 3 and becomes "100.0"; zero becomes "0.0".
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
    out += std::to_string(kk - 1);
  }
}

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that stand for themselves inside a string: not a control character, '"' or '\\'.
constexpr auto kPlainStringByte = [] {
  // Bytes from 0x80 up are false here so that callers check them as UTF-8 sequences.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

// For doubles, values from 1e-5 up to just below 1e16 come out as plain decimals.
void append_f64(std::string& out, double v) {
  append_shortest(out, v, 16, -5);
}
// For floats the plain range is narrower: from 1e-6 up to just below 1e13.
void append_f32(std::string& out, float v) {
  append_shortest(out, v, 13, -6);
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  // run is where the bytes not yet copied to out begin. Plain bytes and well-formed UTF-8
  // sequences stay in the run and are copied in one append when an escape or the end is reached.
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
      // Resumes after the ill-formed bytes, and always at least one byte further so the loop moves
      // on.
      run = std::max(utf8_ill_formed_end(s, i), i + 1);
      i = run - 1;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// For error messages only: escapes a few characters, partly in a style that is not JSON ("\0"),
// and copies every other byte whatever its encoding.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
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

// Two spaces per open structure, since has_items_ holds one entry for each structure being
// written.
void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value right after a key belongs to that key and takes no comma or new line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // At the top level there is nothing to separate.
  if (has_items_.empty()) return;
  // has_items_.back() is false only before the first item of the innermost structure, so the comma
  // goes before every later one.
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
  // An empty structure stays "{}" or "[]" even when pretty; a filled one closes on its own line at
  // the outer indentation, measured after the pop.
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

// The key counts as the item, so the comma and indentation come before it, and after_key_ makes
// the value that follows skip them. Pretty output for {"a":1} is the three lines `{`, `  "a": 1`
// and `}`.
void Writer::key(std::string_view k) {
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

// Writes a tree recursively in its own member order; null and any type outside the listed cases
// are written as null.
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
    default:
      null();
      break;
  }
}

// The style applies to the whole tree.
std::string write_value(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  return std::move(w).take();
}

// ---------------------------------------------------------------------------------------------
// Shared reader texts

namespace {

std::string found_integer(std::string_view digits) {
  return "integer `" + std::string(digits) + "`";
}

// Uses append_f64, so 1e20 is quoted as `1e20` and 2 as `2.0`.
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

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

// Linear search; the first equal name wins.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view s) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return std::nullopt;
}

}  // namespace

// The found part of an invalid-type or invalid-value message: 42 gives "integer `42`", an array
// "sequence", an object "map".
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

namespace {

// Lists the accepted names. With ["a", "b"] and found "x" the text is "unknown variant `x`,
// expected `a` or `b`"; three or more names follow "one of", separated by commas.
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

}  // namespace

Value Codec<std::string>::to_value(const std::string& v) {
  return v;
}

Value Codec<bool>::to_value(bool v) {
  return v;
}

Value Codec<Value>::to_value(const Value& v) {
  return v;
}

// Reads as a double first, then narrows with no range check, unlike FiniteF32.
bool Codec<float>::read(Reader& r, float& out) {
  double d = 0;
  if (!r.read_number(d, "f32")) return false;
  out = static_cast<float>(d);
  return true;
}

bool FiniteF32::read(Reader& r, float& out) {
  double d = 0;
  if (!r.read_number(d, "f32")) return false;
  const float f = static_cast<float>(d);
  // When narrowing gives an infinity, the number is refused as an invalid value quoting the
  // double.
  if (std::isinf(f)) return r.fail(invalid_value_message(found_float(d), "f32"));
  out = f;
  return true;
}

// Non-finite floats become null in the tree, matching how append_f64 and append_f32 write them as
// text.
Value Codec<float>::to_value(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

Value FiniteF32::to_value(float v) {
  return Codec<float>::to_value(v);
}

Value Codec<double>::to_value(double v) {
  return std::isfinite(v) ? Value(v) : Value();
}

// ---------------------------------------------------------------------------------------------
// TextReader

namespace {

// Only JSON's four white-space characters; others, such as a form feed, are not skipped.
constexpr bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool TextReader::fail(std::string message) {
  return fail_at(pos_, message);
}

bool TextReader::fail_at(std::size_t pos, std::string_view message) {
  if (!positions_) {
    error_.message = std::string(message);
    return false;
  }
  // fail_peek at the end of the text can pass one past its size.
  if (pos > text_.size()) pos = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_.message = std::string(message) + " at line " + std::to_string(line) + " column " +
                   std::to_string(pos - line_start);
  return false;
}

// Leaves pos_ on the character it returns, so callers decide whether to consume it; false only at
// the end of the text.
bool TextReader::skip_ws_peek(char& c) {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  c = text_[pos_];
  return true;
}

// Text that ends early is an EOF error; a different character, as in "nulx", gives "expected
// ident" pointing at it.
bool TextReader::parse_literal(std::string_view rest) {
  // The first letter has been consumed.
  for (char want : rest) {
    if (pos_ >= text_.size()) return fail_here("EOF while parsing a value");
    if (text_[pos_] != want) return fail_peek("expected ident");
    ++pos_;
  }
  return true;
}

namespace {

// Encodes one code point; 0x20AC, for example, becomes the three bytes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// At an ill-formed UTF-8 sequence inside a string: the error at its first offending byte.
bool TextReader::fail_utf8() {
  // A sequence cut off by the end of the text is reported as an unterminated string rather than as
  // bad UTF-8.
  const std::size_t bad = utf8_ill_formed_end(text_, pos_);
  if (bad >= text_.size()) return fail_at(text_.size(), "EOF while parsing a string");
  return fail_at(bad + 1, "invalid UTF-8 found while parsing a string");
}

// At the opening quote. `out` views the source when the string has no escapes, else scratch_.
bool TextReader::parse_string(std::string_view& out) {
  // Fast path: scans plain bytes and whole UTF-8 sequences without copying until the closing
  // quote, a backslash or an error.
  ++pos_;
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  while (pos_ < n) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (kPlainStringByte[c]) {
      ++pos_;
      continue;
    }
    if (c == '"') {
      // Without escapes the result views text_ itself and stays valid as long as the text does.
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const std::size_t len = utf8_length(text_, pos_);
    if (len == 0) return fail_utf8();
    pos_ += len;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a string");

  // At the first backslash, the part scanned so far is copied to scratch_ and decoding continues
  // there.
  scratch_.assign(text_.data() + start, pos_ - start);
  auto read_hex4 = [&](std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= n) return fail_here("EOF while parsing a string");
      int h = platform::hex_digit_value(text_[pos_]);
      ++pos_;
      if (h < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  };
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      // This view into scratch_ is overwritten by the next string with escapes, so a key from
      // next_key must be used before another string is read.
      out = scratch_;
      return true;
    }
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_length(text_, pos_);
      if (len == 0) return fail_utf8();
      scratch_.append(text_, pos_, len);
      pos_ += len;
      continue;
    }
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    // A backslash at the very end leaves the loop and reports an unterminated string.
    if (pos_ >= n) break;
    char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        // A low surrogate cannot start a pair.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("invalid unicode code point");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail_here("lone leading surrogate in hex escape");
          pos_ += 2;
          std::uint32_t lo = 0;
          if (!read_hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
  return fail_here("EOF while parsing a string");
}

// At '-' or a digit.
bool TextReader::parse_number(Number& out) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail_here("EOF while parsing a value");
  if (text_[pos_] < '0' || text_[pos_] > '9') return fail_peek("invalid number");
  // mag only grows while it fits; once a digit would overflow it, the digits are still consumed
  // and overflow sends the number down the floating path.
  std::uint64_t mag = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    // A leading zero may not be followed by digits: "01" is an invalid number.
    if (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') return fail_peek("invalid number");
  } else {
    while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') {
      unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      if (mag > (UINT64_MAX - d) / 10)
        overflow = true;
      else
        mag = mag * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (pos_ < n && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (text_[pos_] < '0' || text_[pos_] > '9') return fail_peek("invalid number");
    while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return fail_here("EOF while parsing a value");
    if (text_[pos_] < '0' || text_[pos_] > '9') return fail_peek("invalid number");
    while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Unsigned;
      out.u = mag;
      return true;
    }
    // Accepts magnitudes up to 2^63, so -9223372036854775808 is an integer; "-0" has mag 0 and
    // falls through to become the double -0.0.
    if (mag != 0 && mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Negative;
      // The subtraction wraps in unsigned arithmetic and the conversion back gives the negative
      // value, INT64_MIN included.
      out.i = static_cast<std::int64_t>(0 - mag);
      return true;
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating numbers.
  double f = 0;
  // Reparses the whole accepted span, sign included, as a double.
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, f);
  // When from_chars reports the value out of range it leaves f at 0. strtod returns an infinity
  // only on overflow, so a tiny number such as 1e-400 is read as 0 while 1e400 is refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow to zero is fine; overflow is not.
    if (std::isinf(std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr)))
      return fail_here("number out of range");
  } else if (res.ec != std::errc()) {
    return fail_here("invalid number");
  }
  out.kind = Number::Float;
  out.f = f;
  return true;
}

// Describes the value at the current position for an invalid-type error, consuming it.
bool TextReader::invalid_type(std::string_view expected) {
  // Scalars are read to their end, so the error points after them, and a bad literal or string
  // reports its own error instead; for an array or object only the opening bracket is pointed at.
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_literal("ull")) return false;
      return fail_here(invalid_type_message("null", expected));
    case 't':
      ++pos_;
      if (!parse_literal("rue")) return false;
      return fail_here(invalid_type_message("boolean `true`", expected));
    case 'f':
      ++pos_;
      if (!parse_literal("alse")) return false;
      return fail_here(invalid_type_message("boolean `false`", expected));
    case '"': {
      std::string_view s;
      if (!parse_string(s)) return false;
      return fail_here(invalid_type_message(found_string(s), expected));
    }
    case '[':
      return fail_peek(invalid_type_message("sequence", expected));
    case '{':
      return fail_peek(invalid_type_message("map", expected));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number num;
        if (!parse_number(num)) return false;
        std::string found = num.kind == Number::Unsigned   ? found_integer(std::to_string(num.u))
                            : num.kind == Number::Negative ? found_integer(std::to_string(num.i))
                                                           : found_float(num.f);
        return fail_here(invalid_type_message(found, expected));
      }
      return fail_peek("expected value");
  }
}

bool TextReader::read_string(std::string& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '"') return invalid_type(expected);
  std::string_view s;
  if (!parse_string(s)) return false;
  out.assign(s);
  return true;
}

bool TextReader::read_bool(bool& out) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c == 't') {
    ++pos_;
    out = true;
    return parse_literal("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_literal("alse");
  }
  return invalid_type("a boolean");
}

// Integers above max and all negative integers are invalid values, while floats such as 1.0 are
// invalid types. For example, 300 with max 255 and width "u8" gives "invalid value: integer `300`,
// expected u8".
bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(width);
  Number num;
  if (!parse_number(num)) return false;
  switch (num.kind) {
    case Number::Unsigned:
      if (num.u > max)
        return fail_here(invalid_value_message(found_integer(std::to_string(num.u)), width));
      out = num.u;
      return true;
    case Number::Negative:
      return fail_here(invalid_value_message(found_integer(std::to_string(num.i)), width));
    default:
      return fail_here(invalid_type_message(found_float(num.f), width));
  }
}

// A non-negative number is compared with max and a negative one with min; 1.0 is still an invalid
// type.
bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             std::string_view width) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(width);
  Number num;
  if (!parse_number(num)) return false;
  switch (num.kind) {
    case Number::Unsigned:
      if (num.u > static_cast<std::uint64_t>(max))
        return fail_here(invalid_value_message(found_integer(std::to_string(num.u)), width));
      out = static_cast<std::int64_t>(num.u);
      return true;
    case Number::Negative:
      if (num.i < min)
        return fail_here(invalid_value_message(found_integer(std::to_string(num.i)), width));
      out = num.i;
      return true;
    default:
      return fail_here(invalid_type_message(found_float(num.f), width));
  }
}

bool TextReader::read_number(double& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  Number num;
  if (!parse_number(num)) return false;
  // Integers become doubles, so those beyond 2^53 may lose low digits.
  out = num.kind == Number::Unsigned   ? static_cast<double>(num.u)
        : num.kind == Number::Negative ? static_cast<double>(num.i)
                                       : num.f;
  return true;
}

// Consumes only a null; any other value is left unread for the caller, with was_null false.
bool TextReader::take_null(bool& was_null) {
  char c = 0;
  was_null = false;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != 'n') return true;
  ++pos_;
  if (!parse_literal("ull")) return false;
  was_null = true;
  return true;
}

bool TextReader::enter() {
  // The limit is checked before the bracket is consumed, so the error points just past it.
  if (depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  first_.push_back(true);
  return true;
}

// Consumes the closing bracket that next_key, next_element or finish_array found, and drops that
// structure's first_ entry.
bool TextReader::close_structure() {
  ++pos_;
  --depth_;
  first_.pop_back();
  return true;
}

bool TextReader::begin(Accept accept, Structure& found, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  // accept limits which structure is taken; anything else, the other structure included, goes to
  // invalid_type.
  if (c == '{' && accept != Accept::Array) {
    found = Structure::Object;
    return enter();
  }
  if (c == '[' && accept != Accept::Object) {
    found = Structure::Array;
    return enter();
  }
  return invalid_type(expected);
}

bool TextReader::next_key(std::string_view& key, bool& has) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c == '}') {
    has = false;
    return close_structure();
  }
  // After the first member a comma is required, and a closing brace straight after that comma is a
  // trailing comma.
  if (!first_.back()) {
    if (c != ',') return fail_peek("expected `,` or `}`");
    ++pos_;
    if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
    if (c == '}') return fail_peek("trailing comma");
  }
  first_.back() = false;
  if (c != '"') return fail_peek("key must be a string");
  if (!parse_string(key)) return false;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != ':') return fail_peek("expected `:`");
  // The colon is consumed here, so the caller reads the member's value next.
  ++pos_;
  has = true;
  return true;
}

bool TextReader::next_element(bool& has) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a list");
  if (c == ']') {
    has = false;
    return close_structure();
  }
  if (!first_.back()) {
    if (c != ',') return fail_peek("expected `,` or `]`");
    ++pos_;
    if (!skip_ws_peek(c)) return fail_here("EOF while parsing a list");
    if (c == ']') return fail_peek("trailing comma");
  }
  first_.back() = false;
  // pos_ is left on the element's first character for the caller's read or skip.
  has = true;
  return true;
}

// Used after a fixed number of elements has been read: the array must end here, so a further
// element gives "trailing characters". The count goes unused here.
bool TextReader::finish_array(std::size_t) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a list");
  if (c == ']') return close_structure();
  return fail_peek("trailing characters");
}

// Accepts a unit variant either as "name" or as {"name": null}. The object form is read without
// enter, so depth_ and first_ stay as they were.
bool TextReader::read_variant(std::span<const std::string_view> names, std::string_view type_name,
                              std::size_t& index) {
  (void)type_name;
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  std::string_view name;
  if (c == '"') {
    if (!parse_string(name)) return false;
    auto i = find_name(names, name);
    if (!i) return fail_here(unknown_variant_message(name, names));
    index = *i;
    return true;
  }
  if (c != '{') return fail_peek("expected value");
  // {"variant": null}
  if (depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '"') return fail_peek("expected value");
  if (!parse_string(name)) return false;
  auto i = find_name(names, name);
  if (!i) return fail_here(unknown_variant_message(name, names));
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != ':') return fail_peek("expected `:`");
  ++pos_;
  bool was_null = false;
  if (!take_null(was_null)) return false;
  // Any value other than null under the key is an invalid type for a unit variant.
  if (!was_null) return invalid_type("unit variant");
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != '}') return fail_peek("expected value");
  ++pos_;
  index = *i;
  return true;
}

bool TextReader::skip_string() {
  std::string_view ignored;
  return parse_string(ignored);
}

// Validates what it skips by the same rules as a read, including nesting, escapes and UTF-8.
bool TextReader::skip() {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  switch (c) {
    case 'n':
      ++pos_;
      return parse_literal("ull");
    case 't':
      ++pos_;
      return parse_literal("rue");
    case 'f':
      ++pos_;
      return parse_literal("alse");
    case '"':
      return skip_string();
    case '[': {
      if (!enter()) return false;
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) return true;
        if (!skip()) return false;
      }
    }
    case '{': {
      if (!enter()) return false;
      for (;;) {
        std::string_view key;
        bool has = false;
        if (!next_key(key, has)) return false;
        if (!has) return true;
        if (!skip()) return false;
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number ignored;
        return parse_number(ignored);
      }
      return fail_peek("expected value");
  }
}

bool TextReader::parse_value(Value& out) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  switch (c) {
    case 'n':
      ++pos_;
      out = nullptr;
      return parse_literal("ull");
    case 't':
      ++pos_;
      out = true;
      return parse_literal("rue");
    case 'f':
      ++pos_;
      out = false;
      return parse_literal("alse");
    case '"': {
      std::string_view s;
      if (!parse_string(s)) return false;
      out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      // out is replaced before its children are read, so on failure it holds the part parsed so
      // far.
      out = Value::array();
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) return true;
        out.push_back(Value());
        if (!parse_value(out.back())) return false;
      }
    }
    case '{': {
      if (!enter()) return false;
      out = Value::object();
      for (;;) {
        std::string_view key;
        bool has = false;
        if (!next_key(key, has)) return false;
        if (!has) return true;
        // A repeated key keeps its last value.
        Value& slot = out[std::string(key)];
        if (!parse_value(slot)) return false;
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number num;
        if (!parse_number(num)) return false;
        if (num.kind == Number::Unsigned)
          out = num.u;
        else if (num.kind == Number::Negative)
          out = num.i;
        else
          out = num.f;
        return true;
      }
      return fail_peek("expected value");
  }
}

bool TextReader::read_any(Value& out) {
  return parse_value(out);
}

bool TextReader::finish_document() {
  char c = 0;
  // Reaching the end after white space is success.
  if (!skip_ws_peek(c)) return true;
  return fail_peek("trailing characters");
}

// Lets object_members note where a member's text starts, without the white space before it.
bool TextReader::value_start(std::size_t& at) {
  char c = 0;
  if (!skip_ws_peek(c)) return false;
  at = pos_;
  return true;
}

// Parses one whole document; anything but white space after the value fails.
std::expected<Value, JsonError> parse_value(std::string_view text, Positions positions) {
  TextReader r(text, positions);
  Value v;
  if (!r.read_any(v) || !r.finish_document()) return std::unexpected(r.error());
  return v;
}

// Splits an object into keys and the raw text of each value, in text order and keeping repeats:
// {"a": [1, 2], "a": 3} gives ("a", "[1, 2]") then ("a", "3").
std::expected<std::vector<MemberText>, JsonError> object_members(std::string_view text) {
  TextReader r(text);
  std::vector<MemberText> out;
  Structure found;
  if (!r.begin(Accept::Object, found, "a map")) return std::unexpected(r.error());
  for (;;) {
    std::string_view key;
    bool has = false;
    if (!r.next_key(key, has)) return std::unexpected(r.error());
    if (!has) break;
    MemberText member{std::string(key), {}};
    std::size_t start = 0;
    if (!r.value_start(start) || !r.skip()) {
      // value_start returns false at the end of the text without setting a message, so one is
      // supplied here.
      if (r.error().message.empty()) r.fail("EOF while parsing a value");
      return std::unexpected(r.error());
    }
    // position() is just past the skipped value, so the slice carries no trailing white space.
    member.value = text.substr(start, r.position() - start);
    out.push_back(std::move(member));
  }
  if (!r.finish_document()) return std::unexpected(r.error());
  return out;
}

// The read callback fills `target` through the reader; the whole text must then be used up.
std::expected<void, JsonError> detail::read_text(std::string_view text, ReadInto read, void* target,
                                                 Positions positions) {
  TextReader r(text, positions);
  if (!read(r, target) || !r.finish_document()) return std::unexpected(r.error());
  return {};
}

// ---------------------------------------------------------------------------------------------
// ValueReader

bool ValueReader::fail(std::string message) {
  // A tree has no positions, so the message is kept as it is.
  error_.message = std::move(message);
  return false;
}

bool ValueReader::invalid_type(const Value& v, std::string_view expected) {
  return fail(invalid_type_message(describe_found(v), expected));
}

bool ValueReader::read_string(std::string& out, std::string_view expected) {
  if (!next_->is_string()) return invalid_type(*next_, expected);
  out = next_->get_ref<const std::string&>();
  return true;
}

bool ValueReader::read_bool(bool& out) {
  if (!next_->is_boolean()) return invalid_type(*next_, "a boolean");
  out = next_->get<bool>();
  return true;
}

bool ValueReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) {
  const Value& v = *next_;
  // Both stored integer kinds count: a signed one is accepted when it is not negative and not
  // above max.
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > max) return fail(invalid_value_message(describe_found(v), width));
    out = u;
    return true;
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > max)
      return fail(invalid_value_message(describe_found(v), width));
    out = static_cast<std::uint64_t>(i);
    return true;
  }
  return invalid_type(v, width);
}

bool ValueReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                              std::string_view width) {
  const Value& v = *next_;
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max))
      return fail(invalid_value_message(describe_found(v), width));
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i < min || i > max) return fail(invalid_value_message(describe_found(v), width));
    out = i;
    return true;
  }
  return invalid_type(v, width);
}

bool ValueReader::read_number(double& out, std::string_view expected) {
  // Any number kind is read; integers are converted to double.
  if (!next_->is_number()) return invalid_type(*next_, expected);
  out = next_->get<double>();
  return true;
}

bool ValueReader::read_any(Value& out) {
  // Copies the whole subtree.
  out = *next_;
  return true;
}

bool ValueReader::skip() {
  // Nothing to do, because next_key and next_element already moved past the value, whether it was
  // read or not.
  return true;
}

bool ValueReader::take_null(bool& was_null) {
  was_null = next_->is_null();
  return true;
}

bool ValueReader::begin(Accept accept, Structure& found, std::string_view expected) {
  const Value& v = *next_;
  if (v.is_object() && accept != Accept::Array) {
    found = Structure::Object;
  } else if (v.is_array() && accept != Accept::Object) {
    found = Structure::Array;
  } else {
    return invalid_type(v, expected);
  }
  // Iteration starts at the first child; object members come in the tree's key order.
  frames_.push_back({&v, v.cbegin()});
  return true;
}

bool ValueReader::next_key(std::string_view& key, bool& has) {
  Frame& f = frames_.back();
  if (f.it == f.node->cend()) {
    has = false;
    frames_.pop_back();
    return true;
  }
  // The key views the tree's own string and stays valid while the tree does.
  key = f.it.key();
  next_ = &*f.it;
  ++f.it;
  has = true;
  return true;
}

bool ValueReader::next_element(bool& has) {
  Frame& f = frames_.back();
  if (f.it == f.node->cend()) {
    has = false;
    frames_.pop_back();
    return true;
  }
  next_ = &*f.it;
  ++f.it;
  has = true;
  return true;
}

bool ValueReader::finish_array(std::size_t) {
  // The frame is copied before the pop so its iterator can still be checked. An array of 3 read as
  // 2 gives "invalid length 3, expected fewer elements in array".
  Frame f = frames_.back();
  frames_.pop_back();
  if (f.it == f.node->cend()) return true;
  return fail("invalid length " + std::to_string(f.node->size()) +
              ", expected fewer elements in array");
}

bool ValueReader::read_variant(std::span<const std::string_view> names, std::string_view,
                               std::size_t& index) {
  const Value& v = *next_;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    auto i = find_name(names, s);
    if (!i) return fail(unknown_variant_message(s, names));
    index = *i;
    return true;
  }
  if (v.is_object()) {
    // The map form must hold exactly one key, and that key's value must be null.
    if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto it = v.cbegin();
    auto i = find_name(names, it.key());
    if (!i) return fail(unknown_variant_message(it.key(), names));
    if (!it->is_null()) return invalid_type(*it, "unit variant");
    index = *i;
    return true;
  }
  return invalid_type(v, "string or map");
}

std::expected<void, JsonError> detail::read_value(const Value& v, ReadInto read, void* target) {
  // Unlike read_text there is no end check; only the values the callback visits are looked at.
  ValueReader r(v);
  if (!read(r, target)) return std::unexpected(r.error());
  return {};
}

// ---------------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view s) {
  return utf8_is_valid(s);
}

}  // namespace vantrel::json
