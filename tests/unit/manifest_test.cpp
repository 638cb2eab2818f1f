/*
 * Tests the family-manifest reader and writer. Reading goes through json::from_text or
 * parse_family_manifest, and bad input must be refused with an exact message and a line and column
 * position. Values that are read must be kept as written: absent versus null versus empty, the
 * last duplicate key winning, and maps sorted. The shipped set from load_family_manifests must
 * match a fixed table row by row and in totals. Writing covers to_text and the *_to_value forms,
 * with absent members written as null or left out depending on the type. The helpers build one
 * full manifest from three constant pieces, so each case changes just one part of it.
 */
#include "models/manifest.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "models/registry.hpp"

namespace vantrel {
namespace {

// A complete manifest on one line; the cases below change pieces of it.
constexpr std::string_view kModel =
    R"({"id":"f-q8","packageId":"f_q8_0","quant":"q8","name":"F Q8","sampleRate":24000})";
constexpr std::string_view kService = R"({"task":"tts","mode":"offline","readyTimeoutSec":120})";
// The three raw literals join into one line with no newline, so the column numbers in the expected
// messages run straight across all three pieces.
constexpr std::string_view kCaps =
    R"({"voiceModes":["reference"],"refTextRequired":true,"languages":["zh"],)"
    R"("speed":{"supported":false},"emotion":{"mode":"none"},"pronunciation":[],)"
    R"("streaming":false,"maxChars":300,"seed":false})";

// The tail is spliced in after capabilities and before the final brace, so it must start with a
// comma. The model replaces the only entry in models, and doubled braces are literal braces for
// fmt. With the defaults the text is 428 characters on one line, so its closing brace sits at
// column 428, which several messages below depend on.
std::string manifest_text(std::string_view tail = "", std::string_view model = kModel) {
  return fmt::format(
      R"({{"family":"f","name":"F","vendor":"V","minAudioCppVersion":"0.8.2","models":[{}],)"
      R"("service":{},"capabilities":{}{}}})",
      model, kService, kCaps, tail);
}

// Folds success into the string "ok", so each case compares a single string whichever way the read
// went.
template <class T>
std::string read_message(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string("ok") : r.error().message;
}

// Reads through the public entry point with a fixed source path. Each refusal must have kind
// Config and a payload that starts with the prefix naming that path. The prefix is then cut off,
// so the rest compares against the same messages that read_message yields.
std::string manifest_message(std::string_view text) {
  auto r = parse_family_manifest(text, "registry/f.json");
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), ErrorKind::Config);
  const std::string prefix = "解析族清单失败 registry/f.json：";
  EXPECT_TRUE(r.error().payload().starts_with(prefix)) << r.error().payload();
  return r.error().payload().substr(prefix.size());
}

// A failed read is recorded as a test failure showing the reader's message, and a default T is
// returned so the test can go on to its later checks.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// One refusal case: a label for SCOPED_TRACE, the reader to use (a read_message instantiation or
// manifest_message), the input text and the exact expected message.
struct ReaderCase {
  std::string what;
  std::string (*read)(std::string_view);
  std::string text;
  std::string message;
};

