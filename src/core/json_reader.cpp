/*
 * Implements the strict text reader behind from_text, parse_value and object_members. TextReader
 * moves one cursor, pos_, through the text and skips whitespace before each value. Codecs drive it
 * through the Reader calls: begin, then next_key or next_element until has comes back false. Each
 * open structure pushes a flag onto first_ so that separators are checked, and depth_ caps the
 * nesting. Every failure goes through fail_at, which stores the message in error_ and returns
 * false, so each caller stops at the first false.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json_internal.hpp"
#include "core/json_tree.hpp"
#include "core/utf8.hpp"
#include "platform/ascii.hpp"

// The strict text reader: strings, numbers and values, with their positions in messages. Its hot
// loops (parse_string, parse_number, parse_value) stay together in this file.

namespace vantrel::json {

namespace {

// The end of an open object or list: its bracket and the texts of its errors.
struct Closing {
  char bracket;
  std::string_view eof;
  std::string_view separator;
};

// The messages differ only in naming an object or a list; next_item reports them at the end of the
// text or at the offending byte.
inline constexpr Closing kObjectClosing{'}', "EOF while parsing an object", "expected `,` or `}`"};
inline constexpr Closing kListClosing{']', "EOF while parsing a list", "expected `,` or `]`"};

// Reads a document from text: positions in messages, duplicate keys, a nesting limit of 127 and
// strings that must be UTF-8.
class TextReader final : public Reader {
 public:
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
  // The byte offset of the cursor; object_members reads it after skip to cut out a member's raw
  // text.
  std::size_t position() const { return pos_; }

 private:
  // A parsed number in the one form that holds it: u for a non-negative integer, i for a negative
  // integer (never zero), f for anything else. Only the field named by kind is set.
  struct Number {
    enum Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  bool fail_at(std::size_t pos, std::string_view message);
  bool fail_here(std::string_view message) { return fail_at(pos_, message); }
  // Reports one byte past the cursor, so the column counts the offending byte from one; in "[1;"
  // the ';' at offset 2 is reported at column 3.
  bool fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }
  bool skip_ws_peek(char& c);
  bool parse_string(std::string_view& out);
  bool fail_utf8();
  bool parse_number(Number& out);
  // The number that is the next value; another value is an invalid type, `expected` naming what
  // was wanted.
  bool take_number(Number& out, std::string_view expected);
  bool parse_literal(std::string_view rest);
  bool invalid_type(std::string_view expected);
  bool enter();
  bool close_structure();
  // Steps to the next item of the open structure: has = false (and the structure closed) at its
  // end, else `c` is the item's first character.
  bool next_item(const Closing& closing, char& c, bool& has);
  bool parse_value(Value& out);
  bool skip_string();
  // The string at the reader as one of `names`: its index, else an unknown-variant failure.
  bool parse_variant_name(std::span<const std::string_view> names, std::size_t& index);

  // Not owned: the text must outlive the reader, because the views that parse_string hands out
  // point into it or into scratch_.
  std::string_view text_;
  bool positions_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<bool> first_;  // per open structure: no element read yet
  // Reused by every string that has escapes, so a view into it holds only until the next such
  // string is parsed.
  std::string scratch_;      // decoded string with escapes
};

constexpr bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// The failure codecs report; it is placed at the cursor, which is just after the value last read.
bool TextReader::fail(std::string message) {
  return fail_at(pos_, message);
}

bool TextReader::fail_at(std::size_t pos, std::string_view message) {
  if (!positions_) {
    error_.message = std::string(message);
    return false;
  }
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

// Leaves the cursor on the first non-whitespace byte without consuming it; false means the text
// ended, and each caller picks its own EOF message.
bool TextReader::skip_ws_peek(char& c) {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  c = text_[pos_];
  return true;
}

// Matches the rest of a true, false or null literal byte by byte: "nul" at the end fails with EOF,
// while "nulx" fails at the x with expected ident.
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

// Encodes a code point as one to four UTF-8 bytes; U+00E9 gives 0xC3 0xA9. The only caller,
// parse_string, passes at most 0x10FFFF and never a lone surrogate.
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
  // If the offset returned lies at or past the end of the text, the string is reported as
  // unfinished there. Otherwise the error is placed one byte past that offset, as fail_peek places
  // it.
  const std::size_t bad = utf8_ill_formed_end(text_, pos_);
  if (bad >= text_.size()) return fail_at(text_.size(), "EOF while parsing a string");
  return fail_at(bad + 1, "invalid UTF-8 found while parsing a string");
}

// At the opening quote. `out` views the source when the string has no escapes, else scratch_.
bool TextReader::parse_string(std::string_view& out) {
  ++pos_;
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  // Fast path: while the bytes are plain ASCII or accepted UTF-8 sequences, nothing is copied, and
  // a closing quote yields a view into the source. The first backslash switches to the copying
  // loop.
  while (pos_ < n) {
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (kPlainStringByte[c]) {
      ++pos_;
      continue;
    }
    if (c == '"') {
      out = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') break;
    // Raw control bytes, newline and tab included, must be escaped; the cursor steps past the byte
    // first, so the column points at it.
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A zero length is taken as an ill-formed sequence.
    const std::size_t len = utf8_length(text_, pos_);
    if (len == 0) return fail_utf8();
    pos_ += len;
  }
  // The loop ends either at a backslash or at the end of the text; this check tells the two apart.
  if (pos_ >= n) return fail_here("EOF while parsing a string");

  // Copies the prefix that has no escapes, so scratch_ holds the decoded string from its start.
  scratch_.assign(text_.data() + start, pos_ - start);
  // Reads exactly four hex digits, the most significant first, so "00e9" gives 0xE9. A byte that
  // is not a hex digit fails after it is consumed.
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
    // A backslash as the last byte leaves the loop and reaches the EOF failure.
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
        // A trailing surrogate with no leading one before it is refused.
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
  std::uint64_t mag = 0;
  bool overflow = false;
  // Leading zeros are refused: "01" fails at its second digit, while "0.5" and "0e1" carry on.
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') return fail_peek("invalid number");
  } else {
    while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') {
      unsigned d = static_cast<unsigned>(text_[pos_] - '0');
      // Checks before multiplying that mag * 10 + d stays within UINT64_MAX. After an overflow the
      // digits are still consumed but mag stops growing; 18446744073709551616 overflows at its
      // last digit and becomes a float.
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
    // Negative magnitudes from 1 to 2^63 fit int64. 0 - mag wraps in unsigned arithmetic, so a
    // magnitude of 2^63 gives INT64_MIN without signed overflow. -0 fails this test and becomes a
    // float.
    if (mag != 0 && mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Negative;
      out.i = static_cast<std::int64_t>(0 - mag);
      return true;
    }
  }
  // Fractions, exponents, -0 and integers beyond 64 bits are floating numbers.
  double f = 0;
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, f);
  // from_chars reports out of range for both overflow and underflow and leaves f untouched.
  // strtod's infinite result picks out overflow, so 1e400 fails while 1e-400 is kept as 0.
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

// The string is copied out because the view may point into scratch_; `expected` is used only in an
// invalid-type message.
bool TextReader::read_string(std::string& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '"') return invalid_type(expected);
  std::string_view s;
  if (!parse_string(s)) return false;
  out.assign(s);
  return true;
}

// out is set before the literal is checked, so it may change even when the read fails.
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

bool TextReader::take_number(Number& out, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  return parse_number(out);
}

// max is the target's limit. With max 255, "256" and "-1" fail as invalid values, while "1.0"
// fails as an invalid type, because any fraction or exponent makes a float.
bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width) {
  Number num;
  if (!take_number(num, width)) return false;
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

// Unsigned results are checked against max and Negative ones against min. Zero always arrives as
// Unsigned, and "-0" is a float, so it is refused as an invalid type.
bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             std::string_view width) {
  Number num;
  if (!take_number(num, width)) return false;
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

// Every kind of number widens to double; an integer above 2^53 may round.
bool TextReader::read_number(double& out, std::string_view expected) {
  Number num;
  if (!take_number(num, expected)) return false;
  out = num.kind == Number::Unsigned   ? static_cast<double>(num.u)
        : num.kind == Number::Negative ? static_cast<double>(num.i)
                                       : num.f;
  return true;
}

// Consumes only a null. For any other value, was_null stays false and the cursor is left on that
// value for the next read.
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

// Refuses to open a structure beyond kMaxDepth, reporting one past the bracket. Each enter pushes
// one flag and close_structure pops it, so first_ always has depth_ entries.
bool TextReader::enter() {
  if (depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++depth_;
  ++pos_;
  first_.push_back(true);
  return true;
}

// The caller has already seen the closing bracket at the cursor.
bool TextReader::close_structure() {
  ++pos_;
  --depth_;
  first_.pop_back();
  return true;
}

// accept limits which bracket counts; with Accept::Object a '[' fails as an invalid type reading
// "sequence". found tells the codec whether to call next_key or next_element.
bool TextReader::begin(Accept accept, Structure& found, std::string_view expected) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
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

// The first item needs no comma and each later one needs exactly one. "[1,]" fails with trailing
// comma at the ']', and "[1 2]" fails with expected `,` or `]` at the 2.
bool TextReader::next_item(const Closing& closing, char& c, bool& has) {
  if (!skip_ws_peek(c)) return fail_here(closing.eof);
  if (c == closing.bracket) {
    has = false;
    return close_structure();
  }
  if (!first_.back()) {
    if (c != ',') return fail_peek(closing.separator);
    ++pos_;
    if (!skip_ws_peek(c)) return fail_here(closing.eof);
    if (c == closing.bracket) return fail_peek("trailing comma");
  }
  first_.back() = false;
  has = true;
  return true;
}

// Leaves the cursor at the member's value, which the caller must read or skip before asking again.
// key may view scratch_, so it holds only until the next string is parsed.
bool TextReader::next_key(std::string_view& key, bool& has) {
  char c = 0;
  if (!next_item(kObjectClosing, c, has)) return false;
  if (!has) return true;
  if (c != '"') return fail_peek("key must be a string");
  if (!parse_string(key)) return false;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

bool TextReader::next_element(bool& has) {
  char c = 0;
  return next_item(kListClosing, c, has);
}

// Whatever count was consumed, only ']' may follow, after whitespace.
bool TextReader::finish_array(std::size_t) {
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a list");
  if (c == ']') return close_structure();
  return fail_peek("trailing characters");
}

bool TextReader::parse_variant_name(std::span<const std::string_view> names, std::size_t& index) {
  std::string_view name;
  if (!parse_string(name)) return false;
  auto i = find_name(names, name);
  if (!i) return fail_here(unknown_variant_message(name, names));
  index = *i;
  return true;
}

// Accepts a variant either as a bare string, "a", or as a one-member object whose value is null,
// {"a": null}. The object form checks the depth limit but never enters it, so depth_ and first_
// stay unchanged. Other values fail with expected value rather than an invalid type.
bool TextReader::read_variant(std::span<const std::string_view> names, std::string_view type_name,
                              std::size_t& index) {
  (void)type_name;
  char c = 0;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c == '"') return parse_variant_name(names, index);
  if (c != '{') return fail_peek("expected value");
  // {"variant": null}
  if (depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  ++pos_;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing a value");
  if (c != '"') return fail_peek("expected value");
  std::size_t found = 0;
  if (!parse_variant_name(names, found)) return false;
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != ':') return fail_peek("expected `:`");
  ++pos_;
  bool was_null = false;
  if (!take_null(was_null)) return false;
  if (!was_null) return invalid_type("unit variant");
  if (!skip_ws_peek(c)) return fail_here("EOF while parsing an object");
  if (c != '}') return fail_peek("expected value");
  ++pos_;
  index = found;
  return true;
}

bool TextReader::skip_string() {
  std::string_view ignored;
  return parse_string(ignored);
}

// Consumes one value of any kind with the same checks as parse_value but builds nothing. Nested
// structures recurse, bounded by the depth limit.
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

// Builds a value tree with the same syntax checks as the typed reads. Integers keep their exact
// 64-bit form as unsigned or signed, and other numbers are stored as double.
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
      out = Value::array();
      for (;;) {
        bool has = false;
        if (!next_element(has)) return false;
        if (!has) return true;
        // The element is appended first and then parsed in place.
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

// Succeeds only when whitespace alone remains; "1 2" fails with trailing characters at the 2.
bool TextReader::finish_document() {
  char c = 0;
  if (!skip_ws_peek(c)) return true;
  return fail_peek("trailing characters");
}

// Records where the next value starts without consuming it, for object_members to slice from.
bool TextReader::value_start(std::size_t& at) {
  char c = 0;
  if (!skip_ws_peek(c)) return false;
  at = pos_;
  return true;
}

std::expected<Value, JsonError> parse_value(std::string_view text, Positions positions) {
  TextReader r(text, positions);
  Value v;
  if (!r.read_any(v) || !r.finish_document()) return std::unexpected(r.error());
  return v;
}

// Each member's value is the exact source slice from its first byte to where skip stopped, so
// {"a": [1, 2]} gives key a with value "[1, 2]". Positions are always shown here.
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
    // value_start fails only at the end of the text and sets no message, so one is supplied here.
    if (!r.value_start(start) || !r.skip()) {
      if (r.error().message.empty()) r.fail("EOF while parsing a value");
      return std::unexpected(r.error());
    }
    member.value = text.substr(start, r.position() - start);
    out.push_back(std::move(member));
  }
  if (!r.finish_document()) return std::unexpected(r.error());
  return out;
}

// The codec reads into target and then the trailing text is checked; the first failure's error is
// returned.
std::expected<void, JsonError> detail::read_text(std::string_view text, ReadInto read, void* target,
                                                 Positions positions) {
  TextReader r(text, positions);
  if (!read(r, target) || !r.finish_document()) return std::unexpected(r.error());
  return {};
}

bool is_valid_utf8(std::string_view s) {
  return utf8_is_valid(s);
}

}  // namespace vantrel::json
