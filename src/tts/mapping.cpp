/*
 * Turns a page's SynthesisRequest into the server's SpeechRequest, guided by a family manifest.
 * map_synthesis_request resolves the model's capabilities (family defaults overlaid with per-model
 * overrides) and checks the voice source kind against the known kinds, the model's voice modes and
 * the inputs that kind needs. It then starts the output from the manifest's requestOptions and
 * walks the parameter map: for each rule it checks `when`, reads the logical source value,
 * transforms it and places it into a field or the options object. The request's own options are
 * merged last, so they override any option a rule placed.
 */
#include "tts/mapping.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/ascii.hpp"

namespace vantrel {
namespace {

// The only accepted kinds after normalizing; any other kind is rejected before the model's voice
// modes are checked.
constexpr std::string_view kVoiceKinds[] = {"base", "preset", "reference", "design",
                                            "multispeaker"};

std::string json_text(const json::Value& v) {
  return json::write_value(v);
}

bool non_blank(const std::optional<std::string>& s) {
  return s && !trim_whitespace(*s).empty();
}

// Blank text yields none, so the rule that asked for it is skipped.
std::optional<json::Value> trimmed_text(std::string_view s) {
  std::string_view t = trim_whitespace(s);
  if (t.empty()) return std::nullopt;
  return json::Value(std::string(t));
}

std::optional<json::Value> trimmed_optional(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return trimmed_text(*s);
}

json::Value float_or_null(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

// The value of a source name, or none.
std::optional<json::Value> source_value(const SynthesisRequest& r, std::string_view kind,
                                        std::string_view logical) {
  const VoiceSelection& voice = r.voice;
  const ProsodyOptions& p = r.prosody;
  // An unknown logical name falls through to none, so its rule is skipped. Voice fields are read
  // only for the matching kind; for example, presetId is ignored when the kind is "reference".
  if (logical == "text") return json::Value(r.text);
  if (logical == "language") return trimmed_text(r.language);
  if (logical == "decode.seed") {
    if (!r.decode.seed) return std::nullopt;
    return json::Value(*r.decode.seed);
  }
  if (logical == "voice.preset")
    return kind == "preset" ? trimmed_optional(voice.presetId) : std::nullopt;
  if (logical == "voice.design")
    return kind == "design" ? trimmed_optional(voice.description) : std::nullopt;
  if (logical == "voice.reference")
    return kind == "reference" ? trimmed_optional(voice.audioPath) : std::nullopt;
  if (logical == "voice.referenceText")
    return kind == "reference" ? trimmed_optional(voice.refText) : std::nullopt;
  if (logical == "voice.samples") {
    if (kind != "multispeaker" || !voice.samples) return std::nullopt;
    const auto& samples = *voice.samples;
    // Joins paths up to the last non-blank one and keeps blank ones in between as empty items:
    // "a", " ", "b", "" gives "a,,b".
    std::size_t end = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
      if (!trim_whitespace(samples[i].path).empty()) end = i + 1;
    if (end == 0) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < end; ++i) {
      if (i > 0) joined += ',';
      joined += trim_whitespace(samples[i].path);
    }
    return json::Value(std::move(joined));
  }
  if (logical == "prosody.speed") return float_or_null(p.speed);
  if (logical == "prosody.stylePrompt") return trimmed_text(p.stylePrompt);
  if (logical == "prosody.emotionText") return trimmed_optional(p.emotionText);
  if (logical == "prosody.emotionVector") return p.emotionVector;
  if (logical == "prosody.emotionStrength") {
    // A negative strength is dropped. NaN passes this test and becomes a null value that is still
    // placed.
    if (!p.emotionStrength || *p.emotionStrength < 0) return std::nullopt;
    return float_or_null(*p.emotionStrength);
  }
  // Only true is sent; false and absent both skip the rule.
  if (logical == "prosody.emotionFromText")
    return p.emotionFromText.value_or(false) ? std::optional(json::Value(true)) : std::nullopt;
  if (logical == "prosody.emotionRandom")
    return p.emotionRandom.value_or(false) ? std::optional(json::Value(true)) : std::nullopt;
  if (logical == "output.format") return trimmed_text(r.output.format);
  return std::nullopt;
}

// Whether the rule's `when` holds for the capabilities.
Result<bool> when_holds(const std::string& when, const Capabilities& caps) {
  // Only paths of the form capabilities.<segments> are understood; anything else is a config
  // error.
  constexpr std::string_view kPrefix = "capabilities.";
  std::string_view text = trim_whitespace(when);
  if (!text.starts_with(kPrefix))
    return std::unexpected(
        AppError::config("清单里的 when 表达式只支持 capabilities.<路径>：" + when));
  auto value = capabilities_to_value(caps);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> segments;
  std::string_view rest = text.substr(kPrefix.size());
  std::size_t start = 0;
  // Empty segments are skipped, so "capabilities.a..b" splits into a and b.
  while (start <= rest.size()) {
    std::size_t dot = rest.find('.', start);
    if (dot == std::string_view::npos) dot = rest.size();
    if (dot > start) segments.emplace_back(rest.substr(start, dot - start));
    start = dot + 1;
  }
  if (segments.empty())
    return std::unexpected(AppError::config("when 表达式缺少字段路径：" + when));
  auto walk = [&](std::size_t count) -> const json::Value* {
    const json::Value* at = &*value;
    for (std::size_t i = 0; i < count; ++i) {
      if (!at->is_object()) return nullptr;
      auto it = at->find(segments[i]);
      if (it == at->end()) return nullptr;
      at = &*it;
    }
    return at;
  };
  // A path that resolves holds only for boolean true; a number or string found there gives false.
  if (const json::Value* found = walk(segments.size()))
    return found->is_boolean() && found->get<bool>();
  // Otherwise the last segment is tried as a member: "capabilities.x.y" holds when x is an array
  // containing the string "y". With one segment the parent is the root object, which is not an
  // array, so the result is false.
  const json::Value* parent = walk(segments.size() - 1);
  if (parent == nullptr || !parent->is_array()) return false;
  for (const json::Value& item : *parent)
    if (item.is_string() && item.get_ref<const std::string&>() == segments.back()) return true;
  return false;
}

bool has_speaker_prefix(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    // True when any line, after trimming, reads Speaker or speaker, optional white space, one or
    // more digits and a colon. "  speaker 2: hi" matches, while "Speaker: hi" and "Speaker 1 :" do
    // not.
    if (line.starts_with("Speaker") || line.starts_with("speaker")) {
      // The same white space as at the line's start may stand before the number.
      const std::string_view rest = trim_whitespace(line.substr(7));
      std::size_t i = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
      if (i > 0 && i < rest.size() && rest[i] == ':') return true;
    }
    start = nl + 1;
  }
  return false;
}

// Fixes the positions of the array built by emotionVectorToArray.
constexpr std::array<const char*, 8> kEmotionNames = {
    "happy", "angry", "sad", "afraid", "disgusted", "melancholic", "surprised", "calm"};

// The transformed value, none when the rule drops it, or the failure.
Result<std::optional<json::Value>> apply_transform(const ParamMapRule& rule, json::Value v) {
  // A rule without a transform passes its value through.
  if (!rule.transform) return std::optional(std::move(v));
  const std::string& t = *rule.transform;
  if (t == "mapValue") {
    if (!rule.map)
      return std::unexpected(
          AppError::config(rule.logical + " 用了 mapValue 变换，但清单里没写 map 表"));
    // A non-string value is looked up under the empty key.
    std::string key = v.is_string() ? v.get<std::string>() : std::string();
    auto it = rule.map->find(key);
    if (it != rule.map->end()) return std::optional(json::Value(it->second));
    // An unmapped value is kept unchanged unless onUnmapped is "drop", which skips the rule.
    if (rule.onUnmapped && *rule.onUnmapped == "drop") return std::optional<json::Value>();
    return std::optional(std::move(v));
  }
  // A non-string is replaced by its JSON text, e.g. the number 42 becomes "42".
  if (t == "uint64ToString") {
    if (v.is_string()) return std::optional(std::move(v));
    return std::optional(json::Value(json_text(v)));
  }
  if (t == "inlinePrefixParen" || t == "ensureSpeakerPrefix") {
    if (!v.is_string())
      return std::unexpected(AppError::config(rule.logical + " 需要文本，实际是 " + json_text(v)));
    const std::string& s = v.get_ref<const std::string&>();
    // Wraps the text in parentheses, e.g. "calm" becomes "(calm)"; place_value then prepends it to
    // the input.
    if (t == "inlinePrefixParen") return std::optional(json::Value("(" + s + ")"));
    if (has_speaker_prefix(s)) return std::optional(std::move(v));
    // Text that already has a speaker prefix is kept untrimmed; otherwise "  hello " becomes
    // "Speaker 1: hello".
    return std::optional(json::Value("Speaker 1: " + std::string(trim_whitespace(s))));
  }
  if (t == "durationFactorInvert") {
    if (!v.is_number())
      return std::unexpected(AppError::config(rule.logical + " 的语速不是数字：" + json_text(v)));
    double x = v.get<double>();
    // The negated test also rejects zero and NaN. 2.0 becomes 0.5; a value so small that its
    // inverse overflows gives null.
    if (!(x > 0)) return std::unexpected(AppError(ErrorKind::BadRequest, "语速必须大于 0"));
    double inv = 1.0 / x;
    return std::optional(std::isfinite(inv) ? json::Value(inv) : json::Value(nullptr));
  }
  if (t == "emotionVectorToArray") {
    // Reads the dimensions from a "values" member when there is one, else from the object itself.
    // A non-object input yields eight zeros.
    const json::Value* dims = &v;
    if (v.is_object()) {
      auto it = v.find("values");
      if (it != v.end()) dims = &*it;
    }
    json::Value out = json::Value::array();
    for (const char* name : kEmotionNames) {
      double d = 0.0;
      if (dims->is_object()) {
        auto it = dims->find(name);
        if (it != dims->end() && it->is_number()) d = it->get<double>();
      }
      if (!std::isfinite(d))
        return std::unexpected(
            AppError(ErrorKind::BadRequest, std::string("情感向量维度 ") + name + " 不是有限数值"));
      // Missing or non-numeric dimensions count as 0 and the rest are clamped, so {"happy":1.5}
      // gives [1,0,0,0,0,0,0,0].
      out.push_back(std::clamp(d, 0.0, 1.0));
    }
    return std::optional(std::move(out));
  }
  return std::unexpected(
      AppError::config("族清单里出现了未知的 transform：" + t + "（" + rule.logical + " 规则）"));
}

// A target takes precedence over upstream, and a rule with neither goes to options.
Result<void> place_value(SpeechRequest& out, const ParamMapRule& rule, const json::Value& v) {
  if (rule.target) {
    const std::string& target = *rule.target;
    if (target == "input") {
      const std::string transform = rule.transform.value_or("");
      // A non-string prefix adds nothing to the input.
      if (transform == "inlinePrefixParen") {
        std::string prefix = v.is_string() ? v.get<std::string>() : std::string();
        out.input = prefix + out.input;
        return {};
      }
      // ensureSpeakerPrefix replaces the whole input with the transformed text.
      if (transform == "ensureSpeakerPrefix") {
        if (!v.is_string())
          return std::unexpected(AppError::config(
              rule.logical + " 的 target=input 需要字符串，实际是 " + json_text(v)));
        out.input = v.get<std::string>();
        return {};
      }
      // Shows the transform in the message as Some("...") or as None.
      std::string debug = "None";
      if (rule.transform) {
        debug = "Some(";
        json::append_debug_string(debug, *rule.transform);
        debug += ")";
      }
      return std::unexpected(AppError::config(rule.logical +
                                              " 的 target=input 目前只支持 inlinePrefixParen / "
                                              "ensureSpeakerPrefix 变换（清单里写的是 " +
                                              debug + "）"));
    }
    if (target == "options") {
      out.options[option_key_for_rule(rule)] = v;
      return {};
    }
    auto handled = set_speech_request_field(out, target, v);
    if (!handled) return std::unexpected(handled.error());
    return {};
  }
  // A known field name is set as that field; any other name becomes an option with the same key.
  if (rule.upstream) {
    auto handled = set_speech_request_field(out, *rule.upstream, v);
    if (!handled) return std::unexpected(handled.error());
    if (!*handled) out.options[*rule.upstream] = v;
    return {};
  }
  // The key is the last segment of the logical name, e.g. "prosody.speed" gives "speed".
  out.options[option_key_for_rule(rule)] = v;
  return {};
}

}  // namespace

