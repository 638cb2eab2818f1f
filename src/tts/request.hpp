/*
 * Declares the plain structs of one synthesis request and binds each to the JSON record reader
 * through a Record specialization that names the record and lists, in a tuple, its keys, the
 * member each key fills, and whether the key is required, optional or defaulted. Nested members
 * such as voice, prosody, output and runtime are read through their own specializations, so a
 * SynthesisRequest is read in one pass down the tree.
 */
#pragma once

// The synthesis request the page sends with tts_synthesize and tts_synthesize_stream, read
// strictly: undeclared keys skipped, a repeated key refused, no number taken from text or text
// from a number, null for an optional member, and each record also as an array of its values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

// One reference sample: only the path must be given; the text and library name may be absent.
struct VoiceSample {
  std::string path;
  std::optional<std::string> refText;
  std::optional<std::string> libName;
};

// Only kind is required; every other member may be absent whatever the kind is.
struct VoiceSelection {
  std::string kind;
  std::optional<std::string> presetId;
  std::optional<std::string> audioPath;
  std::optional<std::string> refText;
  std::optional<std::string> description;
  // A list of samples, each read by Record<VoiceSample>, so one bad sample refuses the whole
  // request.
  std::optional<std::vector<VoiceSample>> samples;
};

struct ProsodyOptions {
  // The 1.0 default holds only for a struct built in code: the reader lists speed as required, so
  // the JSON must state it.
  float speed = 1.0F;
  std::string stylePrompt;
  // Kept as an untyped JSON value; its shape is not checked when the request is read.
  std::optional<json::Value> emotionVector;  // null counts as absent
  std::optional<float> emotionStrength;
  std::optional<std::string> emotionText;
  std::optional<bool> emotionFromText;
  std::optional<bool> emotionRandom;
};

struct DecodeOptions {
  std::optional<std::uint64_t> seed;
};

struct OutputOptions {
  std::string format;
  // Required in the JSON; the 0 is only the value of a default-constructed struct.
  std::uint32_t sampleRate = 0;
  std::optional<std::uint32_t> mp3Bitrate;
};

struct RuntimeOptions {
  std::string backend;
  // Required and read as a signed 32-bit number.
  std::int32_t device = 0;
};

struct SynthesisRequest {
  std::string family;
  std::string modelId;
  std::string text;
  std::string language;
  VoiceSelection voice;
  ProsodyOptions prosody;
  DecodeOptions decode;
  json::Value options;  // any value; null when absent
  OutputOptions output;
  RuntimeOptions runtime;
};

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<VoiceSample> {
  using C = VoiceSample;
  static constexpr std::string_view name = "VoiceSample";
  static constexpr auto fields = std::tuple{
      required("path", &C::path),
      optional("refText", &C::refText),
      optional("libName", &C::libName),
  };
};

template <>
struct Record<VoiceSelection> {
  using C = VoiceSelection;
  static constexpr std::string_view name = "VoiceSelection";
  static constexpr auto fields = std::tuple{
      required("kind", &C::kind),
      optional("presetId", &C::presetId),
      optional("audioPath", &C::audioPath),
      optional("refText", &C::refText),
      optional("description", &C::description),
      optional("samples", &C::samples),
  };
};

template <>
struct Record<ProsodyOptions> {
  using C = ProsodyOptions;
  static constexpr std::string_view name = "ProsodyOptions";
  static constexpr auto fields = std::tuple{
      required("speed", &C::speed),
      defaulted("stylePrompt", &C::stylePrompt),
      optional("emotionVector", &C::emotionVector),
      optional("emotionStrength", &C::emotionStrength),
      optional("emotionText", &C::emotionText),
      optional("emotionFromText", &C::emotionFromText),
      optional("emotionRandom", &C::emotionRandom),
  };
};

template <>
struct Record<DecodeOptions> {
  using C = DecodeOptions;
  static constexpr std::string_view name = "DecodeOptions";
  static constexpr auto fields = std::tuple{optional("seed", &C::seed)};
};

template <>
struct Record<OutputOptions> {
  using C = OutputOptions;
  static constexpr std::string_view name = "OutputOptions";
  static constexpr auto fields = std::tuple{
      required("format", &C::format),
      required("sampleRate", &C::sampleRate),
      optional("mp3Bitrate", &C::mp3Bitrate),
  };
};

template <>
struct Record<RuntimeOptions> {
  using C = RuntimeOptions;
  static constexpr std::string_view name = "RuntimeOptions";
  static constexpr auto fields = std::tuple{
      required("backend", &C::backend),
      required("device", &C::device),
  };
};

template <>
struct Record<SynthesisRequest> {
  using C = SynthesisRequest;
  static constexpr std::string_view name = "SynthesisRequest";
  // Options is the only top-level key listed as defaulted; every other top-level key must be
  // present.
  static constexpr auto fields = std::tuple{
      required("family", &C::family), required("modelId", &C::modelId),
      required("text", &C::text),     required("language", &C::language),
      required("voice", &C::voice),   required("prosody", &C::prosody),
      required("decode", &C::decode), defaulted("options", &C::options),
      required("output", &C::output), required("runtime", &C::runtime),
  };
};

}  // namespace vantrel::json
