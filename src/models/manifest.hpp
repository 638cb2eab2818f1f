/*
 * Declares the records of one speech-model family manifest, their JSON key lists, and the
 * functions that turn them into value trees. Each struct is paired with a Record specialisation
 * that lists its keys as required, optional or defaulted, in the same order as the struct's
 * members. FamilyManifest holds the family-wide service, Capabilities, parameter map and expert
 * options, and each FamilyModelEntry may carry a CapabilitiesOverride whose present keys stand for
 * the family's. The two Enum specialisations give the text name of each enumerator by its
 * position.
 */
#pragma once

// The family manifest records: one speech-model family's variants, service, capabilities,
// parameter map, expert options and built-in voices, as read from registry/<family>.json.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

// Ways of choosing a voice that a family offers.
enum class CapabilityVoiceMode { Base, Design, Reference, Preset, Multispeaker };
// Its text names are "none", "text" and "vector", by position, so reordering the enumerators
// changes how each one is read and written.
enum class EmotionMode { None, Text, Vector };

struct SpeedCapability {
  // The only required key of this record. note and pendingVerification may be missing, and they
  // are not marked omit_if_none.
  bool supported = false;
  std::optional<std::string> note;
  std::optional<bool> pendingVerification;
};

struct EmotionCapability {
  // "mode" is required in the file, so the None default only matters for records built in code.
  EmotionMode mode = EmotionMode::None;
  std::optional<std::string> note;
};

// What every variant of a family can do.
struct Capabilities {
  // Read as the text names of CapabilityVoiceMode. An unknown name fails the whole manifest.
  std::vector<CapabilityVoiceMode> voiceModes;
  bool refTextRequired = false;
  std::optional<float> refAudioMinSec;
  std::optional<float> refAudioMaxSec;
  std::vector<std::string> languages;
  SpeedCapability speed;
  EmotionCapability emotion;
  std::vector<std::string> pronunciation;
  bool streaming = false;
  // Required in the file. The 0 default only applies to records built in code.
  std::uint32_t maxChars = 0;
  bool seed = false;
  // Both lists are optional and not marked omit_if_none, unlike the same keys in
  // CapabilitiesOverride.
  std::optional<std::vector<std::string>> backendSupport;
  std::optional<std::vector<std::string>> pendingVerification;
};

// A variant's own capabilities; a key with a value stands for the family's key.
struct CapabilitiesOverride {
  // Every member is optional, and the Record marks each one omit_if_none, so the value form holds
  // only the keys a variant sets.
  std::optional<std::vector<CapabilityVoiceMode>> voiceModes;
  std::optional<bool> refTextRequired;
  std::optional<float> refAudioMinSec;
  std::optional<float> refAudioMaxSec;
  std::optional<std::vector<std::string>> languages;
  std::optional<SpeedCapability> speed;
  std::optional<EmotionCapability> emotion;
  std::optional<std::vector<std::string>> pronunciation;
  std::optional<bool> streaming;
  std::optional<std::uint32_t> maxChars;
  std::optional<bool> seed;
  std::optional<std::vector<std::string>> backendSupport;
  std::optional<std::vector<std::string>> pendingVerification;
};

// Where one logical request field goes in the engine's request.
struct ParamMapRule {
  std::string logical;
  std::optional<std::string> upstream;
  std::optional<std::string> transform;
  std::optional<std::string> target;
  std::optional<std::string> when;
  // std::map orders its keys by std::string comparison, whatever their order in the file.
  std::optional<std::map<std::string, std::string>> map;  // keys in ascending byte order
  std::optional<std::string> onUnmapped;
};

// One expert option of a family or a variant.
struct AdvancedField {
  std::string key;
  std::string type;
  std::string label;
  std::optional<std::string> desc;
  // Stored under the JSON key "default", because default is a C++ keyword.
  std::optional<json::Value> defaultValue;  // key "default"
  // min, max and step are read independently, and nothing here checks them against each other or
  // against defaultValue.
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<std::vector<std::string>> options;
  std::optional<bool> pendingVerification;
};

