/*
 * Turns a finished synthesis request and its measured figures into a HistoryEntry and appends it
 * to the history index. The params snapshot copies the request's voice, prosody, decode and output
 * settings into nested JSON objects. Absent optionals and non-finite numbers become null, so each
 * key the snapshot writes is present in every entry. A failed append is reported on standard error
 * and is not returned to the caller.
 */
#include "tts/history_entry.hpp"

#include <cmath>

#include "core/log.hpp"

namespace vantrel {
namespace {

json::Value text_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}

// NaN and infinities are not valid JSON numbers, so they are written as null.
json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

json::Value bool_or_null(const std::optional<bool>& b) {
  return b ? json::Value(*b) : json::Value(nullptr);
}

json::Value serialize_voice_samples(const std::optional<std::vector<VoiceSample>>& samples) {
  // An absent sample list becomes null, while an empty list becomes [].
  if (!samples) return nullptr;
  json::Value list = json::Value::array();
  for (const VoiceSample& s : *samples) {
    json::Value item = json::Value::object();
    item["path"] = s.path;
    item["refText"] = text_or_null(s.refText);
    item["libName"] = text_or_null(s.libName);
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace

json::Value synthesis_params_snapshot(const SynthesisRequest& r, Quant quant) {
  json::Value voice = json::Value::object();
  voice["kind"] = r.voice.kind;
  voice["presetId"] = text_or_null(r.voice.presetId);
  voice["audioPath"] = text_or_null(r.voice.audioPath);
  voice["refText"] = text_or_null(r.voice.refText);
  voice["description"] = text_or_null(r.voice.description);
  voice["samples"] = serialize_voice_samples(r.voice.samples);

  json::Value prosody = json::Value::object();
  prosody["speed"] = number_or_null(r.prosody.speed);
  prosody["stylePrompt"] = r.prosody.stylePrompt;
  // The emotion vector is copied as the JSON value it already is.
  prosody["emotionVector"] = r.prosody.emotionVector.value_or(json::Value(nullptr));
  // An absent strength and a non-finite one both become null.
  prosody["emotionStrength"] =
      r.prosody.emotionStrength ? number_or_null(*r.prosody.emotionStrength) : json::Value(nullptr);
  prosody["emotionText"] = text_or_null(r.prosody.emotionText);
  prosody["emotionFromText"] = bool_or_null(r.prosody.emotionFromText);
  prosody["emotionRandom"] = bool_or_null(r.prosody.emotionRandom);

  json::Value decode = json::Value::object();
  decode["seed"] = r.decode.seed ? json::Value(*r.decode.seed) : json::Value(nullptr);

  json::Value output = json::Value::object();
  output["format"] = r.output.format;
  output["sampleRate"] = r.output.sampleRate;
  output["mp3Bitrate"] =
      r.output.mp3Bitrate ? json::Value(*r.output.mp3Bitrate) : json::Value(nullptr);

  json::Value params = json::Value::object();
  params["family"] = r.family;
  params["modelId"] = r.modelId;
  params["quant"] = quant_to_json_value(quant);
  params["backend"] = r.runtime.backend;
  params["device"] = r.runtime.device;
  params["voice"] = std::move(voice);
  params["prosody"] = std::move(prosody);
  params["decode"] = std::move(decode);
  // The page's free-form options are copied unchanged.
  params["options"] = r.options;
  params["output"] = std::move(output);
  return params;
}

HistoryEntry build_history_entry(const SynthesisRequest& request, Quant quant,
                                 std::string_view task_id, const SynthesisFigures& figures,
                                 std::string created_at) {
  HistoryEntry e;
  // The task id is both the entry id and the audio file stem, e.g. task "t1" gets "t1.wav".
  e.id = std::string(task_id);
  e.createdAt = std::move(created_at);
  e.family = request.family;
  e.modelId = request.modelId;
  e.quant = quant;
  e.backend = request.runtime.backend;
  e.text = request.text;
  e.textDigest = history_text_digest(request.text);
  e.audioFile = std::string(task_id) + ".wav";
  e.audioSec = figures.audio_sec;
  e.sampleRate = figures.sample_rate;
  e.durationMs = figures.duration_ms;
  e.rtf = figures.rtf;
  e.params = synthesis_params_snapshot(request, quant);
  return e;
}

void append_history_entry(const std::filesystem::path& history_dir, const SynthesisRequest& request,
                          Quant quant, std::string_view task_id, const SynthesisFigures& figures) {
  // The timestamp is taken at append time, not when the synthesis started.
  HistoryEntry entry = build_history_entry(request, quant, task_id, figures, utc_timestamp());
  if (auto done = append_history_index_entry(history_dir, entry); !done)
    write_stderr_line("[history] 写入历史索引失败（音频已保存）：" +
                      app_error_display(done.error()));
}

}  // namespace vantrel