// Example: " Preset " becomes "preset".
std::string normalized_voice_kind(std::string_view kind) {
  return platform::ascii_lower(trim_whitespace(kind));
}

Result<Capabilities> resolve_family_model(const FamilyManifest& manifest,
                                          std::string_view model_id) {
  auto it = std::find_if(manifest.models.begin(), manifest.models.end(),
                         [&](const FamilyModelEntry& m) { return m.id == model_id; });
  if (it == manifest.models.end())
    return std::unexpected(AppError(ErrorKind::ModelNotFound, std::string(model_id)));
  // Each override present on the model entry replaces the family value. Fields that are optional
  // in both are assigned whole, while the others take the unwrapped value.
  Capabilities caps = manifest.capabilities;
  if (!it->capabilities) return caps;
  const CapabilitiesOverride& o = *it->capabilities;
  if (o.voiceModes) caps.voiceModes = *o.voiceModes;
  if (o.refTextRequired) caps.refTextRequired = *o.refTextRequired;
  if (o.refAudioMinSec) caps.refAudioMinSec = o.refAudioMinSec;
  if (o.refAudioMaxSec) caps.refAudioMaxSec = o.refAudioMaxSec;
  if (o.languages) caps.languages = *o.languages;
  if (o.speed) caps.speed = *o.speed;
  if (o.emotion) caps.emotion = *o.emotion;
  if (o.pronunciation) caps.pronunciation = *o.pronunciation;
  if (o.streaming) caps.streaming = *o.streaming;
  if (o.maxChars) caps.maxChars = *o.maxChars;
  if (o.seed) caps.seed = *o.seed;
  if (o.backendSupport) caps.backendSupport = o.backendSupport;
  if (o.pendingVerification) caps.pendingVerification = o.pendingVerification;
  return caps;
}