struct PresetVoiceDecl {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> language;
  std::optional<std::string> gender;
  std::optional<std::string> desc;
};

// Hub repositories ("owner/repository") that hold a variant's package.
struct ModelSourceMirrors {
  // All three repositories are optional. A variant may name any subset of them, or none.
  std::optional<std::string> modelscope;
  std::optional<std::string> hf;
  std::optional<std::string> community;
};

// One downloadable model variant.
struct FamilyModelEntry {
  std::string id;
  std::string packageId;
  // "quant" is required in the file, so the Q8 default only matters for records built in code.
  Quant quant = Quant::Q8;
  std::string name;
  std::optional<std::string> desc;
  std::optional<std::string> params;
  // Required in the file. The 0 default only applies to records built in code.
  std::uint32_t sampleRate = 0;
  std::optional<double> sizeGb;
  std::optional<double> vramGb;
  std::optional<ModelSourceMirrors> sources;
  std::optional<std::vector<std::string>> deps;
  std::optional<CapabilitiesOverride> capabilities;
  // presets, advanced and task are the only members of this record marked omit_if_none. They are
  // left out of the value form when absent, while desc, params, sources and the others are not.
  std::optional<std::vector<PresetVoiceDecl>> presets;
  std::optional<std::vector<AdvancedField>> advanced;
  std::optional<std::string> task;
};

// How the engine server hosts a family.
struct FamilyServiceDecl {
  std::string task;
  std::string mode;
  // A required unsigned 64-bit count.
  std::uint64_t readyTimeoutSec = 0;
  // Kept as an unparsed JSON tree. Its contents are not checked here.
  std::optional<json::Value> requestOptions;
};

struct FamilyManifest {
  std::string family;
  std::string name;
  std::string vendor;
  std::string minAudioCppVersion;
  std::vector<FamilyModelEntry> models;
  FamilyServiceDecl service;
  Capabilities capabilities;
  // paramMap and advanced are the only members read with defaulted rather than required or
  // optional.
  std::vector<ParamMapRule> paramMap;
  std::vector<AdvancedField> advanced;
  // Marked omit_if_none, so it is left out of the value form when absent.
  std::optional<std::vector<PresetVoiceDecl>> presets;
};

// Reads one manifest strictly. `path` only names the file in the error:
// Config("解析族清单失败 <path>：<reader message at line L column C>").
Result<FamilyManifest> parse_family_manifest(std::string_view text, std::string_view path);

// Value form: the same keys and nulls as the text form, in a tree whose objects keep their keys
// sorted. Fails (Json) only when the tree cannot be built.
Result<json::Value> family_manifest_to_value(const FamilyManifest& v);
// The same conversion as family_manifest_to_value, for one record type. Each of these fails with a
// Json error only when the tree cannot be built.
Result<json::Value> model_entry_to_value(const FamilyModelEntry& v);
Result<json::Value> service_decl_to_value(const FamilyServiceDecl& v);
Result<json::Value> capabilities_to_value(const Capabilities& v);
Result<json::Value> capabilities_override_to_value(const CapabilitiesOverride& v);
Result<json::Value> speed_capability_to_value(const SpeedCapability& v);
Result<json::Value> emotion_capability_to_value(const EmotionCapability& v);
Result<json::Value> param_map_rule_to_value(const ParamMapRule& v);
Result<json::Value> advanced_field_to_value(const AdvancedField& v);
Result<json::Value> preset_voice_to_value(const PresetVoiceDecl& v);
Result<json::Value> source_mirrors_to_value(const ModelSourceMirrors& v);

// The mode's name as a JSON string ("base", "design", ...).
json::Value voice_mode_name(CapabilityVoiceMode mode);

