/*
 * Exercises the JSON layer: records described by `Record<T>` field tuples and enums described by
 * `Enum<T>` name tables are read from text with `from_text`, or from a `Value` tree with
 * `from_value`, and written back with `to_text`, `to_value` and `write_value`. Most reader tests
 * start from `doc_with`, which builds one valid `Sample` document and patches a single member.
 * Each case then checks the exact error text, line and column. Writer tests cover member order,
 * omitted defaults, escaping, replacement of bytes that are not UTF-8, and the shortest text for
 * numbers. The UTF-8 helpers `is_valid_utf8`, `path_text` and `utf8_char_count` are tested last.
 */
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::json {
namespace {

// Read from the lowercase names in `Enum<Shade>`; the reader also takes a one-key map such as
// {"auto":null}.
enum class Shade { Light, Dark, Auto };

// Nested record held in `Sample::parts`; the reader also takes it as an array, so [3] reads but []
// is refused as too short.
struct Part {
  std::uint32_t size = 0;
  // Declared with `omit_if_none`, so an empty note is left out on write: {"size":3}.
  std::optional<std::string> note;
};

// A single plain float, used to show narrowing without the `FiniteF32` codec.
struct Gain {
  float level = 0;
};

// Every member is declared with `omit_if_default`, so a default-built `Extras` writes as {}.
struct Extras {
  std::string id;
  // Matches the factory passed to `defaulted` below; if the two differed, an untouched record
  // would write its options.
  Value options = Value::object();
  bool managed = false;
};

// Touches every supported member kind. An 11-element positional array reads, so the trailing
// defaulted members may be absent in that form.
struct Sample {
  std::string name;
  std::uint16_t port = 0;
  std::int32_t offset = 0;
  // Takes values up to 18446744073709551615; one more is lexed as a floating point number and
  // refused.
  std::uint64_t big = 0;
  float ratio = 0;
  double weight = 0;
  bool on = false;
  Shade shade = Shade::Light;
  std::optional<std::string> label;
  std::vector<Part> parts;
  // Holds any JSON; on read the last of repeated keys wins, and keys are written sorted.
  Value extra;
  std::vector<std::string> tags;
  // The reader defaults this to true when it is absent, but a default-built `Sample` holds false
  // and writes "flag":false.
  bool flag = false;
};

}  // namespace

template <>
struct Enum<Shade> {
  static constexpr std::string_view name = "Shade";
  // Names are matched case-sensitively, so "Dark" is refused. Position in this array maps to the
  // enumerator, so the order must follow the enum.
  static constexpr std::array<std::string_view, 3> names{"light", "dark", "auto"};
};

template <>
struct Record<Gain> {
  static constexpr std::string_view name = "Gain";
  // No codec is given, so 1e39 narrows to infinity, and infinity is written as null.
  static constexpr auto fields = std::tuple{required("level", &Gain::level)};
};

template <>
struct Record<Extras> {
  static constexpr std::string_view name = "Extras";
  // The `options` factory must equal the member initializer so that omit-if-default holds for new
  // records. `managed` uses the type's default, false.
  static constexpr auto fields = std::tuple{
      required("id", &Extras::id).omit_if_default(),
      defaulted("options", &Extras::options, [] { return Value::object(); }).omit_if_default(),
      defaulted("managed", &Extras::managed).omit_if_default(),
  };
};

template <>
struct Record<Part> {
  static constexpr std::string_view name = "Part";
  // `size` is required, so {} is refused with "missing field `size`".
  static constexpr auto fields = std::tuple{
      required("size", &Part::size),
      optional("note", &Part::note).omit_if_none(),
  };
};

template <>
struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order of this tuple is the write order and the positional array order. `FiniteF32` refuses
  // a ratio that would narrow to infinity. `tags` defaults to empty, and `flag` defaults to true
  // through its factory.
  static constexpr auto fields = std::tuple{
      required("name", &Sample::name),
      required("port", &Sample::port),
      required("offset", &Sample::offset),
      required("big", &Sample::big),
      required("ratio", &Sample::ratio).with_codec<FiniteF32>(),
      required("weight", &Sample::weight),
      required("on", &Sample::on),
      required("shade", &Sample::shade),
      optional("label", &Sample::label),
      required("parts", &Sample::parts),
      required("extra", &Sample::extra),
      defaulted("tags", &Sample::tags),
      defaulted("flag", &Sample::flag, [] { return true; }),
  };
};

