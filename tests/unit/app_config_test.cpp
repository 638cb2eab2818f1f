/*
 * Checks the settings record against its JSON forms. It covers the exact compact and pretty texts
 * of the defaults, the exact error message for each refused document, the values and written-back
 * text of accepted documents, how numbers and strings are written, and the conversion to and from
 * a json::Value. Most read cases go through both readers, text and strictly parsed value, so the
 * two paths are held to the same results. Documents are built from the default record by doc and
 * positional, which keep its key order so that error columns can be counted by hand.
 */
#include "core/app_config.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {
namespace {

// The 38 default entries in written order; serialize_app_config must produce this text byte for
// byte. The helpers below also take their key order and positions from it: outputDir is the 15th,
// serverPort the 22nd, windowSize the 38th.
const std::string kDefaultCompact =
    R"({"theme":"dark","locale":"zh-CN","windowTitle":"VANTREL-TTS 通用语音合成工具",)"
    R"("family":"qwen3_tts","modelId":"qwen3-tts-1_7b-customvoice-16","quant":"16",)"
    R"("language":"zh","voiceMode":"preset","speed":1.0,"streaming":true,"candidates":1,)"
    R"("segmentMaxChars":300,"segmentSilenceMs":300,"timeoutSec":120,"outputDir":null,)"
    R"("format":"wav","sampleRate":0,"mp3Bitrate":192,"backend":"auto","deviceIndex":0,)"
    R"("threads":0,"serverPort":0,"autoStartServer":true,"maxLoadedModels":1,)"
    R"("idleUnloadMs":600000,"minFreeMemoryMb":1024,"busyTimeoutMs":300000,"vramBudgetMb":0,)"
    R"("unloadAfterGenerate":false,"downloadSource":"auto","downloadConcurrency":3,)"
    R"("modelsDir":null,"githubMirror":"","showAdvanced":false,"advanced":{},)"
    R"("sidePanelCollapsed":false,"sidePanelWidth":360,"windowSize":{"width":1360,"height":860}})";

// Pretty form: two spaces per level, ": " after a key, and an empty object kept as {}.
const std::string kDefaultPretty = R"({
  "theme": "dark",
  "locale": "zh-CN",
  "windowTitle": "VANTREL-TTS 通用语音合成工具",
  "family": "qwen3_tts",
  "modelId": "qwen3-tts-1_7b-customvoice-16",
  "quant": "16",
  "language": "zh",
  "voiceMode": "preset",
  "speed": 1.0,
  "streaming": true,
  "candidates": 1,
  "segmentMaxChars": 300,
  "segmentSilenceMs": 300,
  "timeoutSec": 120,
  "outputDir": null,
  "format": "wav",
  "sampleRate": 0,
  "mp3Bitrate": 192,
  "backend": "auto",
  "deviceIndex": 0,
  "threads": 0,
  "serverPort": 0,
  "autoStartServer": true,
  "maxLoadedModels": 1,
  "idleUnloadMs": 600000,
  "minFreeMemoryMb": 1024,
  "busyTimeoutMs": 300000,
  "vramBudgetMb": 0,
  "unloadAfterGenerate": false,
  "downloadSource": "auto",
  "downloadConcurrency": 3,
  "modelsDir": null,
  "githubMirror": "",
  "showAdvanced": false,
  "advanced": {},
  "sidePanelCollapsed": false,
  "sidePanelWidth": 360,
  "windowSize": {
    "width": 1360,
    "height": 860
  }
})";

using Ordered = nlohmann::ordered_json;

const Ordered& default_entries() {
  // ordered_json keeps document order in items(), which doc and positional rely on. The text is
  // parsed once, on first use.
  static const Ordered entries = Ordered::parse(kDefaultCompact);
  return entries;
}

// The default record as compact text, with `first` (key, raw JSON value) placed at the start in
// place of the defaults' entries of those keys, and the keys in `drop` left out.
std::string doc(const std::vector<std::pair<std::string, std::string>>& first,
                const std::set<std::string>& drop = {}) {
  // out.size() > 1 means something already follows the "{", so a comma is needed. For example,
  // doc({{"theme","1"}}) gives {"theme":1,"locale":"zh-CN",...}: theme is not written again, and
  // any key in drop is skipped.
  std::string out = "{";
  std::set<std::string> done = drop;
  for (const auto& [key, raw] : first) {
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + raw;
    done.insert(key);
  }
  for (const auto& [key, value] : default_entries().items()) {
    if (done.contains(key)) continue;
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value.dump();
  }
  return out + "}";
}

