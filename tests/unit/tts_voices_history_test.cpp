/*
 * Tests the voice-list and history helpers of speech synthesis. They cover server replies of
 * several shapes becoming voice records, manifest voices being found per model and merged with
 * server ids, and a synthesis request becoming a history entry that is serialized and appended to
 * an index. Each test builds its inputs inline, calls the helper and compares the serialized JSON
 * text, so key order and number formatting are part of what is checked. One shared request builder
 * feeds both history tests, so the snapshot and append checks see the same fields.
 */
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "library/history.hpp"
#include "models/registry.hpp"
#include "support/temp_dir.hpp"
#include "tts/history_entry.hpp"
#include "tts/voices.hpp"

namespace vantrel {
namespace {

// Each item of the list is read by its form: a bare string serves as both id and name; an object
// skips an empty id for the next id key; a non-string name falls back to the id; kind and gender
// are kept; a number such as 7 is dropped.
TEST(EngineVoices, ServerRepliesAreReadByTheirForms) {
  auto reply = json::Value::parse(R"({"data":[
      "alpha",
      {"voice_id":"beta","label":"Beta","lang":"en"},
      {"id":"","voice":"x"},
      {"name":5,"voice":"x"},
      {"id":"k","kind":"clone","gender":"f"},
      7]})");
  EXPECT_EQ(serialize_engine_voices(parse_voice_list_reply(reply)),
            R"([{"id":"alpha","name":"alpha","kind":"preset"},)"
            R"({"id":"beta","name":"Beta","kind":"preset","language":"en"},)"
            R"({"id":"x","name":"x","kind":"preset"},)"
            R"({"id":"k","name":"k","kind":"clone","gender":"f"}])");
  // The list may sit under voices instead of data, or be the reply itself; a data member that is
  // not an array, or a scalar reply, yields no voices.
  EXPECT_EQ(parse_voice_list_reply(json::Value::parse(R"({"voices":["a"]})")).size(), 1u);
  EXPECT_EQ(parse_voice_list_reply(json::Value::parse(R"(["a","b"])")).size(), 2u);
  EXPECT_TRUE(parse_voice_list_reply(json::Value::parse(R"({"data":{}})")).empty());
  EXPECT_TRUE(parse_voice_list_reply(json::Value::parse("5")).empty());
}

TEST(EngineVoices, ManifestVoicesFirstThenNewServerIds) {
  // A registry folder that does not exist still yields manifests, and they list the model checked
  // below.
  auto manifests = load_family_manifests("/nonexistent-registry");
  ASSERT_TRUE(manifests.has_value());
  auto qwen = manifest_voices(*manifests, "qwen3-tts-1_7b-customvoice-q8");
  ASSERT_FALSE(qwen.empty());
  // The third preset of that model carries language and gender, and its display name differs from
  // its id.
  EXPECT_EQ(json::to_text(qwen[2]),
            R"({"id":"Uncle_Fu","name":"福叔","kind":"preset","language":"zh","gender":"male"})");
  // No preset voice mode, and a model no manifest lists: no manifest voices.
  EXPECT_TRUE(manifest_voices(*manifests, "qwen3-tts-1_7b-voicedesign-q8").empty());
  EXPECT_TRUE(manifest_voices(*manifests, "nope").empty());

  // A hand-built family with the preset mode and one family-level preset; the output names the
  // voice by its id and keeps gender, leaving the other declared fields out.
  std::vector<FamilyManifest> own(1);
  own[0].capabilities.voiceModes = {CapabilityVoiceMode::Preset};
  own[0].presets = std::vector<PresetVoiceDecl>{{"a", std::nullopt, "  ", "f", "d"}};
  own[0].models.push_back(FamilyModelEntry{});
  own[0].models[0].id = "m";
  auto voices = manifest_voices(own, "m");
  EXPECT_EQ(json::to_text(voices), R"([{"id":"a","name":"a","kind":"preset","gender":"f"}])");
  // An empty preset list on the model itself wins over the family list instead of falling back to
  // it.
  own[0].models[0].presets = std::vector<PresetVoiceDecl>{};
  EXPECT_TRUE(manifest_voices(own, "m").empty());

  // Manifest voices come first; a server id already present (a) is dropped, while a new id is
  // appended each time it appears, so b shows up twice.
  auto merged = merge_voices(voices, {{"a", "other", "preset", {}, {}},
                                      {"b", "b", "preset", {}, {}},
                                      {"b", "b2", "preset", {}, {}}});
  EXPECT_EQ(json::to_text(merged), R"([{"id":"a","name":"a","kind":"preset","gender":"f"},)"
                                   R"({"id":"b","name":"b","kind":"preset"},)"
                                   R"({"id":"b","name":"b2","kind":"preset"}])");
  // A space becomes plus, star is kept, slash and tilde are escaped, and the two UTF-8 bytes of é
  // are percent-encoded one by one.
  EXPECT_EQ(form_encode("a b/é*~"), "a+b%2F%C3%A9*%7E");
}