// Puts `key` into the object under construction: the value, or null when absent (and, for the
// floating types, when not finite). A key already there gets the new value.
template <class T>
requires(
    std::is_same_v<T, json::Value> || std::is_same_v<T, double> || std::is_same_v<T, float> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, bool> ||
    std::is_same_v<T, std::vector<std::string>>) void value_map_entry_optional(json::Value& object,
                                                                               std::string_view key,
                                                                               const std::optional<
                                                                                   T>& value) {
  // operator[] adds the key, or overwrites a key already there. The optional Codec writes the
  // value or null, and the requires clause limits T to six types.
  object[std::string(key)] = json::Codec<std::optional<T>>::to_value(value);
}

}  // namespace vantrel

namespace vantrel::json {

// Names by position: "base" is Base, up to "multispeaker" for Multispeaker. The array size of 5
// must match the enumerator count.
template <>
struct Enum<CapabilityVoiceMode> {
  static constexpr std::string_view name = "CapabilityVoiceMode";
  static constexpr std::array<std::string_view, 5> names{"base", "design", "reference", "preset",
                                                         "multispeaker"};
};

// Three names for EmotionMode's three enumerators, by position.
template <>
struct Enum<EmotionMode> {
  static constexpr std::string_view name = "EmotionMode";
  static constexpr std::array<std::string_view, 3> names{"none", "text", "vector"};
};

template <>
struct Record<SpeedCapability> {
  using C = SpeedCapability;
  static constexpr std::string_view name = "SpeedCapability";
  static constexpr auto fields = std::tuple{
      required("supported", &C::supported),
      optional("note", &C::note),
      optional("pendingVerification", &C::pendingVerification),
  };
};

template <>
struct Record<EmotionCapability> {
  using C = EmotionCapability;
  static constexpr std::string_view name = "EmotionCapability";
  static constexpr auto fields = std::tuple{
      required("mode", &C::mode),
      optional("note", &C::note),
  };
};

// Nine required keys and four optional ones. A manifest missing, for example, "speed" or
// "maxChars" fails to parse.
template <>
struct Record<Capabilities> {
  using C = Capabilities;
  static constexpr std::string_view name = "Capabilities";
  static constexpr auto fields = std::tuple{
      required("voiceModes", &C::voiceModes),
      required("refTextRequired", &C::refTextRequired),
      optional("refAudioMinSec", &C::refAudioMinSec),
      optional("refAudioMaxSec", &C::refAudioMaxSec),
      required("languages", &C::languages),
      required("speed", &C::speed),
      required("emotion", &C::emotion),
      required("pronunciation", &C::pronunciation),
      required("streaming", &C::streaming),
      required("maxChars", &C::maxChars),
      required("seed", &C::seed),
      optional("backendSupport", &C::backendSupport),
      optional("pendingVerification", &C::pendingVerification),
  };
};

// Each key is optional and omitted when empty, which matches the rule that only present keys stand
// for the family's.
template <>
struct Record<CapabilitiesOverride> {
  using C = CapabilitiesOverride;
  static constexpr std::string_view name = "CapabilitiesOverride";
  static constexpr auto fields = std::tuple{
      optional("voiceModes", &C::voiceModes).omit_if_none(),
      optional("refTextRequired", &C::refTextRequired).omit_if_none(),
      optional("refAudioMinSec", &C::refAudioMinSec).omit_if_none(),
      optional("refAudioMaxSec", &C::refAudioMaxSec).omit_if_none(),
      optional("languages", &C::languages).omit_if_none(),
      optional("speed", &C::speed).omit_if_none(),
      optional("emotion", &C::emotion).omit_if_none(),
      optional("pronunciation", &C::pronunciation).omit_if_none(),
      optional("streaming", &C::streaming).omit_if_none(),
      optional("maxChars", &C::maxChars).omit_if_none(),
      optional("seed", &C::seed).omit_if_none(),
      optional("backendSupport", &C::backendSupport).omit_if_none(),
      optional("pendingVerification", &C::pendingVerification).omit_if_none(),
  };
};

// Only "logical" is required. A rule can name any mix of upstream, transform, target, when, map
// and onUnmapped.
template <>
struct Record<ParamMapRule> {
  using C = ParamMapRule;
  static constexpr std::string_view name = "ParamMapRule";
  static constexpr auto fields = std::tuple{
      required("logical", &C::logical),
      optional("upstream", &C::upstream),
      optional("transform", &C::transform),
      optional("target", &C::target),
      optional("when", &C::when),
      optional("map", &C::map),
      optional("onUnmapped", &C::onUnmapped),
  };
};

// key, type and label are required. The member defaultValue is read from "default".
template <>
struct Record<AdvancedField> {
  using C = AdvancedField;
  static constexpr std::string_view name = "AdvancedField";
  static constexpr auto fields = std::tuple{
      required("key", &C::key),
      required("type", &C::type),
      required("label", &C::label),
      optional("desc", &C::desc),
      optional("default", &C::defaultValue),
      optional("min", &C::min),
      optional("max", &C::max),
      optional("step", &C::step),
      optional("options", &C::options),
      optional("pendingVerification", &C::pendingVerification),
  };
};

// Only the id is required.
template <>
struct Record<PresetVoiceDecl> {
  using C = PresetVoiceDecl;
  static constexpr std::string_view name = "PresetVoiceDecl";
  static constexpr auto fields = std::tuple{
      required("id", &C::id),
      optional("name", &C::name),
      optional("language", &C::language),
      optional("gender", &C::gender),
      optional("desc", &C::desc),
  };
};

template <>
struct Record<ModelSourceMirrors> {
  using C = ModelSourceMirrors;
  static constexpr std::string_view name = "ModelSourceMirrors";
  static constexpr auto fields = std::tuple{
      optional("modelscope", &C::modelscope),
      optional("hf", &C::hf),
      optional("community", &C::community),
  };
};

// Twelve keys are written even when absent. The last three are left out when absent.
template <>
struct Record<FamilyModelEntry> {
  using C = FamilyModelEntry;
  static constexpr std::string_view name = "FamilyModelEntry";
  static constexpr auto fields = std::tuple{
      required("id", &C::id),
      required("packageId", &C::packageId),
      required("quant", &C::quant),
      required("name", &C::name),
      optional("desc", &C::desc),
      optional("params", &C::params),
      required("sampleRate", &C::sampleRate),
      optional("sizeGb", &C::sizeGb),
      optional("vramGb", &C::vramGb),
      optional("sources", &C::sources),
      optional("deps", &C::deps),
      optional("capabilities", &C::capabilities),
      optional("presets", &C::presets).omit_if_none(),
      optional("advanced", &C::advanced).omit_if_none(),
      optional("task", &C::task).omit_if_none(),
  };
};

// task, mode and readyTimeoutSec are required. Only requestOptions may be missing.
template <>
struct Record<FamilyServiceDecl> {
  using C = FamilyServiceDecl;
  static constexpr std::string_view name = "FamilyServiceDecl";
  static constexpr auto fields = std::tuple{
      required("task", &C::task),
      required("mode", &C::mode),
      required("readyTimeoutSec", &C::readyTimeoutSec),
      optional("requestOptions", &C::requestOptions),
  };
};

// Seven required keys, two defaulted ones, and presets, which is dropped from the value form when
// absent.
template <>
struct Record<FamilyManifest> {
  using C = FamilyManifest;
  static constexpr std::string_view name = "FamilyManifest";
  static constexpr auto fields = std::tuple{
      required("family", &C::family),
      required("name", &C::name),
      required("vendor", &C::vendor),
      required("minAudioCppVersion", &C::minAudioCppVersion),
      required("models", &C::models),
      required("service", &C::service),
      required("capabilities", &C::capabilities),
      defaulted("paramMap", &C::paramMap),
      defaulted("advanced", &C::advanced),
      optional("presets", &C::presets).omit_if_none(),
  };
};

}  // namespace vantrel::json