std::string option_key_for_rule(const ParamMapRule& rule) {
  if (rule.upstream) return *rule.upstream;
  std::size_t dot = rule.logical.rfind('.');
  return dot == std::string::npos ? rule.logical : rule.logical.substr(dot + 1);
}

// Returns true when `name` is a known field and false otherwise, so callers can fall back to
// options; a value of the wrong type is an error.
Result<bool> set_speech_request_field(SpeechRequest& request, std::string_view name,
                                      const json::Value& value) {
  std::optional<std::string>* text_field = nullptr;
  if (name == "seed")
    text_field = &request.seed;
  else if (name == "voice")
    text_field = &request.voice;
  else if (name == "voice_id")
    text_field = &request.voice_id;
  else if (name == "language")
    text_field = &request.language;
  else if (name == "voice_ref")
    text_field = &request.voice_ref;
  else if (name == "reference_text")
    text_field = &request.reference_text;
  else if (name == "response_format")
    text_field = &request.response_format;
  else if (name == "stream_format")
    text_field = &request.stream_format;
  if (text_field != nullptr) {
    if (!value.is_string())
      return std::unexpected(AppError::config("字段 " + std::string(name) + " 需要字符串，实际是 " +
                                              json_text(value)));
    *text_field = value.get<std::string>();
    return true;
  }
  std::optional<float>* number_field = nullptr;
  if (name == "speed")
    number_field = &request.speed;
  else if (name == "speaking_rate")
    number_field = &request.speaking_rate;
  // The number is narrowed from double to float.
  if (number_field != nullptr) {
    if (!value.is_number())
      return std::unexpected(
          AppError::config("字段 " + std::string(name) + " 需要数字，实际是 " + json_text(value)));
    *number_field = static_cast<float>(value.get<double>());
    return true;
  }
  // Never fails: a negative or non-integer value clears the timeout instead.
  if (name == "busy_timeout_ms") {
    if (value.is_number_unsigned())
      request.busy_timeout_ms = value.get<std::uint64_t>();
    else if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
      request.busy_timeout_ms = static_cast<std::uint64_t>(value.get<std::int64_t>());
    else
      request.busy_timeout_ms.reset();
    return true;
  }
  return false;
}

