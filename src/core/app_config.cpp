/*
 * Thin wrappers over the json library's generic to_text, from_text, to_value and from_value, all
 * driven by the Record<AppConfig> field table; the quant helpers use Enum<Quant> for a single
 * value.
 */
#include "core/app_config.hpp"

#include "core/json.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

std::string serialize_app_config(const AppConfig& config) {
  return json::to_text(config, json::Style::Compact);
}

std::string serialize_app_config_pretty(const AppConfig& config) {
  return json::to_text(config, json::Style::Pretty);
}

std::expected<AppConfig, json::JsonError> deserialize_app_config(std::string_view text) {
  return json::from_text<AppConfig>(text);
}

std::expected<AppConfig, json::JsonError> deserialize_app_config_from_value(const json::Value& v) {
  return json::from_value<AppConfig>(v);
}

json::Value app_config_to_value(const AppConfig& config) {
  return json::to_value(config);
}

json::Value quant_to_json_value(Quant q) {
  return json::to_value(q);
}

void serialize_quant_field(json::Writer& w, Quant q) {
  w.key("quant");
  json::write(w, q);
}

}  // namespace vantrel

// Fails to compile unless json::detail::field_count reports 38 for AppConfig, its member count;
// adding or removing a member means changing its table entry and this count together.
static_assert(vantrel::json::detail::field_count<vantrel::AppConfig> == 38);