// Positions are 1-based. A missing field is reported at the object's closing brace, so in the
// first case, {"id":"a",...,"sampleRate":1} is 49 characters long and gives column 49. When both
// id and name are missing, only id is named, because it comes first in declaration order.
TEST(ManifestReader, RefusesWithExactMessagesAndPositions) {
  // Builds 130 nested arrays under "x". The expected column 132 is the 127th '[' (5 characters
  // precede the first one at column 6), so the nesting limit is hit before the innermost arrays
  // are reached.
  const std::string deep = R"({"x":)" + std::string(130, '[') + std::string(130, ']') + "}";
  const ReaderCase cases[] = {
      // Required keys, duplicates, undeclared keys.
      {"variant without packageId", read_message<FamilyModelEntry>,
       R"({"id":"a","quant":"q8","name":"n","sampleRate":1})",
       "missing field `packageId` at line 1 column 49"},
      {"first missing key in declaration order", read_message<FamilyModelEntry>,
       R"({"packageId":"p","quant":"q8","sampleRate":1})",
       "missing field `id` at line 1 column 45"},
      {"name twice", manifest_message, R"({"family":"f","name":"a","name":"b"})",
       "duplicate field `name` at line 1 column 32"},
      {"key differing in letter case", manifest_message, manifest_text().replace(2, 6, "Family"),
       "missing field `family` at line 1 column 428"},
      {"rule without logical", read_message<ParamMapRule>, R"({"upstream":"x"})",
       "missing field `logical` at line 1 column 16"},
      {"option without label", read_message<AdvancedField>, R"({"key":"k","type":"int"})",
       "missing field `label` at line 1 column 24"},
      {"capabilities without maxChars", read_message<Capabilities>,
       std::string(kCaps).replace(std::string(kCaps).find(R"("maxChars":300,)"), 15, ""),
       "missing field `maxChars` at line 1 column 174"},
      {"speed without supported", read_message<SpeedCapability>, "{}",
       "missing field `supported` at line 1 column 2"},
      {"override speed without supported", read_message<CapabilitiesOverride>, R"({"speed":{}})",
       "missing field `supported` at line 1 column 11"},
      // Nulls.
      {"paramMap null", manifest_message, manifest_text(R"(,"paramMap":null)"),
       "invalid type: null, expected a sequence at line 1 column 443"},
      {"advanced null", manifest_message, manifest_text(R"(,"advanced":null)"),
       "invalid type: null, expected a sequence at line 1 column 443"},
      {"voiceModes null", read_message<Capabilities>, R"({"voiceModes":null})",
       "invalid type: null, expected a sequence at line 1 column 18"},
      {"required text null", read_message<PresetVoiceDecl>, R"({"id":null})",
       "invalid type: null, expected a string at line 1 column 10"},
      // Integer widths.
      {"sampleRate -1", read_message<FamilyModelEntry>, R"({"sampleRate":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {"sampleRate fraction", read_message<FamilyModelEntry>, R"({"sampleRate":24000.5})",
       "invalid type: floating point `24000.5`, expected u32 at line 1 column 21"},
      {"sampleRate 24000.0", read_message<FamilyModelEntry>, R"({"sampleRate":24000.0})",
       "invalid type: floating point `24000.0`, expected u32 at line 1 column 21"},
      {"sampleRate beyond u32", read_message<FamilyModelEntry>, R"({"sampleRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {"maxChars -5", read_message<CapabilitiesOverride>, R"({"maxChars":-5})",
       "invalid value: integer `-5`, expected u32 at line 1 column 14"},
      {"maxChars 300.0", read_message<CapabilitiesOverride>, R"({"maxChars":300.0})",
       "invalid type: floating point `300.0`, expected u32 at line 1 column 17"},
      {"readyTimeoutSec beyond u64", read_message<FamilyServiceDecl>,
       R"({"readyTimeoutSec":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 39"},
      {"readyTimeoutSec exponent", read_message<FamilyServiceDecl>, R"({"readyTimeoutSec":1e2})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 22"},
      // Wrong JSON types.
      {"service 5", manifest_message, R"({"service":5})",
       "invalid type: integer `5`, expected struct FamilyServiceDecl at line 1 column 12"},
      {"top level a number", manifest_message, "5",
       "invalid type: integer `5`, expected struct FamilyManifest at line 1 column 1"},
      {"deps element 5", read_message<FamilyModelEntry>, R"({"deps":["a",5]})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"map value 5", read_message<ParamMapRule>, R"({"map":{"a":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 13"},
      {"map as a list", read_message<ParamMapRule>, R"({"map":["a"]})",
       "invalid type: sequence, expected a map at line 1 column 8"},
      {"min true", read_message<AdvancedField>, R"({"min":true})",
       "invalid type: boolean `true`, expected f64 at line 1 column 11"},
      {"options 5", read_message<AdvancedField>, R"({"options":5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {"option pendingVerification 1", read_message<AdvancedField>, R"({"pendingVerification":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {"capabilities pendingVerification true", read_message<CapabilitiesOverride>,
       R"({"pendingVerification":true})",
       "invalid type: boolean `true`, expected a sequence at line 1 column 27"},
      {"speed pendingVerification list", read_message<SpeedCapability>,
       R"({"pendingVerification":[]})",
       "invalid type: sequence, expected a boolean at line 1 column 24"},
      {"refAudioMinSec text", read_message<CapabilitiesOverride>, R"({"refAudioMinSec":"3"})",
       "invalid type: string \"3\", expected f32 at line 1 column 21"},
      // Enumerations.
      {"quant q4", read_message<FamilyModelEntry>, R"({"quant":"q4"})",
       "unknown variant `q4`, expected one of `16`, `q8`, `f32` at line 1 column 13"},
      {"quant a number", read_message<FamilyModelEntry>, R"({"quant":16})",
       "expected value at line 1 column 10"},
      {"emotion happy", read_message<EmotionCapability>, R"({"mode":"happy"})",
       "unknown variant `happy`, expected one of `none`, `text`, `vector` at line 1 column 15"},
      {"emotion TEXT", read_message<EmotionCapability>, R"({"mode":"TEXT"})",
       "unknown variant `TEXT`, expected one of `none`, `text`, `vector` at line 1 column 14"},
      {"voice mode clone", read_message<CapabilitiesOverride>, R"({"voiceModes":["clone"]})",
       "unknown variant `clone`, expected one of `base`, `design`, `reference`, `preset`, "
       "`multispeaker` at line 1 column 22"},
      {"voice mode null", read_message<CapabilitiesOverride>, R"({"voiceModes":[null]})",
       "expected value at line 1 column 16"},
      // Array forms.
      {"positional manifest too short", manifest_message, R"(["f","F"])",
       "invalid length 2, expected struct FamilyManifest with 10 elements at line 1 column 9"},
      {"positional rule too long", read_message<ParamMapRule>,
       R"(["a",null,null,null,null,null,null,1])", "trailing characters at line 1 column 35"},
      // Malformed text.
      {"empty text", manifest_message, "", "EOF while parsing a value at line 1 column 0"},
      {"text after the object", manifest_message, manifest_text() + " x",
       "trailing characters at line 1 column 430"},
      {"malformed undeclared value", manifest_message, R"({"x":[1,]})",
       "trailing comma at line 1 column 9"},
      {"unclosed object", manifest_message, "{\"family\":\"f\"\n",
       "EOF while parsing an object at line 2 column 0"},
      {"missing colon", manifest_message, R"({"family" "f"})", "expected `:` at line 1 column 11"},
      {"missing comma", manifest_message, R"({"family":"f" "name":"F"})",
       "expected `,` or `}` at line 1 column 15"},
      {"nesting beyond the limit", manifest_message, deep,
       "recursion limit exceeded at line 1 column 132"},
  };
  // Each case runs under its own trace label, so a failure names the case and not just this loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(c.text), c.message);
  }
}

// The list members paramMap and advanced read as empty when absent. presets and requestOptions are
// optional, so they stay without a value when absent.
TEST(ManifestReader, MinimalManifestDefaultsAndOptionalLists) {
  auto m = parse_family_manifest(manifest_text(), "f.json");
  ASSERT_TRUE(m) << m.error().payload();
  EXPECT_TRUE(m->paramMap.empty());
  EXPECT_TRUE(m->advanced.empty());
  EXPECT_FALSE(m->presets.has_value());
  EXPECT_FALSE(m->service.requestOptions.has_value());

  // For presets, an empty list gives a present but empty value, while null gives no value, the
  // same as leaving the key out.
  auto empty = parse_family_manifest(manifest_text(R"(,"presets":[])"), "f.json");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->presets.has_value());
  EXPECT_TRUE(empty->presets->empty());
  auto null = parse_family_manifest(manifest_text(R"(,"presets":null)"), "f.json");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->presets.has_value());

  // An empty models list is accepted, minAudioCppVersion is taken as any string such as "1", and
  // an undeclared key with a deeply nested value is skipped without error.
  auto no_models = parse_family_manifest(
      fmt::format(R"({{"family":"f","name":"F","vendor":"V","minAudioCppVersion":"1","models":[],)"
                  R"("service":{},"capabilities":{},"undeclared":{{"deep":[[[{{"a":1}}]]]}}}})",
                  kService, kCaps),
      "f.json");
  ASSERT_TRUE(no_models) << no_models.error().payload();
  EXPECT_TRUE(no_models->models.empty());
}

TEST(ManifestReader, ValuesAreHeldAsRead) {
  // quant is given here as the map form {"f32":null}. The empty params string stays present rather
  // than absent, and the integer 4 reads into the double sizeGb.
  auto e = read_ok<FamilyModelEntry>(
      R"({"id":"a","packageId":"p","quant":{"f32":null},"name":"n","desc":null,"params":"",)"
      R"("sampleRate":22050,"sizeGb":4,"capabilities":{"maxChars":200,"voices":[1]}})");
  EXPECT_EQ(e.quant, Quant::F32);
  EXPECT_FALSE(e.desc.has_value());
  EXPECT_EQ(e.params, std::optional<std::string>(""));
  EXPECT_EQ(e.sizeGb, std::optional<double>(4.0));
  ASSERT_TRUE(e.capabilities.has_value());
  EXPECT_EQ(e.capabilities->maxChars, std::optional<std::uint32_t>(200));
  // The override keeps only its declared members, so the undeclared "voices" is dropped. Its
  // writer leaves out absent members, which leaves maxChars alone.
  EXPECT_EQ(json::to_text(*e.capabilities), R"({"maxChars":200})");

  // A null reads as absent for each optional member, so writing the override back gives an empty
  // object.
  auto all_null = read_ok<CapabilitiesOverride>(
      R"({"voiceModes":null,"refTextRequired":null,"refAudioMinSec":null,"speed":null,)"
      R"("maxChars":null,"backendSupport":null})");
  EXPECT_EQ(json::to_text(all_null), "{}");

  // Duplicate voice modes are kept in order, the integer 3 is accepted for a float member, and an
  // empty languages list stays present.
  auto caps = read_ok<CapabilitiesOverride>(
      R"({"voiceModes":["base","base"],"refAudioMinSec":3,"languages":[]})");
  EXPECT_EQ(caps.voiceModes, (std::vector{CapabilityVoiceMode::Base, CapabilityVoiceMode::Base}));
  EXPECT_EQ(caps.refAudioMinSec, std::optional<float>(3.0f));
  EXPECT_EQ(caps.languages, std::optional<std::vector<std::string>>(std::vector<std::string>{}));

  // For the duplicate key "en" the last value wins. The std::map holds keys sorted, and an
  // unrecognised transform name is stored as written.
  auto rule = read_ok<ParamMapRule>(
      R"({"logical":"language","transform":"notAConversion","map":{"zh":"Chinese","en":"X","en":"English"}})");
  ASSERT_TRUE(rule.map.has_value());
  EXPECT_EQ(*rule.map, (std::map<std::string, std::string>{{"en", "English"}, {"zh", "Chinese"}}));
  EXPECT_EQ(rule.transform, std::optional<std::string>("notAConversion"));
  EXPECT_FALSE(rule.upstream.has_value());
  EXPECT_TRUE(read_ok<ParamMapRule>(R"({"logical":"a","map":{}})").map->empty());
  EXPECT_FALSE(read_ok<ParamMapRule>(R"({"logical":"a","map":null})").map.has_value());

  // The default value keeps its numeric kind: 1 stays an unsigned integer while 1.0 stays a float.
  // min written as the integer 0 becomes the double 0.0.
  auto whole =
      read_ok<AdvancedField>(R"({"key":"options.x","type":"enum","label":"L","default":1})");
  auto frac = read_ok<AdvancedField>(
      R"({"key":"k","type":"enum","label":"L","default":1.0,"min":0,"max":0.5,"options":["a"]})");
  EXPECT_TRUE(whole.defaultValue->is_number_unsigned());
  EXPECT_TRUE(frac.defaultValue->is_number_float());
  EXPECT_EQ(frac.min, std::optional<double>(0.0));
  auto nested =
      read_ok<AdvancedField>(R"({"key":"k","type":"t","label":"L","default":{"b":[1],"a":null}})");
  // write_value emits object keys in sorted order whatever order they were read in, so "a" comes
  // before "b".
  EXPECT_EQ(json::write_value(*nested.defaultValue), R"({"a":null,"b":[1]})");

  // In requestOptions the duplicate key "z" keeps its last value 2, and the written object is
  // sorted with "a" first.
  auto service = read_ok<FamilyServiceDecl>(
      R"({"task":"tts","mode":"any","readyTimeoutSec":180,"requestOptions":{"z":1,"a":true,"z":2}})");
  EXPECT_EQ(json::write_value(*service.requestOptions), R"({"a":true,"z":2})");
  EXPECT_FALSE(read_ok<FamilyServiceDecl>(
                   R"({"task":"t","mode":"m","readyTimeoutSec":1,"requestOptions":null})")
                   .requestOptions.has_value());

  // A record written as an array of its values, trailing optional values left out.
  auto voice = read_ok<PresetVoiceDecl>(R"(["v1","Voice",null])");
  // The positional form fills fields in declaration order. Here that is id, then name, then the
  // null third field, and gender is simply left off the end.
  EXPECT_EQ(voice.id, "v1");
  EXPECT_EQ(voice.name, std::optional<std::string>("Voice"));
  EXPECT_FALSE(voice.gender.has_value());
}

// ---------------------------------------------------------------------------------------------
// The shipped set

struct FamilyRow {
  const char* family;
  const char* name;
  const char* mode;
  std::uint64_t ready;
  std::size_t models;
  const char* quants;
  std::uint32_t max_chars;
  const char* voice_modes;
  std::size_t rules;
  std::size_t advanced;
  std::size_t presets;
};

// The test compares rows by index, so load_family_manifests must return families in this same
// ascending order of family id. Adding a family means inserting its row at the matching place.
constexpr FamilyRow kFamilies[] = {
    {"audio8_tts", "Audio8 TTS Preview 0.6B", "streaming", 120, 1, "q8", 300, "reference", 2, 17,
     0},
    {"auk", "AuK", "offline", 120, 9, "16,f32,q8", 300, "reference", 2, 12, 0},
    {"breeze_tts", "BreezeTTS 2", "streaming", 120, 2, "16,q8", 300, "reference", 2, 19, 0},
    {"chatterbox", "Chatterbox", "offline", 120, 3, "16,q8", 300, "reference", 2, 1, 0},
    {"chatterbox_turbo", "Chatterbox Turbo", "offline", 120, 2, "16,q8", 300, "base", 0, 1, 0},
    {"confucius4_tts", "Confucius4-TTS", "streaming", 120, 1, "q8", 300, "reference", 2, 21, 0},
    {"cosyvoice3", "CosyVoice3-0.5B", "offline", 120, 2, "f32,q8", 300, "reference", 4, 10, 0},
    {"dots_tts", "DotTTS", "streaming", 120, 6, "16,q8", 300, "reference", 2, 28, 0},
    {"dramabox", "DramaBox", "offline", 120, 1, "q8", 300, "reference", 2, 15, 0},
    {"echo_tts", "Echo-TTS", "offline", 120, 2, "16,q8", 300, "reference", 2, 11, 0},
    {"f5_tts", "F5-TTS", "offline", 120, 9, "q8", 300, "reference", 2, 12, 0},
    {"firered_audio", "FireRedAudio", "offline", 120, 2, "q8", 300, "reference", 2, 21, 0},
    {"fireredtts3", "FireRedTTS3", "offline", 120, 4, "q8", 300, "reference", 2, 16, 0},
    {"fish_audio", "Fish Audio S2 Pro", "offline", 120, 2, "16,q8", 300, "reference", 2, 17, 0},
    {"glm_tts", "GLM-TTS", "offline", 120, 1, "q8", 300, "reference", 2, 17, 0},
    {"higgs_audio_tts", "Higgs Audio v3 TTS", "offline", 120, 2, "16,q8", 300, "reference", 2, 1,
     0},
    {"index_tts2", "IndexTTS-2.5", "offline", 180, 2, "16,q8", 300, "reference", 10, 17, 0},
    {"inflect_v2", "Inflect Micro v2", "offline", 120, 1, "q8", 300, "base", 0, 7, 0},
    {"irodori_tts", "Irodori-TTS", "offline", 120, 7, "16,q8", 300, "reference", 2, 30, 0},
    {"kitten_tts", "KittenTTS Mini 0.8", "offline", 120, 1, "q8", 300, "base", 0, 11, 0},
    {"kokoro_tts", "Kokoro 82M", "offline", 120, 2, "16,q8", 300, "base,preset", 3, 15, 53},
    {"magpie_tts", "MagpieTTS Multilingual 357M", "offline", 120, 2, "q8", 300, "base", 0, 13, 0},
    {"miotts", "MioTTS", "offline", 120, 3, "16,q8", 300, "reference", 2, 1, 0},
    {"moss_tts_local", "MOSS-TTS-Local", "offline", 120, 2, "16,q8", 300, "reference", 2, 1, 0},
    {"moss_tts_nano", "MOSS-TTS-Nano", "offline", 120, 2, "16,q8", 300, "reference", 2, 1, 0},
    {"neutts", "NeuTTS", "streaming", 120, 1, "q8", 300, "base", 0, 14, 0},
    {"omnivoice", "OmniVoice", "streaming", 120, 4, "16,q8", 300, "reference", 2, 1, 0},
    {"outetts", "Llama-OuteTTS 1.0", "offline", 120, 1, "q8", 300, "reference", 2, 20, 0},
    {"personaplex", "PersonaPlex", "streaming", 120, 2, "q8", 300, "reference", 2, 13, 0},
    {"piper_tts", "Piper TTS", "offline", 120, 1, "q8", 300, "base", 0, 8, 0},
    {"pocket_tts", "PocketTTS", "streaming", 120, 11, "16,q8", 300, "reference", 2, 1, 0},
    {"qwen3_tts", "Qwen3-TTS-1.7B", "offline", 120, 6, "16,q8", 400, "preset,design", 6, 11, 9},
    {"sanotts", "sanoTTS Nano", "offline", 120, 18, "q8", 300, "base", 0, 6, 0},
    {"soprano_tts", "Soprano", "streaming", 120, 2, "16,q8", 300, "base", 0, 7, 0},
    {"sopro_tts", "Sopro V2 Turbo", "streaming", 120, 2, "16,q8", 300, "reference", 2, 11, 0},
    {"supertonic", "Supertonic 3", "streaming", 120, 4, "16,q8", 300, "base", 0, 1, 0},
    {"vibevoice", "VibeVoice", "offline", 120, 3, "16,q8", 300, "base,multispeaker", 2, 1, 0},
    {"vieneu_v3_turbo", "VieNeu-TTS v3 Turbo", "offline", 120, 3, "16,q8", 300, "reference", 2, 1,
     0},
    {"voxcpm1", "VoxCPM1", "streaming", 120, 1, "q8", 300, "reference", 2, 26, 0},
    {"voxcpm2", "VoxCPM2", "streaming", 120, 2, "16,q8", 500, "base,design,reference", 6, 8, 0},
    {"zipvoice", "ZipVoice", "offline", 120, 2, "q8", 300, "reference", 2, 15, 0},
};

// Joins with commas and never puts a separator before the first part. An empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

TEST(ManifestShipped, FamilyTableAndTotals) {
  // The path does not exist, yet the call succeeds with every row, so the shipped manifests are
  // found without reading this folder.
  auto loaded = load_family_manifests("/nonexistent-vantrel-registry");
  ASSERT_TRUE(loaded) << loaded.error().payload();
  ASSERT_EQ(loaded->size(), std::size(kFamilies));

  std::map<std::string, int> quants, rates, adv_types, versions;
  std::set<std::string> adv_keys;
  int variants = 0, presets = 0, rules = 0, family_adv = 0, variant_adv = 0, sources = 0, descs = 0,
      vdes = 0, placeholder_vendor = 0, request_options = 0;
  std::vector<std::string> override_modes;
  for (std::size_t i = 0; i < loaded->size(); ++i) {
    const FamilyManifest& m = (*loaded)[i];
    const FamilyRow& row = kFamilies[i];
    SCOPED_TRACE(row.family);
    EXPECT_EQ(m.family, row.family);
    EXPECT_EQ(m.name, row.name);
    EXPECT_EQ(m.service.task, "tts");
    EXPECT_EQ(m.service.mode, row.mode);
    // Every shipped family declares the streaming capability exactly when its service mode is
    // "streaming".
    EXPECT_EQ(m.capabilities.streaming, m.service.mode == "streaming");
    EXPECT_EQ(m.service.readyTimeoutSec, row.ready);
    EXPECT_EQ(m.models.size(), row.models);
    std::set<std::string> qs;
    // The set removes duplicates and sorts by character. For example, the second row's nine
    // variants reduce to "16,f32,q8".
    for (const auto& e : m.models) qs.insert(std::string(json::enum_text(e.quant)));
    EXPECT_EQ(joined({qs.begin(), qs.end()}), row.quants);
    EXPECT_EQ(m.capabilities.maxChars, row.max_chars);
    std::vector<std::string> modes;
    for (auto v : m.capabilities.voiceModes) modes.push_back(voice_mode_name(v).get<std::string>());
    EXPECT_EQ(joined(modes), row.voice_modes);
    EXPECT_EQ(m.paramMap.size(), row.rules);
    EXPECT_EQ(m.advanced.size(), row.advanced);
    EXPECT_EQ(m.presets ? m.presets->size() : 0u, row.presets);
    // In the shipped files a presets list is present exactly when it is non-empty. No family
    // writes an empty list.
    EXPECT_EQ(m.presets.has_value(), row.presets > 0);

    variants += static_cast<int>(m.models.size());
    presets += m.presets ? static_cast<int>(m.presets->size()) : 0;
    rules += static_cast<int>(m.paramMap.size());
    family_adv += static_cast<int>(m.advanced.size());
    // The comparison counts families whose vendor is still this fixed placeholder text, which is
    // 37 of the 41.
    placeholder_vendor += m.vendor == "（待补充）";
    request_options += m.service.requestOptions.has_value();
    ++versions[m.minAudioCppVersion];
    // The comma operator both counts the option's type and records its key in one statement.
    for (const auto& a : m.advanced) ++adv_types[a.type], adv_keys.insert(a.key);
    for (const auto& e : m.models) {
      ++quants[std::string(json::enum_text(e.quant))];
      ++rates[std::to_string(e.sampleRate)];
      sources += e.sources.has_value();
      descs += e.desc.has_value();
      // The task is compared as an optional, so a variant with no task counts as not "vdes".
      vdes += e.task == std::optional<std::string>("vdes");
      EXPECT_TRUE(e.deps.has_value());
      EXPECT_FALSE(e.presets.has_value());
      if (e.advanced) {
        variant_adv += static_cast<int>(e.advanced->size());
        for (const auto& a : *e.advanced) ++adv_types[a.type], adv_keys.insert(a.key);
      }
      if (e.capabilities) {
        // Every variant-level capability override in the shipped set names exactly one voice mode.
        // ASSERT stops the test at the first one that does not.
        ASSERT_TRUE(e.capabilities->voiceModes && e.capabilities->voiceModes->size() == 1);
        override_modes.push_back(
            voice_mode_name(e.capabilities->voiceModes->front()).get<std::string>());
      }
    }
  }
  // These totals span all families and their variants. Any edit to a shipped manifest moves at
  // least one of them.
  EXPECT_EQ(variants, 134);
  EXPECT_EQ(presets, 62);
  EXPECT_EQ(rules, 83);
  EXPECT_EQ(family_adv, 459);
  EXPECT_EQ(variant_adv, 38);
  EXPECT_EQ(quants, (std::map<std::string, int>{{"q8", 95}, {"16", 35}, {"f32", 4}}));
  EXPECT_EQ(rates, (std::map<std::string, int>{{"24000", 130}, {"22050", 2}, {"48000", 2}}));
  // The five type counts add up to 497, which is the 459 family options plus the 38 variant
  // options.
  EXPECT_EQ(adv_types,
            (std::map<std::string, int>{
                {"int", 216}, {"float", 105}, {"enum", 81}, {"string", 65}, {"bool", 30}}));
  // Only 182 distinct keys are spread across those 497 options, so keys repeat across families.
  EXPECT_EQ(adv_keys.size(), 182u);
  EXPECT_EQ(versions, (std::map<std::string, int>{{"0.8.2", 37}, {"0.8.0", 4}}));
  EXPECT_EQ(sources, 33);
  EXPECT_EQ(descs, 21);
  EXPECT_EQ(vdes, 2);
  EXPECT_EQ(placeholder_vendor, 37);
  EXPECT_EQ(request_options, 1);
  EXPECT_EQ(override_modes, (std::vector<std::string>{"preset", "preset", "design", "design",
                                                      "reference", "reference"}));
}

// ---------------------------------------------------------------------------------------------
// Text and value forms

TEST(ListingForm, ModelEntryWritesNullOrLeavesOut) {
  auto bare = read_ok<FamilyModelEntry>(kModel);
  // A model entry writes every listing field in declaration order, using null for absent members,
  // but leaves out presets, advanced and task entirely when absent.
  EXPECT_EQ(json::to_text(bare),
            R"({"id":"f-q8","packageId":"f_q8_0","quant":"q8","name":"F Q8","desc":null,)"
            R"("params":null,"sampleRate":24000,"sizeGb":null,"vramGb":null,"sources":null,)"
            R"("deps":null,"capabilities":null})");

  // The keys here are given in reverse order, yet the output below follows declaration order. The
  // integer sizeGb 3 is written as 3.0, and sources writes all three of its members with nulls.
  auto full = read_ok<FamilyModelEntry>(
      R"({"task":"vdes","advanced":[],"presets":[{"id":"v"}],"capabilities":{},"deps":[],)"
      R"("sources":{"hf":"o/r"},"vramGb":0.1,"sizeGb":3,"sampleRate":1,"params":"1B","desc":"d",)"
      R"("name":"n","quant":"16","packageId":"p","id":"i"})");
  EXPECT_EQ(json::to_text(full),
            R"({"id":"i","packageId":"p","quant":"16","name":"n","desc":"d","params":"1B",)"
            R"("sampleRate":1,"sizeGb":3.0,"vramGb":0.1,)"
            R"("sources":{"modelscope":null,"hf":"o/r","community":null},"deps":[],)"
            R"("capabilities":{},)"
            R"("presets":[{"id":"v","name":null,"language":null,"gender":null,"desc":null}],)"
            R"("advanced":[],"task":"vdes"})");
}

TEST(ListingForm, ManifestCapabilitiesRulesAndOptions) {
  auto m = parse_family_manifest(manifest_text(), "f.json");
  ASSERT_TRUE(m);
  // The NaN given for refAudioMaxSec is written as null in the text below, while 3.0f is written
  // as 3.0.
  m->capabilities.refAudioMinSec = 3.0f;
  m->capabilities.refAudioMaxSec = std::numeric_limits<float>::quiet_NaN();
  m->paramMap.push_back(read_ok<ParamMapRule>(R"({"logical":"l","map":{"b":"2","a":"1"}})"));
  m->advanced.push_back(
      read_ok<AdvancedField>(R"({"key":"k","type":"float","label":"L","default":1.0})"));
  // The written map keys come out sorted ("a" before "b"). presets is absent and left out, while
  // every other absent optional member is written as null.
  const std::string text = json::to_text(*m);
  EXPECT_EQ(
      text,
      R"({"family":"f","name":"F","vendor":"V","minAudioCppVersion":"0.8.2","models":[)"
      R"({"id":"f-q8","packageId":"f_q8_0","quant":"q8","name":"F Q8","desc":null,)"
      R"("params":null,"sampleRate":24000,"sizeGb":null,"vramGb":null,"sources":null,)"
      R"("deps":null,"capabilities":null}],)"
      R"("service":{"task":"tts","mode":"offline","readyTimeoutSec":120,"requestOptions":null},)"
      R"("capabilities":{"voiceModes":["reference"],"refTextRequired":true,)"
      R"("refAudioMinSec":3.0,"refAudioMaxSec":null,"languages":["zh"],)"
      R"("speed":{"supported":false,"note":null,"pendingVerification":null},)"
      R"("emotion":{"mode":"none","note":null},"pronunciation":[],"streaming":false,)"
      R"("maxChars":300,"seed":false,"backendSupport":null,"pendingVerification":null},)"
      R"("paramMap":[{"logical":"l","upstream":null,"transform":null,"target":null,)"
      R"("when":null,"map":{"a":"1","b":"2"},"onUnmapped":null}],)"
      R"("advanced":[{"key":"k","type":"float","label":"L","desc":null,"default":1.0,)"
      R"("min":null,"max":null,"step":null,"options":null,"pendingVerification":null}]})");

  // The value form holds the same keys and nulls, sorted.
  auto value = family_manifest_to_value(*m);
  // The value form sorts keys, so advanced comes first and capabilities comes before family. It
  // omits presets just as the text does and parses back equal to that text.
  ASSERT_TRUE(value);
  EXPECT_TRUE(json::write_value(*value).starts_with(R"({"advanced":[{"default":1.0,"desc":null,)"));
  EXPECT_LT(json::write_value(*value).find(R"("capabilities":)"),
            json::write_value(*value).find(R"("family":)"));
  EXPECT_FALSE(value->contains("presets"));
  EXPECT_EQ(json::Value::parse(text), *value);
}

TEST(ListingForm, CapabilitiesValueWidensFloatsAndNullsAbsentValues) {
  Capabilities caps;
  caps.voiceModes = {CapabilityVoiceMode::Preset, CapabilityVoiceMode::Multispeaker};
  caps.refAudioMinSec = 0.1f;
  caps.refAudioMaxSec = std::numeric_limits<float>::infinity();
  caps.speed.note = "n";
  // The value form widens floats to double, so 0.1f shows as 0.10000000149011612, while to_text
  // writes the shortest form 0.1. Infinity becomes null, and a default maxChars is 0.
  auto v = capabilities_to_value(caps);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::write_value(*v),
            R"({"backendSupport":null,"emotion":{"mode":"none","note":null},"languages":[],)"
            R"("maxChars":0,"pendingVerification":null,"pronunciation":[],)"
            R"("refAudioMaxSec":null,"refAudioMinSec":0.10000000149011612,"refTextRequired":false,)"
            R"("seed":false,"speed":{"note":"n","pendingVerification":null,"supported":false},)"
            R"("streaming":false,"voiceModes":["preset","multispeaker"]})");
  EXPECT_EQ(json::to_text(caps.refAudioMinSec), "0.1");

  CapabilitiesOverride only_chars;
  only_chars.maxChars = 200;
  // The override's value form keeps only the members that are set, so a default override gives {}.
  EXPECT_EQ(json::write_value(*capabilities_override_to_value(only_chars)), R"({"maxChars":200})");
  EXPECT_EQ(json::write_value(*capabilities_override_to_value({})), "{}");

  const std::pair<CapabilityVoiceMode, const char*> names[] = {
      {CapabilityVoiceMode::Base, "base"},
      {CapabilityVoiceMode::Design, "design"},
      {CapabilityVoiceMode::Reference, "reference"},
      {CapabilityVoiceMode::Preset, "preset"},
      {CapabilityVoiceMode::Multispeaker, "multispeaker"}};
  for (const auto& [mode, name] : names) EXPECT_EQ(voice_mode_name(mode), json::Value(name));

  // Both an empty optional and NaN give null, and writing "d" a second time replaces 7 with 8. The
  // written object comes out with its keys sorted.
  json::Value obj = json::Value::object();
  value_map_entry_optional(obj, "a", std::optional<float>());
  value_map_entry_optional(obj, "b", std::optional<float>(std::nanf("")));
  value_map_entry_optional(obj, "c", std::optional<double>(2.5));
  value_map_entry_optional(obj, "d", std::optional<std::uint32_t>(7));
  value_map_entry_optional(obj, "e", std::optional<bool>(true));
  value_map_entry_optional(obj, "f", std::optional<std::vector<std::string>>({"x"}));
  value_map_entry_optional(obj, "g", std::optional<json::Value>(json::Value::object()));
  value_map_entry_optional(obj, "d", std::optional<std::uint32_t>(8));
  EXPECT_EQ(json::write_value(obj),
            R"({"a":null,"b":null,"c":2.5,"d":8,"e":true,"f":["x"],"g":{}})");
}

}  // namespace
}  // namespace vantrel