namespace {

// The voice source `kind` must be one of the model's voice modes.
Result<void> check_voice_mode(const Capabilities& caps, const std::string& model_id,
                              const std::string& kind) {
  // Also collects every mode name for the error message, which lists them, or says there are none.
  bool allowed = false;
  std::string modes;
  for (CapabilityVoiceMode m : caps.voiceModes) {
    std::string name = voice_mode_name(m).get<std::string>();
    if (name == kind) allowed = true;
    if (!modes.empty()) modes += " / ";
    modes += name;
  }
  if (!allowed)
    return std::unexpected(AppError(ErrorKind::Unsupported,
                                    "模型 " + model_id + " 不支持「" + kind + "」音色来源（支持：" +
                                        (modes.empty() ? "无" : modes) + "）"));
  return {};
}

// The inputs the voice source `kind` needs: a preset, a description, a reference audio (and its
// text when the model asks for it), at most four speaker samples.
Result<void> check_voice_inputs(const SynthesisRequest& request, const Capabilities& caps,
                                const std::string& kind) {
  const VoiceSelection& voice = request.voice;
  if (kind == "preset" && !non_blank(voice.presetId))
    return std::unexpected(
        AppError(ErrorKind::BadRequest, "已选择「预设音色」模式，但没有选择具体音色"));
  if (kind == "design" && !non_blank(voice.description))
    return std::unexpected(
        AppError(ErrorKind::BadRequest, "已选择「声音设计」模式，但没有填写音色描述"));
  if (kind == "reference") {
    if (!non_blank(voice.audioPath))
      return std::unexpected(
          AppError(ErrorKind::BadRequest, "已选择「参考音频」音色，但没有指定参考音频文件"));
    if (caps.refTextRequired && !non_blank(voice.refText))
      return std::unexpected(
          AppError(ErrorKind::BadRequest,
                   "模型 " + request.modelId + " 要求填写参考音频的转写文本（reference_text）"));
  }
  // Only non-blank paths count and more than four are rejected; there is no minimum.
  if (kind == "multispeaker" && voice.samples) {
    std::size_t count = 0;
    for (const VoiceSample& s : *voice.samples)
      if (!trim_whitespace(s.path).empty()) ++count;
    if (count > 4)
      return std::unexpected(
          AppError(ErrorKind::BadRequest,
                   "多说话人最多支持 4 段参考音频，当前提供了 " + std::to_string(count) + " 段"));
  }
  return {};
}

// Places each value of the request that a rule of the manifest's parameter map maps, in the
// map's order.
Result<void> apply_param_map(const SynthesisRequest& request, const FamilyManifest& manifest,
                             const Capabilities& caps, const std::string& kind,
                             SpeechRequest& out) {
  // A failing `when` aborts the whole mapping, while a missing source value or a dropped transform
  // skips only that rule. A later rule may overwrite what an earlier one placed.
  for (const ParamMapRule& rule : manifest.paramMap) {
    if (rule.when) {
      auto holds = when_holds(*rule.when, caps);
      if (!holds) return std::unexpected(holds.error());
      if (!*holds) continue;
    }
    auto value = source_value(request, kind, rule.logical);
    if (!value) continue;
    auto transformed = apply_transform(rule, std::move(*value));
    if (!transformed) return std::unexpected(transformed.error());
    if (!*transformed) continue;
    if (auto placed = place_value(out, rule, **transformed); !placed)
      return std::unexpected(placed.error());
  }
  return {};
}

}  // namespace