// The default record in positional form, cut to its first `n` values.
std::string positional(std::size_t n, std::string extra = "") {
  // Stops once n values are taken; n of 38 or more gives every value. For example, positional(2)
  // is ["dark","zh-CN"].
  Ordered arr = Ordered::array();
  for (const auto& [key, value] : default_entries().items()) {
    if (arr.size() == n) break;
    arr.push_back(value);
  }
  std::string out = arr.dump();
  // Inserted before the final ']', so positional(38, "0") ends with
  // ...,{"width":1360,"height":860},0].
  if (!extra.empty()) out.insert(out.size() - 1, "," + extra);
  return out;
}

std::string nested_arrays(int levels) {
  // For example, 3 gives [[[]]]. Each '[' adds one nesting level to the document.
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// The value reader gets the document parsed strictly; nullopt when that parse is not the point.
std::optional<json::Value> as_value(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) return std::nullopt;
  return *v;
}

TEST(AppConfigWrite, DefaultsCompactAndPretty) {
  // Both texts are compared whole, so key order, spacing and number forms of every entry are all
  // fixed by this test.
  EXPECT_EQ(serialize_app_config(default_app_config()), kDefaultCompact);
  EXPECT_EQ(serialize_app_config_pretty(default_app_config()), kDefaultPretty);
}

