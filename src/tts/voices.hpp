#pragma once

// The built-in voices of a model: the manifest's, then those the server adds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_tree.hpp"
#include "models/manifest.hpp"

namespace vantrel {

struct EngineVoice {
  std::string id;
  std::string name;
  std::string kind = "preset";
  std::optional<std::string> language;  // left out when absent
  std::optional<std::string> gender;    // left out when absent

  friend bool operator==(const EngineVoice&, const EngineVoice&) = default;
};

std::vector<PresetVoiceDecl> clone_preset_voices(const std::vector<PresetVoiceDecl>& presets);

// The preset voices that the first manifest listing `model_id` declares for it; none when no
// manifest lists it or the model has no "preset" voice mode.
std::vector<EngineVoice> manifest_voices(const std::vector<FamilyManifest>& manifests,
                                         std::string_view model_id);

// One element of the server's list, or nothing when it names no voice.
std::optional<EngineVoice> read_voice_entry(const json::Value& element);

// The voices of the server's reply: `data`, else `voices`, else the value itself when an array.
std::vector<EngineVoice> parse_voice_list_reply(const json::Value& reply);

// The manifest voices, then the server voices whose id no manifest voice has.
std::vector<EngineVoice> merge_voices(std::vector<EngineVoice> manifest,
                                      const std::vector<EngineVoice>& server);

// application/x-www-form-urlencoded text of one value (a space as "+").
std::string form_encode(std::string_view value);

std::string serialize_engine_voices(const std::vector<EngineVoice>& voices);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<EngineVoice> {
  using C = EngineVoice;
  static constexpr std::string_view name = "EngineVoice";
  static constexpr auto fields = std::tuple{
      required("id", &C::id),
      required("name", &C::name),
      required("kind", &C::kind),
      optional("language", &C::language).omit_if_none(),
      optional("gender", &C::gender).omit_if_none(),
  };
};

}  // namespace vantrel::json
