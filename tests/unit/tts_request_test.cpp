/*
 * Reads SynthesisRequest records from JSON text through arg::read_record_arg and checks both the
 * refusal messages and the defaults, nulls and positional arrays that are accepted. The
 * TaskRegistry tests check that cancelling a task id reaches only its newest registration, wakes a
 * waker while that waker's guard lives, and stops once the registration's handle is dropped. The
 * last test checks the layout of new task ids and the length of the random hex string.
 */
#include <any>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/command_args.hpp"
#include "tts/request.hpp"
#include "tts/tasks.hpp"

namespace vantrel {
namespace {

// A complete request whose `voice`, `prosody`, `decode`, `output` and `runtime` members are
// given by the caller.
std::string request_with(std::string_view voice, std::string_view prosody,
                         std::string_view decode = "{}",
                         std::string_view output = R"({"format":"wav","sampleRate":0})",
                         std::string_view runtime = R"({"backend":"cpu","device":0})",
                         std::string_view extra = "") {
  // Doubled braces are literal braces in fmt; extra is pasted after runtime, so it must begin with
  // a comma.
  return fmt::format(
      R"({{"family":"f","modelId":"m","text":" hi ","language":"zh","voice":{},"prosody":{},)"
      R"("decode":{},"output":{},"runtime":{}{}}})",
      voice, prosody, decode, output, runtime, extra);
}

constexpr std::string_view kVoice = R"({"kind":"preset"})";
constexpr std::string_view kProsody = R"({"speed":1})";

std::expected<SynthesisRequest, std::string> read(std::string_view text) {
  auto r = arg::read_record_arg<SynthesisRequest>(text);
  if (!r) return std::unexpected(r.error());
  // The reader returns a std::any, which is unwrapped to the record type here.
  return std::any_cast<SynthesisRequest>(*r);
}

TEST(SynthesisRequestReader, RefusesByTheRecordRules) {
  // A SynthesisRequest may be given as an array, but then it needs exactly ten elements. Null is
  // refused where a plain string is expected, and numbers are checked against their exact type:
  // strings, negatives and fractions are refused for the u64 seed, a fraction for the u32 sample
  // rate and 2147483648 for the i32 device.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"modelId":"m"})", "missing field `family`"},
      {request_with(R"({"kind":"a","kind":"b"})", kProsody), "duplicate field `kind`"},
      {request_with(kVoice, R"({"speed":1,"stylePrompt":null})"),
       "invalid type: null, expected a string"},
      {request_with(kVoice, R"({"speed":"1"})"), "invalid type: string \"1\", expected f32"},
      {request_with(kVoice, kProsody, R"({"seed":-1})"),
       "invalid value: integer `-1`, expected u64"},
      {request_with(kVoice, kProsody, R"({"seed":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {request_with(kVoice, kProsody, R"({"seed":"42"})"),
       "invalid type: string \"42\", expected u64"},
      {request_with(kVoice, kProsody, "{}", R"({"format":"wav","sampleRate":24000.5})"),
       "invalid type: floating point `24000.5`, expected u32"},
      {request_with(R"({"kind":"base","samples":[{"refText":"x"}]})", kProsody),
       "missing field `path`"},
      {request_with(kVoice, kProsody, "{}", R"({"format":"wav","sampleRate":0})",
                    R"({"backend":"cpu","device":2147483648})"),
       "invalid value: integer `2147483648`, expected i32"},
      {request_with(R"({"kind":5})", kProsody), "invalid type: integer `5`, expected a string"},
      {request_with(R"({"kind":null})", kProsody), "invalid type: null, expected a string"},
      {request_with(kVoice, "[1.0,\"\",null,null,null,null,null,7]"), "trailing characters"},
      {R"(["f","m","t"])", "invalid length 3, expected struct SynthesisRequest with 10 elements"},
      {request_with(kVoice, "true"),
       "invalid type: boolean `true`, expected struct ProsodyOptions"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = read(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), message);
  }
}

TEST(SynthesisRequestReader, TakesDefaultsNullsAndArrays) {
  // presetId given as null and samples left out both end up empty. A one-element prosody array
  // sets only the speed, and the stylePrompt left out becomes an empty string. Unknown members,
  // extra inside runtime and voiceLibName at the top level, are ignored. The smallest i32 is a
  // valid device.
  auto r = read(request_with(
      R"({"kind":"preset","presetId":null})", "[1.0]", "{}", R"({"format":"wav","sampleRate":0})",
      R"({"backend":"cpu","device":-2147483648,"extra":1})", R"(,"voiceLibName":"x")"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->text, " hi ");
  EXPECT_EQ(r->voice.kind, "preset");
  EXPECT_FALSE(r->voice.presetId);
  EXPECT_FALSE(r->voice.samples);
  EXPECT_EQ(r->prosody.speed, 1.0F);
  EXPECT_EQ(r->prosody.stylePrompt, "");
  EXPECT_FALSE(r->prosody.emotionVector);
  EXPECT_FALSE(r->decode.seed);
  EXPECT_TRUE(r->options.is_null());
  EXPECT_FALSE(r->output.mp3Bitrate);
  EXPECT_EQ(r->runtime.device, std::numeric_limits<std::int32_t>::min());

  // 1e39 is beyond the f32 range and is read as infinity rather than refused. Nulls are taken for
  // the optional emotion fields, the seed may be the largest u64 and options may be any JSON
  // value, here an array.
  auto big =
      read(request_with(kVoice, R"({"speed":1e39,"emotionText":null,"emotionVector":null})",
                        R"({"seed":18446744073709551615})", R"({"format":"wav","sampleRate":0})",
                        R"({"backend":"cpu","device":0})", R"(,"options":[1,2])"));
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_TRUE(std::isinf(big->prosody.speed));
  EXPECT_FALSE(big->prosody.emotionText);
  EXPECT_FALSE(big->prosody.emotionVector);
  EXPECT_EQ(big->decode.seed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(big->options.is_array());
}

TEST(TaskRegistry, CancelReachesTheNewestRegistrationAndEndsWithTheGuard) {
  TaskRegistry registry;
  auto first = register_synthesis_task(registry, "t1");
  // Ids are matched case-sensitively, so T1 does not reach t1.
  EXPECT_FALSE(cancel_synthesis_task(registry, "T1"));
  // Registering t1 again makes this newest registration the one that cancel reaches.
  auto second = register_synthesis_task(registry, "t1");
  int woken = 0;
  {
    const auto waker = second->flag().on_set([&] { ++woken; });
    EXPECT_TRUE(cancel_synthesis_task(registry, "t1"));
    EXPECT_EQ(woken, 1);
  }
  // Cancelling an already cancelled task still returns true while it is registered.
  EXPECT_TRUE(cancel_synthesis_task(registry, "t1"));
  EXPECT_EQ(woken, 1) << "a dropped waker is not called";
  EXPECT_FALSE(first->cancelled());
  EXPECT_TRUE(second->cancelled());
  // Dropping the newest handle removes the id, even though the first handle is still alive.
  second.reset();
  EXPECT_FALSE(synthesis_task_registered(registry, "t1"));
  EXPECT_FALSE(cancel_synthesis_task(registry, "t1"));
}

TEST(TaskRegistry, TaskIdsAreVersionFourUuids) {
  // A version 4 UUID in lowercase: 36 characters with hyphens, a 4 at index 14 and one of 8, 9, a
  // or b at index 19.
  const std::string id = new_task_id();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_NE(id, new_task_id());
  // 128 bits give 32 hex digits.
  EXPECT_EQ(random_hex_128().size(), 32u);
}

}  // namespace
}  // namespace vantrel
