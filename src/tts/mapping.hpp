#pragma once

// The engine's speech request, built from a synthesis request by the family's parameter map.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"
#include "models/manifest.hpp"
#include "tts/request.hpp"

namespace vantrel {

// The body of POST /v1/audio/speech. Absent members are left out of the body, except `model`
// and `input`; `options` is written only when it holds a member.
struct SpeechRequest {
  std::string model;
  std::string input;
  std::optional<std::string> voice_ref;
  std::optional<std::string> reference_text;
  std::optional<std::string> voice;
  std::optional<std::string> voice_id;
  std::optional<float> speed;
  std::optional<float> speaking_rate;
  std::optional<std::string> seed;
  std::optional<std::string> language;
  std::optional<std::string> response_format = "wav";
  std::optional<std::string> stream_format;
  json::Value options = json::Value::object();  // keys in ascending byte order
  std::optional<std::uint64_t> busy_timeout_ms;
};

// The family's capabilities with the model entry's own values in their place; ModelNotFound
// (payload: the id) when the manifest does not list the model.
Result<Capabilities> resolve_family_model(const FamilyManifest& manifest,
                                          std::string_view model_id);

// Checks the voice against the model and applies the parameter map's rules in order.
Result<SpeechRequest> map_synthesis_request(const SynthesisRequest& request,
                                            const FamilyManifest& manifest);

// Puts `value` into the typed field `name`; false when `name` is not a typed field.
Result<bool> set_speech_request_field(SpeechRequest& request, std::string_view name,
                                      const json::Value& value);

// The rule's `upstream`, else the part of `logical` after its last ".".
std::string option_key_for_rule(const ParamMapRule& rule);

// Compact JSON; text other than what JSON requires stays unescaped UTF-8.
std::string serialize_speech_request(const SpeechRequest& request);

// The voice kind trimmed and ASCII lower-cased.
std::string normalized_voice_kind(std::string_view kind);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<SpeechRequest> {
  using C = SpeechRequest;
  static constexpr std::string_view name = "SpeechRequest";
  static constexpr auto fields = std::tuple{
      required("model", &C::model),
      required("input", &C::input),
      optional("voice_ref", &C::voice_ref).omit_if_none(),
      optional("reference_text", &C::reference_text).omit_if_none(),
      optional("voice", &C::voice).omit_if_none(),
      optional("voice_id", &C::voice_id).omit_if_none(),
      optional("speed", &C::speed).omit_if_none(),
      optional("speaking_rate", &C::speaking_rate).omit_if_none(),
      optional("seed", &C::seed).omit_if_none(),
      optional("language", &C::language).omit_if_none(),
      optional("response_format", &C::response_format).omit_if_none(),
      optional("stream_format", &C::stream_format).omit_if_none(),
      defaulted("options", &C::options, [] { return Value::object(); }).omit_if_default(),
      optional("busy_timeout_ms", &C::busy_timeout_ms).omit_if_none(),
  };
};

}  // namespace vantrel::json