// Text with blanks around and inside it, a sample list, an infinite emotion strength and an output
// sample rate of zero, shared by both history tests.
SynthesisRequest snapshot_request() {
  SynthesisRequest r;
  r.family = "vibevoice";
  r.modelId = "vibevoice-q8";
  r.text = "  one \n  two ";
  r.language = "en";
  r.voice.kind = "multispeaker";
  r.voice.samples = {{"a.wav", "hi", "lib"}};
  r.prosody.speed = 1.1F;
  r.prosody.emotionStrength = std::numeric_limits<float>::infinity();
  r.decode.seed = 5;
  r.output = {"wav", 0, 192};
  r.runtime = {"cuda", 1};
  return r;
}

TEST(HistoryEntryOfASynthesis, SnapshotAndDigest) {
  // The digest collapses runs of blanks and line breaks into single spaces and trims both ends.
  // The infinite strength is written as null, the float speed 1.1 shows its single-precision value
  // 1.100000023841858, params keys come out sorted, and the audio file is the id plus .wav.
  HistoryEntry e = build_history_entry(snapshot_request(), Quant::Q8, "t1", {2.5, 24000, 1250, 0.5},
                                       "2026-01-01T00:00:00Z");
  EXPECT_EQ(serialize_history_entry(e),
            R"({"id":"t1","createdAt":"2026-01-01T00:00:00Z","family":"vibevoice",)"
            R"("modelId":"vibevoice-q8","quant":"q8","backend":"cuda","text":"  one \n  two ",)"
            R"("textDigest":"one two","audioFile":"t1.wav","audioSec":2.5,"sampleRate":24000,)"
            R"("durationMs":1250,"rtf":0.5,"params":{"backend":"cuda","decode":{"seed":5},)"
            R"("device":1,"family":"vibevoice","modelId":"vibevoice-q8","options":null,)"
            R"("output":{"format":"wav","mp3Bitrate":192,"sampleRate":0},"prosody":{)"
            R"("emotionFromText":null,"emotionRandom":null,"emotionStrength":null,)"
            R"("emotionText":null,"emotionVector":null,"speed":1.100000023841858,)"
            R"("stylePrompt":""},"quant":"q8","voice":{"audioPath":null,"description":null,)"
            R"("kind":"multispeaker","presetId":null,"refText":null,"samples":[{"libName":"lib",)"
            R"("path":"a.wav","refText":"hi"}]}}})");
}

// Appending to a missing index creates it with the entry; appending to an index that does not
// parse leaves its bytes as they were.
TEST(HistoryEntryOfASynthesis, AppendsAndLeavesADamagedIndexAlone) {
  TempDir dir;
  append_history_entry(dir.path(), snapshot_request(), Quant::Q8, "t1", {1, 24000, 10, 0.01});
  auto entries = read_history_index(history_index_path(dir.path()));
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].id, "t1");

  // Corrupt the index so the next append meets text it cannot read.
  std::ofstream(history_index_path(dir.path())) << "{broken";
  append_history_entry(dir.path(), snapshot_request(), Quant::Q8, "t2", {1, 24000, 10, 0.01});
  std::ifstream in(history_index_path(dir.path()));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
}

}  // namespace
}  // namespace vantrel
