/*
 * Reads a family manifest from JSON text and turns each manifest record back into a JSON value
 * tree. parse_family_manifest wraps the reader's error in a Config error that names the file.
 * Every *_to_value function goes through record_value, which turns an exception from the tree
 * builder into a Json error. The static_asserts at the end fix the field counts for five records,
 * so a change to those records does not compile until the count is updated.
 */
#include "models/manifest.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

Result<FamilyManifest> parse_family_manifest(std::string_view text, std::string_view path) {
  auto manifest = json::from_text<FamilyManifest>(text);
  // On failure the reader's message is kept whole after the path, so its position text reaches the
  // caller.
  if (!manifest)
    return std::unexpected(
        AppError::config(fmt::format("解析族清单失败 {}：{}", path, manifest.error().message)));
  return std::move(*manifest);
}

namespace {

template <class T>
Result<json::Value> record_value(const T& v) {
  // Any std::exception thrown while the tree is built becomes a Json error carrying its what()
  // text. Exceptions of other types pass through.
  try {
    return json::to_value(v);
  } catch (const std::exception& e) {
    return std::unexpected(AppError::json(e.what()));
  }
}

}  // namespace

Result<json::Value> family_manifest_to_value(const FamilyManifest& v) {
  return record_value(v);
}
Result<json::Value> model_entry_to_value(const FamilyModelEntry& v) {
  return record_value(v);
}
Result<json::Value> service_decl_to_value(const FamilyServiceDecl& v) {
  return record_value(v);
}
Result<json::Value> capabilities_to_value(const Capabilities& v) {
  return record_value(v);
}
Result<json::Value> capabilities_override_to_value(const CapabilitiesOverride& v) {
  return record_value(v);
}
Result<json::Value> speed_capability_to_value(const SpeedCapability& v) {
  return record_value(v);
}
Result<json::Value> emotion_capability_to_value(const EmotionCapability& v) {
  return record_value(v);
}
Result<json::Value> param_map_rule_to_value(const ParamMapRule& v) {
  return record_value(v);
}
Result<json::Value> advanced_field_to_value(const AdvancedField& v) {
  return record_value(v);
}
Result<json::Value> preset_voice_to_value(const PresetVoiceDecl& v) {
  return record_value(v);
}
Result<json::Value> source_mirrors_to_value(const ModelSourceMirrors& v) {
  return record_value(v);
}

// The name comes from the position-indexed names table of Enum<CapabilityVoiceMode>.
json::Value voice_mode_name(CapabilityVoiceMode mode) {
  return json::to_value(mode);
}

}  // namespace vantrel

// The five counts must match the number of entries in each Record's fields tuple.
static_assert(vantrel::json::detail::field_count<vantrel::FamilyManifest> == 10);
static_assert(vantrel::json::detail::field_count<vantrel::FamilyModelEntry> == 15);
static_assert(vantrel::json::detail::field_count<vantrel::Capabilities> == 13);
static_assert(vantrel::json::detail::field_count<vantrel::CapabilitiesOverride> == 13);
static_assert(vantrel::json::detail::field_count<vantrel::AdvancedField> == 10);
