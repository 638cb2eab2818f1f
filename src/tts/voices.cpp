/*
 * Builds a model's voice list from two sources: the preset declarations of the family manifest
 * that lists the model, and the server's voice-list reply in any of several JSON shapes.
 * manifest_voices and parse_voice_list_reply each produce EngineVoice values. merge_voices joins
 * the two, manifest entries first, dropping server entries whose id a manifest entry already has.
 * form_encode percent-encodes one value and serialize_engine_voices writes the list as JSON.
 */
#include "tts/voices.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "tts/mapping.hpp"

namespace vantrel {
namespace {

// The first of `keys` that holds a string decides: its text, or nothing when that is empty.
std::optional<std::string> first_string_field(const json::Value& object,
                                              std::initializer_list<const char*> keys) {
  // Keys that are absent or not strings are skipped, but an empty string stops the search, so
  // {"id":"","voice":"x"} gives nothing rather than "x".
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) continue;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

std::optional<std::string> non_blank_copy(const std::optional<std::string>& s) {
  // Whitespace-only text counts as absent, so a language of "  " is left out of the serialized
  // voice.
  if (!s || trim_whitespace(*s).empty()) return std::nullopt;
  return s;
}

}  // namespace

std::vector<PresetVoiceDecl> clone_preset_voices(const std::vector<PresetVoiceDecl>& presets) {
  return presets;
}

std::vector<EngineVoice> manifest_voices(const std::vector<FamilyManifest>& manifests,
                                         std::string_view model_id) {
  // Only the first manifest whose models list the id is consulted; a later manifest listing it too
  // is never reached.
  for (const FamilyManifest& m : manifests) {
    auto entry = std::find_if(m.models.begin(), m.models.end(),
                              [&](const FamilyModelEntry& e) { return e.id == model_id; });
    if (entry == m.models.end()) continue;
    auto caps = resolve_family_model(m, model_id);
    // A model whose capabilities cannot be resolved, or that lacks the Preset voice mode, yields
    // no voices even when presets are declared.
    if (!caps || std::find(caps->voiceModes.begin(), caps->voiceModes.end(),
                           CapabilityVoiceMode::Preset) == caps->voiceModes.end())
      return {};
    // The model entry's own presets take precedence over the family-wide list.
    const auto& list = entry->presets ? entry->presets : m.presets;
    if (!list) return {};
    std::vector<EngineVoice> out;
    // The name falls back to the id when the declaration has none.
    for (const PresetVoiceDecl& p : clone_preset_voices(*list))
      out.push_back({p.id, p.name.value_or(p.id), "preset", non_blank_copy(p.language),
                     non_blank_copy(p.gender)});
    return out;
  }
  return {};
}

std::optional<EngineVoice> read_voice_entry(const json::Value& element) {
  if (element.is_string()) {
    const auto& s = element.get_ref<const std::string&>();
    // A bare string is both the id and the name of a preset voice.
    return EngineVoice{s, s, "preset", std::nullopt, std::nullopt};
  }
  if (!element.is_object()) return std::nullopt;
  // Key order sets precedence: {"voice":"a","name":"b"} gives id "a" and, from the second list,
  // name "b".
  auto id = first_string_field(element, {"id", "voice", "voice_id", "name"});
  if (!id) return std::nullopt;
  EngineVoice v;
  v.id = *id;
  v.name = first_string_field(element, {"name", "label", "id"}).value_or(*id);
  v.kind = first_string_field(element, {"kind", "type"}).value_or("preset");
  v.language = first_string_field(element, {"language", "lang"});
  v.gender = first_string_field(element, {"gender"});
  return v;
}

// data wins over voices when both are arrays; any other shape yields an empty list, and elements
// naming no voice are dropped.
std::vector<EngineVoice> parse_voice_list_reply(const json::Value& reply) {
  const json::Value* list = nullptr;
  if (reply.is_object()) {
    if (auto it = reply.find("data"); it != reply.end() && it->is_array())
      list = &*it;
    else if (auto v = reply.find("voices"); v != reply.end() && v->is_array())
      list = &*v;
  } else if (reply.is_array()) {
    list = &reply;
  }
  std::vector<EngineVoice> out;
  if (list == nullptr) return out;
  for (const json::Value& element : *list)
    if (auto v = read_voice_entry(element)) out.push_back(std::move(*v));
  return out;
}

std::vector<EngineVoice> merge_voices(std::vector<EngineVoice> manifest,
                                      const std::vector<EngineVoice>& server) {
  // Only manifest ids are collected, so duplicate ids within the server list are all kept.
  std::set<std::string> ids;
  for (const EngineVoice& v : manifest) ids.insert(v.id);
  for (const EngineVoice& v : server)
    if (!ids.contains(v.id)) manifest.push_back(v);
  return manifest;
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Letters, digits and * - . _ pass unchanged; every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes %XX in upper-case hex, so "a&b" gives "a%26b".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string serialize_engine_voices(const std::vector<EngineVoice>& voices) {
  return json::to_text(voices);
}

}  // namespace vantrel