namespace {

// A complete document with one member replaced (or removed when `value` is empty).
std::string doc_with(const std::string& key, const std::string& value) {
  // The eleven required and optional members in declared order; `tags` and `flag` are left out so
  // that their defaults apply.
  const std::vector<std::pair<std::string, std::string>> base = {
      {"name", "\"n\""}, {"port", "80"},  {"offset", "-5"},  {"big", "7"},
      {"ratio", "0.5"},  {"weight", "2"}, {"on", "true"},    {"shade", "\"dark\""},
      {"label", "null"}, {"parts", "[]"}, {"extra", "null"},
  };
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : base) {
    // The key is compared to each base member; `doc_with("", "")` matches none and returns the
    // base unchanged.
    std::string val = k == key ? value : v;
    if (k == key && value.empty()) continue;
    // A comma goes before every written member but the first, so dropping "name" does not leave a
    // leading comma.
    if (!first) out += ",";
    first = false;
    out += "\"" + k + "\":" + val;
  }
  // Keys absent from `base` are appended at the end; "zzz" is not a `Sample` member, so the reader
  // must skip it.
  if (key == "tags" || key == "flag" || key == "zzz") out += ",\"" + key + "\":" + value;
  return out + "}";
}

struct ReadCase {
  std::string text;
  // A prefix of the expected message, so a case can stop before the column number.
  std::string error;  // empty: must read
};