Result<SpeechRequest> map_synthesis_request(const SynthesisRequest& request,
                                            const FamilyManifest& manifest) {
  // An unknown model id fails here with ModelNotFound.
  auto caps = resolve_family_model(manifest, request.modelId);
  if (!caps) return std::unexpected(caps.error());

  const std::string kind = normalized_voice_kind(request.voice.kind);
  if (std::find(std::begin(kVoiceKinds), std::end(kVoiceKinds), kind) == std::end(kVoiceKinds))
    return std::unexpected(AppError(ErrorKind::BadRequest, "未知的音色来源：" + kind));
  if (auto allowed = check_voice_mode(*caps, request.modelId, kind); !allowed)
    return std::unexpected(allowed.error());
  if (auto complete = check_voice_inputs(request, *caps, kind); !complete)
    return std::unexpected(complete.error());

  SpeechRequest out;
  out.model = request.modelId;
  out.input = request.text;
  // The manifest's requestOptions are used as the base only when they are an object.
  if (manifest.service.requestOptions && manifest.service.requestOptions->is_object())
    out.options = *manifest.service.requestOptions;
  if (auto mapped = apply_param_map(request, manifest, *caps, kind, out); !mapped)
    return std::unexpected(mapped.error());

  // Applied after the map, so a key from the page overrides the same key from a rule or from the
  // manifest.
  if (request.options.is_object())
    for (const auto& [key, value] : request.options.items()) out.options[key] = value;
  return out;
}

std::string serialize_speech_request(const SpeechRequest& r) {
  return json::to_text(r);
}

}  // namespace vantrel
