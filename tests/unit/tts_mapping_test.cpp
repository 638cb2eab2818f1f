/*
 * Maps SynthesisRequest values through map_synthesis_request with a family manifest and compares
 * either the serialised speech-request body, byte for byte, or the debug text of the error. The
 * cases cover golden bodies for shipped families, the voice checks and their messages, failures
 * and outcomes of single parameter-map rules in hand-built manifests, and the rule for keeping a
 * speaker prefix. The helpers build a base request and turn a mapping result into one string, so
 * each case is a single comparison.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "models/registry.hpp"
#include "tts/mapping.hpp"

namespace vantrel {
namespace {

// The registry folder does not exist, yet each family used here is expected to be found; on
// failure the test is marked failed and an empty manifest lets it go on.
FamilyManifest shipped(std::string_view family) {
  auto m = find_family_manifest("/nonexistent-registry", family);
  EXPECT_TRUE(m.has_value());
  return m ? *m : FamilyManifest{};
}

// Every case starts from Chinese text, speed 1.0, wav output and the cpu backend, and changes only
// what it tests.
SynthesisRequest base_request(std::string family, std::string model, std::string kind) {
  SynthesisRequest r;
  r.family = std::move(family);
  r.modelId = std::move(model);
  r.text = "今天天气很好。";
  r.language = "zh";
  r.voice.kind = std::move(kind);
  r.prosody.speed = 1.0F;
  r.output.format = "wav";
  r.runtime.backend = "cpu";
  return r;
}

std::string mapped_body(const SynthesisRequest& r) {
  auto mapped = map_synthesis_request(r, shipped(r.family));
  // Failures are folded into the body string so that a mapping error shows up in the byte
  // comparison.
  if (!mapped) return "error: " + mapped.error().message();
  return serialize_speech_request(*mapped);
}

std::string mapping_error(const SynthesisRequest& r, const FamilyManifest& m) {
  auto mapped = map_synthesis_request(r, m);
  // The debug form reads Kind("message"), as the expected strings below show.
  return mapped ? "mapped" : mapped.error().debug();
}

// Speed 1.25 becomes duration_factor 0.8, that is 1 / 1.25. The float 0.6 is widened to double and
// prints as 0.6000000238418579. The emotion values fill an eight-slot array with happy first and
// calm last and the other slots 0.0. Seed 42 is sent as the string "42", and the empty emotion
// text adds nothing.
TEST(RequestMapping, TheWorkedExampleByteForByte) {
  SynthesisRequest r = base_request("index_tts2", "index-tts-2_5-q8", "reference");
  r.voice.audioPath = "D:/voices/a.wav";
  r.voice.refText = "参考文本";
  r.prosody.speed = 1.25F;
  // Here the emotion values sit under a values key; the rule test further down passes them as a
  // bare object.
  r.prosody.emotionVector = json::Value::parse(R"({"values":{"happy":0.8,"calm":0.3}})");
  r.prosody.emotionStrength = 0.6F;
  r.prosody.emotionText = "";
  r.prosody.emotionFromText = false;
  r.prosody.emotionRandom = false;
  r.decode.seed = 42;
  r.options = json::Value::parse(R"({"top_k":30})");
  EXPECT_EQ(mapped_body(r),
            R"({"model":"index-tts-2_5-q8","input":"今天天气很好。","voice_ref":"D:/voices/a.wav",)"
            R"("reference_text":"参考文本","seed":"42","response_format":"wav","options":)"
            R"({"duration_factor":0.8,"emotion_alpha":0.6000000238418579,"emotion_vector":)"
            R"([0.8,0.0,0.0,0.0,0.0,0.0,0.0,0.3],"language":"zh","top_k":30}})");
}

TEST(RequestMapping, OneGoldenBodyPerFamily) {
  // The kind " Reference " is trimmed and lowercased before it is matched, and the audio path is
  // trimmed; this family's body carries no seed.
  SynthesisRequest cosy = base_request("cosyvoice3", "cosyvoice3-q8", " Reference ");
  cosy.voice.audioPath = " /v/a.wav ";
  cosy.voice.refText = "参考";
  cosy.decode.seed = 7;

  SynthesisRequest kokoro = base_request("kokoro_tts", "kokoro_tts-q8", "preset");
  kokoro.voice.presetId = "af_alloy";
  kokoro.language = "en-gb";
  SynthesisRequest kokoro_base = base_request("kokoro_tts", "kokoro_tts-q8", "base");
  kokoro_base.language = "yue";

  SynthesisRequest qwen = base_request("qwen3_tts", "qwen3-tts-1_7b-voicedesign-q8", "design");
  qwen.voice.description = " 温柔的女声 ";
  // The largest u64 seed is accepted, yet the qwen body below has no seed field.
  qwen.decode.seed = 18446744073709551615ULL;

  SynthesisRequest vibe = base_request("vibevoice", "vibevoice-q8", "multispeaker");
  vibe.text = "  hello  ";
  // The four samples join to a.wav,,c.wav: the blank middle path leaves an empty slot and the
  // trailing empty path adds no final comma.
  vibe.voice.samples = {{"a.wav", {}, {}}, {" ", {}, {}}, {"c.wav", {}, {}}, {"", {}, {}}};

  SynthesisRequest vox = base_request("voxcpm2", "voxcpm2-q8", "design");
  vox.voice.description = "deep voice";
  vox.prosody.stylePrompt = "slowly";
  vox.decode.seed = 3;
  vox.options = json::Value::parse(R"({"retry_badcase":true})");

  SynthesisRequest two_rules = base_request("chatterbox", "chatterbox-q8", "reference");
  two_rules.voice.audioPath = "ref.wav";
  // A reference text of only blanks is left out of the body entirely.
  two_rules.voice.refText = "  ";

  // Among the expected bodies, the language zh becomes Chinese for qwen with the trimmed
  // description as options.instruct; vibevoice's trimmed text gains a Speaker 1 prefix; voxcpm2
  // puts the style prompt and description in parentheses before the text and sends its seed as a
  // string.
  const std::pair<SynthesisRequest, std::string> cases[] = {
      {cosy, R"({"model":"cosyvoice3-q8","input":"今天天气很好。","voice_ref":"/v/a.wav",)"
             R"("reference_text":"参考","response_format":"wav"})"},
      {kokoro,
       R"({"model":"kokoro_tts-q8","input":"今天天气很好。","voice":"af_alloy","language":"en-gb",)"
       R"("response_format":"wav"})"},
      {kokoro_base,
       R"({"model":"kokoro_tts-q8","input":"今天天气很好。","language":"yue","response_format":"wav"})"},
      {qwen,
       R"({"model":"qwen3-tts-1_7b-voicedesign-q8","input":"今天天气很好。","language":"Chinese",)"
       R"("response_format":"wav","options":{"instruct":"温柔的女声"}})"},
      {vibe, R"({"model":"vibevoice-q8","input":"Speaker 1: hello","response_format":"wav",)"
             R"("options":{"voice_samples":"a.wav,,c.wav"}})"},
      {vox, R"({"model":"voxcpm2-q8","input":"(slowly)(deep voice)今天天气很好。","seed":"3",)"
            R"("response_format":"wav","options":{"retry_badcase":true}})"},
      {two_rules,
       R"({"model":"chatterbox-q8","input":"今天天气很好。","voice_ref":"ref.wav","response_format":"wav"})"},
  };
  for (const auto& [request, body] : cases) {
    SCOPED_TRACE(request.family);
    EXPECT_EQ(mapped_body(request), body);
  }
}

TEST(RequestMapping, VoiceChecksFailWithTheirTexts) {
  FamilyManifest index = shipped("index_tts2");
  FamilyManifest vibe = shipped("vibevoice");
  FamilyManifest qwen = shipped("qwen3_tts");
  FamilyManifest audio8 = shipped("audio8_tts");
  FamilyManifest empty_modes = index;
  // Giving this model an override with an empty voice-mode list makes it report that it supports
  // no modes, shown as 无 in the expected message.
  empty_modes.models[1].capabilities = CapabilitiesOverride{};
  empty_modes.models[1].capabilities->voiceModes = std::vector<CapabilityVoiceMode>{};

  auto req = [](std::string family, std::string model, std::string kind) {
    return base_request(std::move(family), std::move(model), std::move(kind));
  };
  SynthesisRequest five = req("vibevoice", "vibevoice-q8", "multispeaker");
  five.voice.samples = std::vector<VoiceSample>(5, VoiceSample{"x.wav", {}, {}});
  SynthesisRequest five_one_blank = five;
  (*five_one_blank.voice.samples)[2].path = " ";
  SynthesisRequest no_text = req("audio8_tts", "audio8_tts-q8", "reference");
  no_text.voice.audioPath = "a.wav";

  // An unknown kind is reported lowercased but not trimmed, while " Preset " is trimmed to a known
  // kind that this model does not support. A preset without an id, a design without a description
  // and a reference without a file each fail as bad requests, and audio8 also demands a reference
  // text. Five samples exceed the limit of four, but the same five with one blank path pass, so
  // blank samples are not counted.
  const std::tuple<SynthesisRequest, FamilyManifest, std::string> cases[] = {
      {req("index_tts2", "nope", "reference"), index, R"(ModelNotFound("nope"))"},
      {req("index_tts2", "index-tts-2_5-q8", "Preset voice"), index,
       R"(BadRequest("未知的音色来源：preset voice"))"},
      {req("index_tts2", "index-tts-2_5-q8", " Preset "), index,
       R"(Unsupported("模型 index-tts-2_5-q8 不支持「preset」音色来源（支持：reference）"))"},
      {req("index_tts2", "index-tts-2_5-q8", "base"), empty_modes,
       R"(Unsupported("模型 index-tts-2_5-q8 不支持「base」音色来源（支持：无）"))"},
      {req("qwen3_tts", "qwen3-tts-1_7b-customvoice-q8", "preset"), qwen,
       R"(BadRequest("已选择「预设音色」模式，但没有选择具体音色"))"},
      {req("qwen3_tts", "qwen3-tts-1_7b-voicedesign-q8", "design"), qwen,
       R"(BadRequest("已选择「声音设计」模式，但没有填写音色描述"))"},
      {req("index_tts2", "index-tts-2_5-q8", "reference"), index,
       R"(BadRequest("已选择「参考音频」音色，但没有指定参考音频文件"))"},
      {no_text, audio8,
       R"(BadRequest("模型 audio8_tts-q8 要求填写参考音频的转写文本（reference_text）"))"},
      {five, vibe, R"(BadRequest("多说话人最多支持 4 段参考音频，当前提供了 5 段"))"},
      {five_one_blank, vibe, "mapped"},
  };
  for (const auto& [request, manifest, error] : cases) {
    SCOPED_TRACE(request.voice.kind);
    EXPECT_EQ(mapping_error(request, manifest), error);
  }
}

// A manifest of one base-voice model whose parameter map is the single rule `rule`.
FamilyManifest one_rule(ParamMapRule rule) {
  FamilyManifest m;
  m.family = "f";
  FamilyModelEntry e;
  e.id = "m";
  m.models.push_back(e);
  // These capabilities are what the when expressions below look at: a rule guarded by the design
  // voice mode fires, while one guarded by maxChars, though set to 300, is left out.
  m.capabilities.voiceModes = {CapabilityVoiceMode::Base, CapabilityVoiceMode::Design};
  m.capabilities.maxChars = 300;
  m.paramMap.push_back(std::move(rule));
  return m;
}

TEST(RequestMapping, RuleFailuresAndOutcomes) {
  SynthesisRequest r = base_request("f", "m", "base");
  r.text = "hi";
  r.decode.seed = 42;
  auto rule = [](std::string logical, std::optional<std::string> transform,
                 std::optional<std::string> target, std::optional<std::string> when = {},
                 std::optional<std::string> upstream = {}) {
    ParamMapRule p;
    p.logical = std::move(logical);
    p.transform = std::move(transform);
    p.target = std::move(target);
    p.when = std::move(when);
    p.upstream = std::move(upstream);
    return p;
  };
  SynthesisRequest zero = r;
  // A speed of 0 fails as a bad request rather than a manifest error.
  zero.prosody.speed = 0;
  SynthesisRequest inf = r;
  // Infinity cannot be written as a JSON number, so the error message shows it as null.
  inf.prosody.speed = std::numeric_limits<float>::infinity();
  SynthesisRequest emo = r;
  emo.prosody.emotionVector = json::Value::parse(R"({"happy":1.7,"sad":-0.2,"calm":"x"})");

  // A when expression must begin exactly with capabilities. followed by a path. Unknown
  // transforms, mapValue without a map and text transforms given a number are manifest errors. A
  // target of input accepts only the two prefix transforms. Typed targets such as voice and speed
  // check the value's type. An unknown logical name maps without error.
  const std::tuple<SynthesisRequest, ParamMapRule, std::string> cases[] = {
      {r, rule("text", {}, "input", " Capabilities.seed"),
       R"(Config("清单里的 when 表达式只支持 capabilities.<路径>： Capabilities.seed"))"},
      {r, rule("text", {}, "input", "capabilities..."),
       R"(Config("when 表达式缺少字段路径：capabilities..."))"},
      {r, rule("text", "nope", {}),
       R"(Config("族清单里出现了未知的 transform：nope（text 规则）"))"},
      {r, rule("text", "mapValue", {}),
       R"(Config("text 用了 mapValue 变换，但清单里没写 map 表"))"},
      {r, rule("decode.seed", "inlinePrefixParen", {}),
       R"(Config("decode.seed 需要文本，实际是 42"))"},
      {r, rule("decode.seed", "ensureSpeakerPrefix", {}),
       R"(Config("decode.seed 需要文本，实际是 42"))"},
      {r, rule("text", {}, "input"),
       R"(Config("text 的 target=input 目前只支持 inlinePrefixParen / ensureSpeakerPrefix 变换（清单里写的是 None）"))"},
      {r, rule("text", "uint64ToString", "input"),
       R"(Config("text 的 target=input 目前只支持 inlinePrefixParen / ensureSpeakerPrefix 变换（清单里写的是 Some(\"uint64ToString\")）"))"},
      {r, rule("text", "durationFactorInvert", {}), R"(Config("text 的语速不是数字：\"hi\""))"},
      {inf, rule("prosody.speed", "durationFactorInvert", {}),
       R"(Config("prosody.speed 的语速不是数字：null"))"},
      {zero, rule("prosody.speed", "durationFactorInvert", {}), R"(BadRequest("语速必须大于 0"))"},
      {r, rule("decode.seed", {}, "voice"), R"(Config("字段 voice 需要字符串，实际是 42"))"},
      {r, rule("text", {}, "speed"), R"(Config("字段 speed 需要数字，实际是 \"hi\""))"},
      {r, rule("nonsense", {}, "speed"), "mapped"},
  };
  for (const auto& [request, p, error] : cases) {
    SCOPED_TRACE(p.logical);
    EXPECT_EQ(mapping_error(request, one_rule(p)), error);
  }

  // With no target the value lands in options under the last part of its logical name, and a
  // target of options does the same. An upstream name of speed goes to the top level while top_p
  // goes into options. A target of busy_timeout_ms is top level, and an unknown target drops the
  // value. Emotion values are clamped into 0 to 1, so 1.7 becomes 1.0 and -0.2 becomes 0.0, and
  // the non-number becomes 0.0.
  const std::tuple<SynthesisRequest, ParamMapRule, std::string> bodies[] = {
      {r, rule("decode.seed", {}, {}, "capabilities.voiceModes.design"),
       R"({"model":"m","input":"hi","response_format":"wav","options":{"seed":42}})"},
      {r, rule("decode.seed", {}, {}, "capabilities.maxChars"),
       R"({"model":"m","input":"hi","response_format":"wav"})"},
      {r, rule("prosody.speed", {}, "options"),
       R"({"model":"m","input":"hi","response_format":"wav","options":{"speed":1.0}})"},
      {r, rule("prosody.speed", {}, {}, {}, "speed"),
       R"({"model":"m","input":"hi","speed":1.0,"response_format":"wav"})"},
      {r, rule("prosody.speed", {}, {}, {}, "top_p"),
       R"({"model":"m","input":"hi","response_format":"wav","options":{"top_p":1.0}})"},
      {r, rule("decode.seed", {}, "busy_timeout_ms"),
       R"({"model":"m","input":"hi","response_format":"wav","busy_timeout_ms":42})"},
      {r, rule("text", {}, "nowhere"), R"({"model":"m","input":"hi","response_format":"wav"})"},
      {emo, rule("prosody.emotionVector", "emotionVectorToArray", {}),
       R"({"model":"m","input":"hi","response_format":"wav","options":{"emotionVector":)"
       R"([1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]}})"},
  };
  for (const auto& [request, p, body] : bodies) {
    SCOPED_TRACE(p.logical);
    auto mapped = map_synthesis_request(request, one_rule(p));
    ASSERT_TRUE(mapped.has_value()) << mapped.error().debug();
    EXPECT_EQ(serialize_speech_request(*mapped), body);
  }
}

TEST(RequestMapping, SpeakerPrefixIsKeptOnlyForASpeakerLine) {
  ParamMapRule p;
  p.logical = "text";
  p.transform = "ensureSpeakerPrefix";
  p.target = "input";
  // Text is kept as it is when any line, after leading white space, reads speaker, white space,
  // digits and a colon, in any letter case; otherwise it is trimmed and prefixed with Speaker 1. A
  // space after the colon is not needed, as Speaker 12:x shows, but a letter in place of the
  // digits does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"first\r\n  speaker 2: hi", "first\r\n  speaker 2: hi"},
      {"  hello  ", "Speaker 1: hello"},
      {"Speaker A: hi", "Speaker 1: Speaker A: hi"},
      {"Speaker 12:x", "Speaker 12:x"},
      // Unicode white space counts after "Speaker" as it does before it.
      {"Speaker\u00a01: hi", "Speaker\u00a01: hi"},
      {"\u3000speaker\u2003\t2: hi", "\u3000speaker\u2003\t2: hi"},
      {"Speaker\u00a0A: hi", "Speaker 1: Speaker\u00a0A: hi"},
  };
  for (const auto& [text, input] : cases) {
    SynthesisRequest r = base_request("f", "m", "base");
    r.text = text;
    auto mapped = map_synthesis_request(r, one_rule(p));
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->input, input);
  }
}

}  // namespace
}  // namespace vantrel