TEST(AppConfigRead, RefusedDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    std::string text_error;
    // nullopt: the value reader is not asked (the document is not a value, or holds a key twice).
    std::optional<std::string> value_error;
  };
  // Dropping theme and locale still reports only theme, the first missing field. The column equals
  // the document's length, which puts it on the closing brace.
  const std::string missing_both = doc({}, {"theme", "locale"});
  const std::string missing_end = " at line 1 column " + std::to_string(missing_both.size());
  // Putting the override first makes its column easy to count. In {"serverPort":70000 the value
  // spans columns 15 to 19, and 19 is reported: errors point at the last character read. Text
  // errors carry a position; value errors never do, and the two readers can word the same fault
  // differently.
  const Case cases[] = {
      {"empty object", "{}", "missing field `theme` at line 1 column 2", "missing field `theme`"},
      {"locale and theme missing", missing_both, "missing field `theme`" + missing_end,
       "missing field `theme`"},
      {"number document", "5",
       "invalid type: integer `5`, expected struct AppConfig at line 1 column 1",
       "invalid type: integer `5`, expected struct AppConfig"},
      {"string document", R"("x")",
       R"(invalid type: string "x", expected struct AppConfig at line 1 column 3)",
       R"(invalid type: string "x", expected struct AppConfig)"},
      {"githubMirror null", doc({{"githubMirror", "null"}}),
       "invalid type: null, expected a string at line 1 column 20",
       "invalid type: null, expected a string"},
      {"serverPort 70000", doc({{"serverPort", "70000"}}),
       "invalid value: integer `70000`, expected u16 at line 1 column 19",
       "invalid value: integer `70000`, expected u16"},
      {"threads -1", doc({{"threads", "-1"}}),
       "invalid value: integer `-1`, expected u32 at line 1 column 13",
       "invalid value: integer `-1`, expected u32"},
      {"idleUnloadMs beyond u64", doc({{"idleUnloadMs", "18446744073709551616"}}),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 36",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"deviceIndex beyond i32", doc({{"deviceIndex", "2147483648"}}),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 25",
       "invalid value: integer `2147483648`, expected i32"},
      {"candidates 2.0", doc({{"candidates", "2.0"}}),
       "invalid type: floating point `2.0`, expected u32 at line 1 column 17",
       "invalid type: floating point `2.0`, expected u32"},
      {"candidates 1e0", doc({{"candidates", "1e0"}}),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 17",
       "invalid type: floating point `1.0`, expected u32"},
      {"speed string", doc({{"speed", R"("fast")"}}),
       R"(invalid type: string "fast", expected f32 at line 1 column 15)",
       R"(invalid type: string "fast", expected f32)"},
      {"speed null", doc({{"speed", "null"}}),
       "invalid type: null, expected f32 at line 1 column 13", "invalid type: null, expected f32"},
      {"speed beyond f32", doc({{"speed", "1e39"}}),
       "invalid value: floating point `1e39`, expected f32 at line 1 column 13",
       "invalid value: floating point `1e39`, expected f32"},
      {"streaming null", doc({{"streaming", "null"}}),
       "invalid type: null, expected a boolean at line 1 column 17",
       "invalid type: null, expected a boolean"},
      {"autoStartServer null", doc({{"autoStartServer", "null"}}),
       "invalid type: null, expected a boolean at line 1 column 23",
       "invalid type: null, expected a boolean"},
      {"quant Q8", doc({{"quant", R"("Q8")"}}),
       "unknown variant `Q8`, expected one of `16`, `q8`, `f32` at line 1 column 13",
       "unknown variant `Q8`, expected one of `16`, `q8`, `f32`"},
      {"quant two keys", doc({{"quant", R"({"q8":null,"16":null})"}}),
       "expected value at line 1 column 20", "invalid value: map, expected map with a single key"},
      {"quant number", doc({{"quant", "8"}}), "expected value at line 1 column 10",
       "invalid type: integer `8`, expected string or map"},
      {"backend unknown", doc({{"backend", R"("opencl")"}}),
       "unknown variant `opencl`, expected one of `auto`, `cuda`, `vulkan`, `metal`, `hip`, `cpu` "
       "at line 1 column 19",
       "unknown variant `opencl`, expected one of `auto`, `cuda`, `vulkan`, `metal`, `hip`, `cpu`"},
      {"windowSize [1280]", doc({{"windowSize", "[1280]"}}),
       "invalid length 1, expected struct WindowSize with 2 elements at line 1 column 20",
       "invalid length 1, expected struct WindowSize with 2 elements"},
      {"windowSize three values", doc({{"windowSize", "[1,2,3]"}}),
       "trailing characters at line 1 column 19",
       "invalid length 3, expected fewer elements in array"},
      {"windowSize width only", doc({{"windowSize", R"({"width":1})"}}),
       "missing field `height` at line 1 column 25", "missing field `height`"},
      {"windowSize text", doc({{"windowSize", R"("big")"}}),
       R"(invalid type: string "big", expected struct WindowSize at line 1 column 19)",
       R"(invalid type: string "big", expected struct WindowSize)"},
      {"unknown key malformed", doc({{"extra", "[1,]"}}), "trailing comma at line 1 column 13",
       std::nullopt},
      {"duplicate key, second value malformed", R"({"theme":"a","theme":[)",
       "duplicate field `theme` at line 1 column 21", std::nullopt},
      {"duplicate windowSize key", doc({{"windowSize", R"({"width":1,"width":2,"height":3})"}}),
       "duplicate field `width` at line 1 column 33", std::nullopt},
      {"theme first, both numbers", doc({{"theme", "1"}, {"locale", "2"}}),
       "invalid type: integer `1`, expected a string at line 1 column 10",
       "invalid type: integer `2`, expected a string"},
      {"locale first, both numbers", doc({{"locale", "2"}, {"theme", "1"}}),
       "invalid type: integer `2`, expected a string at line 1 column 11",
       "invalid type: integer `2`, expected a string"},
      {"trailing letter", kDefaultCompact + "x",
       "trailing characters at line 1 column " + std::to_string(kDefaultCompact.size() + 1),
       std::nullopt},
      {"trailing comma", R"({"theme":"a",})", "trailing comma at line 1 column 14", std::nullopt},
      {"comment", "{/* c */}", "key must be a string at line 1 column 2", std::nullopt},
      {"second line", "{\n  \"theme\": 7",
       "invalid type: integer `7`, expected a string at line 2 column 12", std::nullopt},
      {"empty array", "[]",
       "invalid length 0, expected struct AppConfig with 38 elements at line 1 column 2",
       "invalid length 0, expected struct AppConfig with 38 elements"},
      // outputDir (15th) takes its default; format (16th) is required.
      {"positional cut after 14", positional(14),
       "invalid length 15, expected struct AppConfig with 38 elements at line 1 column " +
           std::to_string(positional(14).size()),
       "invalid length 15, expected struct AppConfig with 38 elements"},
      // serverPort and autoStartServer take their defaults; maxLoadedModels is required.
      {"positional cut after 21", positional(21),
       "invalid length 23, expected struct AppConfig with 38 elements at line 1 column " +
           std::to_string(positional(21).size()),
       "invalid length 23, expected struct AppConfig with 38 elements"},
      {"positional with 39 values", positional(38, "0"),
       "trailing characters at line 1 column " + std::to_string(positional(38, "0").size() - 2),
       "invalid length 39, expected fewer elements in array"},
      {"128 levels", doc({{"advanced", nested_arrays(127)}}),
       "recursion limit exceeded at line 1 column 139", std::nullopt},
  };
  // The text reader must refuse every case with the exact message. The value reader is asked only
  // where value_error is set; such documents must parse to a value, or the case fails at the
  // ASSERT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = deserialize_app_config(c.doc);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().message, c.text_error);
    if (!c.value_error) continue;
    auto value = as_value(c.doc);
    ASSERT_TRUE(value.has_value());
    auto from_value = deserialize_app_config_from_value(*value);
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error().message, *c.value_error);
  }
}