// Columns are 1-based and point at the offending character. In {"name":"a","name":{ the duplicate
// is reported at column 19, the colon after the second key, before its unfinished value is read.
TEST(JsonReader, ReportsEachFaultWithItsTextAndPosition) {
  const std::vector<ReadCase> cases = {
      {doc_with("name", ""), "missing field `name` at line 1 column "},
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"a","name":{)", "duplicate field `name` at line 1 column 19"},
      {doc_with("name", "5"), "invalid type: integer `5`, expected a string"},
      {doc_with("name", "null"), "invalid type: null, expected a string"},
      {doc_with("name", "true"), "invalid type: boolean `true`, expected a string"},
      {doc_with("name", "[1]"), "invalid type: sequence, expected a string"},
      {doc_with("name", "{}"), "invalid type: map, expected a string"},
      {doc_with("port", "70000"), "invalid value: integer `70000`, expected u16"},
      {doc_with("port", "-1"), "invalid value: integer `-1`, expected u16"},
      {doc_with("port", "8.0"), "invalid type: floating point `8.0`, expected u16"},
      {doc_with("port", "\"80\""), "invalid type: string \"80\", expected u16"},
      {doc_with("offset", "2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {doc_with("offset", "-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {doc_with("big", "18446744073709551615"), ""},
      {doc_with("big", "18446744073709551616"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {doc_with("ratio", "1e39"), "invalid value: floating point `1e39`, expected f32"},
      {doc_with("ratio", "\"x\""), "invalid type: string \"x\", expected f32"},
      {doc_with("weight", "1e400"), "number out of range"},
      {doc_with("on", "1"), "invalid type: integer `1`, expected a boolean"},
      {doc_with("shade", "\"Dark\""),
       "unknown variant `Dark`, expected one of `light`, `dark`, `auto`"},
      {doc_with("shade", R"({"auto":null})"), ""},
      {doc_with("shade", R"({"auto":1})"), "invalid type: integer `1`, expected unit variant"},
      {doc_with("shade", "5"), "expected value"},
      {doc_with("parts", "null"), "invalid type: null, expected a sequence"},
      {doc_with("parts", "[5]"), "invalid type: integer `5`, expected struct Part"},
      {doc_with("parts", "[{}]"), "missing field `size`"},
      {doc_with("parts", "[[3]]"), ""},
      {doc_with("parts", "[[]]"), "invalid length 0, expected struct Part with 2 elements"},
      {doc_with("parts", "[[3,null,4]]"), "trailing characters"},
      {doc_with("tags", "null"), "invalid type: null, expected a sequence"},
      {doc_with("zzz", R"({"deep":[1,{"x":[]}]})"), ""},
      {doc_with("zzz", "[1,]"), "trailing comma"},
      {"[\"n\",80,-5,7,0.5,2,true,\"dark\"]",
       "invalid length 9, expected struct Sample with 13 elements"},
      {"[\"n\",80,-5,7,0.5,2,true,\"dark\",null,[],null]", ""},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"name\" 1}", "expected `:` at line 1 column 9"},
      {"{\"name\":\"a\" \"port\":1}", "expected `,` or `}` at line 1 column 13"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {"{\"name\":01}", "invalid number at line 1 column 10"},
      {"{\"name\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"name\":\"\\x\"}", "invalid escape"},
      {"{\"name\":\"\\ud800\"}", "lone leading surrogate in hex escape"},
      {"{\"name\":tru}", "expected ident"},
      {doc_with("name", "\"a\"") + " x", "trailing characters at line 1 column "},
      {"\n\n  {\"name\": 5}", "invalid type: integer `5`, expected a string at line 3 column 12"},
  };
  // Every case calls the same `from_text<Sample>`, so the first member that fails decides the
  // message.
  for (const auto& c : cases) {
    auto r = from_text<Sample>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << " -> " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      // `rfind(prefix, 0) == 0` is a starts-with test. "{}" gives column 2, the closing brace
      // where `name` is found missing.
      EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u)
          << c.text << "\n  got:  " << r.error().message << "\n  want: " << c.error;
    }
  }
}

TEST(JsonReader, FillsKindsAndKeepsValues) {
  auto r = from_text<Sample>(
      R"({"zzz":{"a":[1,2]},"name":"h\u00e9\ud83d\ude00","port":65535,"offset":-2147483648,)"
      R"("big":18446744073709551615,"ratio":2,"weight":0.1,"on":false,"shade":"auto",)"
      R"("label":"x","parts":[{"size":1,"note":null},{"size":2,"note":""}],)"
      R"("extra":{"b":1,"a":[true,null,-1,1.5],"b":2}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "hé😀");
  EXPECT_EQ(r->port, 65535);
  EXPECT_EQ(r->offset, INT32_MIN);
  EXPECT_EQ(r->big, UINT64_MAX);
  // The integer 2 is accepted for a float member.
  EXPECT_EQ(r->ratio, 2.0f);
  EXPECT_EQ(r->shade, Shade::Auto);
  EXPECT_EQ(r->label, "x");
  ASSERT_EQ(r->parts.size(), 2u);
  // null for an optional member gives no value; "" gives a present, empty string.
  EXPECT_FALSE(r->parts[0].note.has_value());
  EXPECT_EQ(r->parts[1].note, "");
  EXPECT_TRUE(r->tags.empty());
  EXPECT_TRUE(r->flag);  // defaulted to true when absent
  // Any-value members keep the last of repeated keys and sort their keys.
  EXPECT_EQ(write_value(r->extra), R"({"a":[true,null,-1,1.5],"b":2})");
}

// The text reader and `parse_value` must report the same message and column. The column is the
// byte that breaks the sequence: in "ab\xff" that is the third byte, column 12. A sequence cut by
// the closing quote, as in "\xc3", reports the quote at column 11. A leading surrogate escape
// reports the end of the escape that follows it.
TEST(JsonReader, RefusesStringsThatAreNotUtf8) {
  // Each text is put inside the string at the start of {"name":"...": its first byte is column 10.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x80", "invalid UTF-8 found while parsing a string at line 1 column 10"},
      {"ab\xff", "invalid UTF-8 found while parsing a string at line 1 column 12"},
      {"\xc0\xaf", "invalid UTF-8 found while parsing a string at line 1 column 10"},
      {"\xc1\xbf", "invalid UTF-8 found while parsing a string at line 1 column 10"},
      {"\xe0\x80\xaf", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xf0\x80\x80\xaf", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xed\xa0\x80", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xed\xbf\xbf", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xf4\x90\x80\x80", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xf5\x80\x80\x80", "invalid UTF-8 found while parsing a string at line 1 column 10"},
      {"\xc3", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\xe4\xb8", "invalid UTF-8 found while parsing a string at line 1 column 12"},
      {"\xf0\x9f\x98", "invalid UTF-8 found while parsing a string at line 1 column 13"},
      {"\xe4x", "invalid UTF-8 found while parsing a string at line 1 column 11"},
      {"\\n\xff", "invalid UTF-8 found while parsing a string at line 1 column 12"},
      {"\\n\xe4\xb8", "invalid UTF-8 found while parsing a string at line 1 column 14"},
      {"\\ud800", "lone leading surrogate in hex escape at line 1 column 15"},
      {"\\ud800\\u0041", "lone leading surrogate in hex escape at line 1 column 21"},
      {"\\ud800\\ud800", "lone leading surrogate in hex escape at line 1 column 21"},
      {"\\udc00", "invalid unicode code point at line 1 column 15"},
      {"\\udc00\\ud800", "invalid unicode code point at line 1 column 15"},
  };
  for (const auto& [text, error] : cases) {
    const std::string doc = doc_with("name", "\"" + text + "\"");
    auto record = from_text<Sample>(doc);
    ASSERT_FALSE(record) << doc;
    EXPECT_EQ(record.error().message, error) << doc;
    // `parse_value` builds a `Value` tree with no record, so it checks the lexer alone.
    auto tree = parse_value(doc);
    ASSERT_FALSE(tree) << doc;
    EXPECT_EQ(tree.error().message, error) << doc;
  }
  // Keys, skipped members and a text that ends inside a sequence.
  EXPECT_EQ(parse_value("{\"\xff\":1}").error().message,
            "invalid UTF-8 found while parsing a string at line 1 column 3");
  // The key case above reports column 3, the bad byte right after the key's opening quote. Here a
  // skipped member's string is still checked for UTF-8.
  auto skipped = from_text<Sample>(doc_with("zzz", "[\"\xc0\xaf\"]"));
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message.rfind("invalid UTF-8 found while parsing a string", 0), 0u);
  // When the text ends inside a multi-byte sequence, the EOF error is reported, not a UTF-8 error.
  EXPECT_EQ(from_text<Sample>("{\"name\":\"\xe4").error().message,
            "EOF while parsing a string at line 1 column 10");
}

// Covers the lowest and highest code point of each sequence length, and both sides of the
// surrogate gap, from raw bytes and from escapes.
TEST(JsonReader, ReadsEveryLengthOfUtf8) {
  // U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF, then mixed texts.
  const std::vector<std::string> texts = {"\xc2\x80",
                                          "\xdf\xbf",
                                          "\xe0\xa0\x80",
                                          "\xed\x9f\xbf",
                                          "\xee\x80\x80",
                                          "\xef\xbf\xbf",
                                          "\xf0\x90\x80\x80",
                                          "\xf4\x8f\xbf\xbf",
                                          "é中文😀",
                                          "a\xf3\xa0\x80\x81z",
                                          "\\n😀",
                                          "\\u00e9中\\ud83d\\ude00"};
  for (const auto& text : texts) {
    const std::string doc = doc_with("name", "\"" + text + "\"");
    auto record = from_text<Sample>(doc);
    ASSERT_TRUE(record) << doc << ": " << record.error().message;
    auto tree = parse_value(doc);
    ASSERT_TRUE(tree) << doc << ": " << tree.error().message;
    // The record reader and the tree reader must decode to the same string.
    EXPECT_EQ((*tree)["name"], record->name);
    EXPECT_TRUE(is_valid_utf8(record->name)) << doc;
    // Only escape-free texts decode to their own bytes, so only those are compared with the input.
    if (text.find('\\') == std::string::npos) {
      EXPECT_EQ(record->name, text);
    }
  }
  EXPECT_EQ(from_text<Sample>(doc_with("name", R"("\u00e9中\ud83d\ude00")"))->name, "é中😀");
}

// 1e39 is above the largest float, so a plain float member narrows it to infinity, which writes as
// null.
TEST(JsonReader, PlainF32NarrowsWhileFiniteF32Refuses) {
  auto gain = from_text<Gain>(R"({"level":1e39})");
  ASSERT_TRUE(gain) << gain.error().message;
  EXPECT_TRUE(std::isinf(gain->level));
  EXPECT_EQ(to_text(*gain), R"({"level":null})");
  // 0.1 is rounded to the nearest float, so it equals 0.1f exactly.
  EXPECT_EQ(from_text<Gain>(R"({"level":0.1})")->level, 0.1f);
  // The same number in a field described with FiniteF32 is refused (see the table above).
  EXPECT_FALSE(from_text<Sample>(doc_with("ratio", "1e39")));
}

TEST(JsonReader, NestingLimitIs127Levels) {
  // `levels - 1` arrays inside the record's object make `levels` open containers in all.
  auto nested = [](int levels) {
    // The record's own object is the first level.
    return doc_with("extra", std::string(levels - 1, '[') + std::string(levels - 1, ']'));
  };
  EXPECT_TRUE(from_text<Sample>(nested(127)).has_value());
  auto r = from_text<Sample>(nested(128));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("recursion limit exceeded"), std::string::npos);
  // The record object plus 127 arrays is 128 levels, so a skipped member counts depth as well.
  auto skipped = from_text<Sample>(doc_with("zzz", std::string(127, '[') + std::string(127, ']')));
  ASSERT_FALSE(skipped);
  EXPECT_NE(skipped.error().message.find("recursion limit exceeded"), std::string::npos);
}

// `from_value` works on a parsed tree, so messages carry no position and are compared in full. Its
// messages differ from the text reader's for enums and arrays.
TEST(JsonValueReader, SortedKeysAndNoPositions) {
  struct Case {
    std::string patch_key;
    Value value;
    std::string error;
  };
  // No member is patched, so this is the valid base document as a tree.
  auto base = *parse_value(doc_with("", ""));
  const std::vector<Case> cases = {
      {"port", 80, ""},
      {"port", -1, "invalid value: integer `-1`, expected u16"},
      {"port", 2.0, "invalid type: floating point `2.0`, expected u16"},
      {"shade", "x", "unknown variant `x`, expected one of `light`, `dark`, `auto`"},
      {"shade", Value::object(), "invalid value: map, expected map with a single key"},
      {"shade", 3, "invalid type: integer `3`, expected string or map"},
      {"shade", Value{{"dark", nullptr}}, ""},
      {"name", nullptr, "invalid type: null, expected a string"},
      {"ratio", 1e39, "invalid value: floating point `1e39`, expected f32"},
      {"parts", Value::array({Value::array({1, nullptr, 3})}),
       "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    Value v = base;
    // `operator[]` replaces the member in place; no other member changes.
    v[c.patch_key] = c.value;
    auto r = from_value<Sample>(v);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.patch_key << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << c.patch_key;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // Several faults: the value reader meets them in ascending key order.
  Value v = base;
  v["port"] = "x";
  v["name"] = 1;
  EXPECT_EQ(from_value<Sample>(v).error().message, "invalid type: integer `1`, expected a string");
}

// Writes members in declared order, not sorted. Only `Value` members sort their keys.
TEST(JsonWriter, DeclaredOrderBothStylesAndValueForm) {
  Sample s;
  s.name = "a\"b\\c\n\x01é";
  s.port = 1;
  s.offset = -2;
  // Written as "1.1", the shortest text for the float, not the longer text of its double widening.
  s.ratio = 1.1f;
  // Infinity has no JSON form, so it is written as null.
  s.weight = std::numeric_limits<double>::infinity();
  s.parts = {{3, std::nullopt}, {4, "n"}};
  s.extra = Value{{"z", 1}, {"a", Value::array()}};
  EXPECT_EQ(to_text(s),
            R"({"name":"a\"b\\c\n\u0001é","port":1,"offset":-2,"big":0,"ratio":1.1,)"
            R"("weight":null,"on":false,"shade":"light","label":null,)"
            R"("parts":[{"size":3},{"size":4,"note":"n"}],"extra":{"a":[],"z":1},"tags":[],)"
            R"("flag":false})");
  Part p{7, "x"};
  // Pretty style indents by two spaces and puts ": " between key and value.
  EXPECT_EQ(to_text(p, Style::Pretty), "{\n  \"size\": 7,\n  \"note\": \"x\"\n}");
  // Empty containers stay "{}" even in pretty style; array items each go on their own line.
  EXPECT_EQ(write_value(Value{{"b", Value::object()}, {"a", Value::array({1})}}, Style::Pretty),
            "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");

  // The tree gets the same forms as the text: null for infinity, the enum's name, and no "note"
  // key when the note is empty.
  Value v = to_value(s);
  EXPECT_TRUE(v["weight"].is_null());
  EXPECT_EQ(v["shade"], "light");
  EXPECT_FALSE(v["parts"][0].contains("note"));
  // The value form reads back to the same record.
  s.weight = 0.25;
  auto back = from_value<Sample>(to_value(s));
  ASSERT_TRUE(back) << back.error().message;
  // The float ratio comes back as the same float after the trip through the tree.
  EXPECT_EQ(back->ratio, 1.1f);
}

TEST(JsonWriter, DefaultMembersLeftOutWhenAsked) {
  // An empty id counts as default and is left out. An array for options differs from the default
  // object, so it is written.
  const std::pair<Extras, std::string> cases[] = {
      {{}, "{}"},
      {{"a", Value::object(), false}, R"({"id":"a"})"},
      {{"", Value{{"k", 1}}, false}, R"({"options":{"k":1}})"},
      {{"a", Value::object(), true}, R"({"id":"a","managed":true})"},
      {{"", Value::array(), true}, R"({"options":[],"managed":true})"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(to_text(record), text);
    // `to_value` must leave out the same members. Both sides pass through `write_value`, so only
    // content is compared, not key order.
    EXPECT_EQ(write_value(to_value(record)), write_value(Value::parse(text)));
  }
  // Missing members get their defaults on read: options from its factory, managed as false.
  auto back = from_text<Extras>(R"({"id":"x"})");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->options, Value::object());
  EXPECT_FALSE(back->managed);
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each ill-formed sequence (its longest valid start, or one byte) becomes one U+FFFD.
  const std::string r = "\xef\xbf\xbd";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xff-", "a" + r + "-"},
      {"\x80", r},
      {"\xc0\xaf", r + r},
      {"\xe0\x80\xaf", r + r + r},
      {"\xed\xa0\x80", r + r + r},
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\xe4\xb8", r},
      {"\xe4\xb8x\xf0\x9f\x98", r + "x" + r},
      {"\xe4\xb8\"", r + "\\\""},
      {"é中😀\xf4\x8f\xbf\xbf", "é中😀\xf4\x8f\xbf\xbf"},
  };
  // The quoted output must parse again, which shows every replacement gives valid UTF-8.
  for (const auto& [text, literal] : cases) {
    std::string quoted;
    // A cut sequence before a quote gives one U+FFFD and leaves the quote to be escaped, not
    // swallowed.
    append_quoted(quoted, text);
    EXPECT_EQ(quoted, "\"" + literal + "\"") << text;
    EXPECT_TRUE(parse_value(quoted)) << quoted;
  }
  Part p{1, "x\xff"};
  // `to_text` and `write_value` apply the same replacement to keys and values.
  EXPECT_EQ(to_text(p), "{\"size\":1,\"note\":\"x" + r + "\"}");
  EXPECT_EQ(write_value(Value{{"k\xc3", "v\xc3"}}), "{\"k" + r + "\":\"v" + r + "\"}");
}

// Whole doubles keep ".0". 1e15 is written in full, while 1e16 switches to an exponent. NaN
// becomes null, and -0.0 keeps its sign.
TEST(JsonWriter, ShortestNumberTexts) {
  const std::vector<std::pair<double, std::string>> f64 = {
      {2.0, "2.0"},           {0.1, "0.1"},       {-0.0, "-0.0"},
      {24000.5, "24000.5"},   {1e20, "1e20"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {1.5e-7, "1.5e-7"}, {0.00001, "0.00001"},
      {std::nan(""), "null"},
  };
  for (const auto& [v, text] : f64) {
    std::string s;
    append_f64(s, v);
    EXPECT_EQ(s, text);
  }
  const std::vector<std::pair<float, std::string>> f32 = {
      {1.1f, "1.1"}, {1.0f, "1.0"}, {0.3f, "0.3"}, {3.4028235e38f, "3.4028235e38"}};
  for (const auto& [v, text] : f32) {
    std::string s;
    append_f32(s, v);
    EXPECT_EQ(s, text);
  }
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("héllo 中文 😀 \xf4\x8f\xbf\xbf"));
  // Each text is ill-formed: a stray byte, a cut sequence, an overlong form, a surrogate, or a
  // code point above U+10FFFF.
  for (std::string bad :
       {"\xff", "\x80", "\xc3", "\xe4\xb8", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
        "\xf0\x80\x80\xaf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, PathTextReplacesIllFormedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/小明/ref.wav", "/v/小明/ref.wav"},
      {"/v/a\xff"
       "b",
       "/v/a\uFFFDb"},
      {"/v/\xe5\xb0/x", "/v/\uFFFD/x"},              // cut sequence: one replacement
      {"/v/\xed\xa0\x80", "/v/\uFFFD\uFFFD\uFFFD"},  // surrogate: byte by byte
      {"/v/\xc0\xaf", "/v/\uFFFD\uFFFD"},            // overlong slash
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(path_text(raw), text) << raw;
}

// Counts every byte that is not a continuation byte. Two continuation bytes alone count 0, and a
// cut lead byte counts 1.
TEST(Utf8, CharCountCountsBytesThatStartASequence) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},         {"abc", 3},      {"语音", 2},     {"a😀b", 3},
      {"\xff\xfe", 2}, {"\x80\xbf", 0}, {"\xe8\xaf", 1},  // cut sequence: its lead byte
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(utf8_char_count(text), count) << text;
}

}  // namespace
}  // namespace vantrel::json