TEST(AppConfigRead, AcceptedDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    std::function<void(const AppConfig&)> check;
    // What the compact text written back holds.
    std::vector<std::string> written;
  };
  // The documents also cover cases worth tracing. 2^64 is read as a floating point. 1e0 counts as
  // a float although whole. The quant map fails in text at its comma, column 20. Three windowSize
  // values fail in text at the third, column 19. theme and locale as numbers: the value reader
  // always reports locale, the earlier key in its sorted order. "128 levels" is 127 '[' inside the
  // outer object, and column 139 is the 127th '[' after the 12 characters of {"advanced":. In
  // positional, optional values count toward the length, so 14 values report 15 and 21 report 23.
  const Case cases[] = {
      {"33 required keys only",
       doc({}, {"outputDir", "serverPort", "autoStartServer", "modelsDir", "githubMirror"}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.serverPort, 0);
         EXPECT_TRUE(c.autoStartServer);
         EXPECT_EQ(c.githubMirror, "");
         EXPECT_FALSE(c.outputDir.has_value());
         EXPECT_FALSE(c.modelsDir.has_value());
       },
       {kDefaultCompact}},
      {"required keys with other values",
       doc({{"autoStartServer", "false"}, {"githubMirror", R"("https://m/")"}}),
       [](const AppConfig& c) {
         EXPECT_FALSE(c.autoStartServer);
         EXPECT_EQ(c.githubMirror, "https://m/");
       },
       {R"("autoStartServer":false,)", R"("githubMirror":"https://m/")"}},
      {"outputDir empty",
       doc({{"outputDir", R"("")"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.outputDir, std::optional<std::string>("")); },
       {R"("outputDir":"")"}},
      {"modelsDir text",
       doc({{"modelsDir", R"("D:\\models")"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.modelsDir, std::optional<std::string>("D:\\models")); },
       {R"("modelsDir":"D:\\models")"}},
      {"serverPort 80",
       doc({{"serverPort", "80"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.serverPort, 80); },
       {R"("serverPort":80,)"}},
      {"deviceIndex -1",
       doc({{"deviceIndex", "-1"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.deviceIndex, -1); },
       {R"("deviceIndex":-1,)"}},
      {"u64 maximum",
       doc({{"vramBudgetMb", "18446744073709551615"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.vramBudgetMb, 18446744073709551615ull); },
       {R"("vramBudgetMb":18446744073709551615,)"}},
      {"speed 2",
       doc({{"speed", "2"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.speed, 2.0f); },
       {R"("speed":2.0,)"}},
      {"speed 1.1",
       doc({{"speed", "1.1"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.speed, 1.1f); },
       {R"("speed":1.1,)"}},
      {"speed -0.25e1",
       doc({{"speed", "-0.25e1"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.speed, -2.5f); },
       {R"("speed":-2.5,)"}},
      {"quant {q8: null}",
       doc({{"quant", R"({"q8": null})"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.quant, Quant::Q8); },
       {R"("quant":"q8",)"}},
      {"enumeration texts",
       doc({{"voiceMode", R"("design")"},
            {"format", R"("flac")"},
            {"backend", R"("cpu")"},
            {"downloadSource", R"("community")"},
            {"quant", R"("f32")"}}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.voiceMode, VoiceMode::Design);
         EXPECT_EQ(c.format, AudioFormat::Flac);
         EXPECT_EQ(c.backend, Backend::Cpu);
         EXPECT_EQ(c.downloadSource, DownloadSource::Community);
         EXPECT_EQ(c.quant, Quant::F32);
       },
       {R"("quant":"f32",)", R"("voiceMode":"design",)", R"("format":"flac",)",
        R"("backend":"cpu",)", R"("downloadSource":"community",)"}},
      {"windowSize pair",
       doc({{"windowSize", "[1280, 720]"}}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.windowSize.width, 1280u);
         EXPECT_EQ(c.windowSize.height, 720u);
       },
       {R"("windowSize":{"width":1280,"height":720}})"}},
      {"windowSize reversed with extra key",
       doc({{"windowSize", R"({"x":[{}],"height":2,"width":1})"}}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.windowSize.width, 1u);
         EXPECT_EQ(c.windowSize.height, 2u);
       },
       {R"("windowSize":{"width":1,"height":2}})"}},
      {"unknown key",
       doc({{"extra", R"({"deep":[1,"x",null]})"}}),
       [](const AppConfig&) {},
       {kDefaultCompact}},
      {"advanced b, a, b",
       doc({{"advanced", R"({"b":1,"a":{"z":0,"y":[2]},"b":3})"}}),
       [](const AppConfig& c) {
         EXPECT_EQ(c.advanced, json::Value::parse(R"({"a":{"y":[2],"z":0},"b":3})"));
       },
       {R"("advanced":{"a":{"y":[2],"z":0},"b":3},)"}},
      {"advanced null",
       doc({{"advanced", "null"}}),
       [](const AppConfig& c) { EXPECT_TRUE(c.advanced.is_null()); },
       {R"("advanced":null,)"}},
      {"advanced number",
       doc({{"advanced", "1.5"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.advanced, json::Value(1.5)); },
       {R"("advanced":1.5,)"}},
      {"escaped texts",
       doc({{"theme", R"("a\"b\\\n\u0001\u6c49\/")"}}),
       [](const AppConfig& c) { EXPECT_EQ(c.theme, "a\"b\\\n\x01汉/"); },
       {R"("theme":"a\"b\\\n\u0001汉/",)"}},
      {"whitespace between tokens",
       "\r\n\t " + doc({{"theme", " \"x\" "}}) + " \n",
       [](const AppConfig& c) { EXPECT_EQ(c.theme, "x"); },
       {R"({"theme":"x",)"}},
      {"127 levels",
       doc({{"advanced", nested_arrays(126)}}),
       [](const AppConfig& c) { EXPECT_TRUE(c.advanced.is_array()); },
       {R"("advanced":)" + nested_arrays(126) + ","}},
      {"positional, all values", positional(38), [](const AppConfig&) {}, {kDefaultCompact}},
  };
  // Both readers must accept each case and pass the same check. The value reader's record must
  // also write the same text as the text reader's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = deserialize_app_config(c.doc);
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    c.check(*from_text);
    const std::string written = serialize_app_config(*from_text);
    for (const auto& part : c.written) EXPECT_NE(written.find(part), std::string::npos) << written;

    auto value = as_value(c.doc);
    ASSERT_TRUE(value.has_value());
    auto from_value = deserialize_app_config_from_value(*value);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    c.check(*from_value);
    EXPECT_EQ(serialize_app_config(*from_value), written);
  }
}

TEST(AppConfigWrite, ValueForms) {
  struct Case {
    std::function<void(AppConfig&)> change;
    std::string entry;
  };
  const Case cases[] = {
      {[](AppConfig& c) { c.speed = 0.1f; }, R"("speed":0.1,)"},
      {[](AppConfig& c) { c.speed = 1e-7f; }, R"("speed":1e-7,)"},
      {[](AppConfig& c) { c.speed = 1e20f; }, R"("speed":1e20,)"},
      {[](AppConfig& c) { c.speed = std::numeric_limits<float>::max(); },
       R"("speed":3.4028235e38,)"},
      {[](AppConfig& c) { c.speed = std::numeric_limits<float>::infinity(); }, R"("speed":null,)"},
      {[](AppConfig& c) { c.speed = std::nanf(""); }, R"("speed":null,)"},
      {[](AppConfig& c) { c.outputDir = "C:\\音频"; }, R"("outputDir":"C:\\音频",)"},
      {[](AppConfig& c) { c.theme = "\t\b\f\x1f"; }, R"("theme":"\t\b\f\u001f",)"},
      {[](AppConfig& c) {
         // Given b before a, the object is written with its keys sorted.
         c.advanced = {{"b", 1}, {"a", {true, nullptr}}};
       },
       R"("advanced":{"a":[true,null],"b":1},)"},
  };
  for (const auto& c : cases) {
    AppConfig config = default_app_config();
    c.change(config);
    const std::string text = serialize_app_config(config);
    EXPECT_NE(text.find(c.entry), std::string::npos) << text;
  }

  AppConfig nested = default_app_config();
  // Each nesting level adds two spaces, and an empty array stays [] on one line.
  nested.advanced = {{"k", json::Value::array()}, {"o", {{"x", 1}}}};
  const std::string pretty = serialize_app_config_pretty(nested);
  EXPECT_NE(
      pretty.find("  \"advanced\": {\n    \"k\": [],\n    \"o\": {\n      \"x\": 1\n    }\n  },\n"),
      std::string::npos)
      << pretty;
}

TEST(AppConfigValue, ObjectValueOfRecord) {
  AppConfig config = default_app_config();
  config.speed = std::numeric_limits<float>::infinity();
  config.modelsDir = "m";
  config.advanced = {{"x", {1, 2}}};
  // A missing optional and a non-finite speed both become null, while githubMirror stays an empty
  // string and quant is its string form.
  const json::Value v = app_config_to_value(config);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 38u);
  EXPECT_TRUE(v.at("speed").is_null());
  EXPECT_TRUE(v.at("outputDir").is_null());
  EXPECT_EQ(v.at("modelsDir"), "m");
  EXPECT_EQ(v.at("githubMirror"), "");
  EXPECT_EQ(v.at("quant"), "16");
  EXPECT_EQ(v.at("backend"), "auto");
  EXPECT_EQ(v.at("windowSize"), json::Value::parse(R"({"height":860,"width":1360})"));
  EXPECT_EQ(v.at("advanced"), config.advanced);
  // Entries come sorted by key.
  EXPECT_EQ(v.begin().key(), "advanced");

  // The value of a finite record reads back as the same record.
  config.speed = 0.3f;
  auto back = deserialize_app_config_from_value(app_config_to_value(config));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(serialize_app_config(*back), serialize_app_config(config));
}

TEST(AppConfigValue, QuantWriters) {
  // F16 is written as the text "16".
  EXPECT_EQ(quant_to_json_value(Quant::F16), json::Value("16"));
  EXPECT_EQ(quant_to_json_value(Quant::Q8), json::Value("q8"));
  EXPECT_EQ(quant_to_json_value(Quant::F32), json::Value("f32"));
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    json::Writer w(style);
    w.begin_object();
    w.key("id");
    w.string("a");
    // The field goes after another entry, which checks that it adds its own comma in compact style
    // and its own line and indent in pretty style.
    serialize_quant_field(w, Quant::Q8);
    w.end_object();
    EXPECT_EQ(std::move(w).take(), style == json::Style::Compact
                                       ? R"({"id":"a","quant":"q8"})"
                                       : "{\n  \"id\": \"a\",\n  \"quant\": \"q8\"\n}");
  }
}

}  // namespace
}  // namespace vantrel
