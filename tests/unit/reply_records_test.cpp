// The bytes of the command replies and events written from described records.
#include <any>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/tts.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "engine/engine_service.hpp"
#include "engine/server_process.hpp"
#include "engine/system_info.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "tts/engine_models.hpp"
#include "tts/mapping.hpp"
#include "tts/prepare.hpp"

namespace vantrel {
namespace {

UpstreamInfo upstream() {
  // The fields are positional; the last member is nullopt and is left out of kUpstreamText, while
  // modelSet, also nullopt, is written as null.
  return {"v0.8.2", {"cpu", "cuda"}, "2024-01-01", std::nullopt, "abc", "/src", std::nullopt};
}

constexpr std::string_view kUpstreamText =
    R"({"audioCppVersion":"v0.8.2","backend":["cpu","cuda"],"buildDate":"2024-01-01",)"
    R"("modelSet":null,"gitSha":"abc","sourceDir":"/src"})";

TEST(ReplyRecords, RuntimeStatusAndUnloadReplies) {
  RuntimeStatus down;
  // Only state is set, so the reply shows the defaults: service down, null model and backend,
  // empty lists, zeros and an empty upstream.
  down.state = "serviceDown";
  RuntimeStatus ready;
  ready.service = "ready";
  ready.model_id = "m1";
  ready.state = "modelReady";
  ready.backend = "cuda";
  ready.device = -1;
  // The second entry carries a non-ASCII character and a quote, checking that é is written as is
  // and the quote is escaped.
  ready.loaded_models = {{"m1", "fam", "q8", 1536}, {"m2", "é\"x", "16", 0}};
  // Largest 32-bit and 64-bit values must be written as exact integers, not in floating-point
  // form.
  ready.max_loaded_models = 4294967295u;
  ready.mem_used_mb = 1536;
  ready.mem_budget_mb = std::numeric_limits<std::uint64_t>::max();
  ready.upstream = upstream();
  RuntimeStatus failed = ready;
  // error is written only when set, after upstream, with the newline escaped as \n.
  failed.error = "bad\nthing";
  const std::string ready_text =
      R"({"service":"ready","modelId":"m1","state":"modelReady","backend":"cuda","device":-1,)"
      R"("loadedModels":[{"modelId":"m1","family":"fam","quant":"q8","vramMb":1536},)"
      R"({"modelId":"m2","family":"é\"x","quant":"16","vramMb":0}],)"
      R"("maxLoadedModels":4294967295,"memUsedMb":1536,"memBudgetMb":18446744073709551615,)"
      R"("upstream":)" +
      std::string(kUpstreamText);
  const std::pair<RuntimeStatus, std::string> statuses[] = {
      {down,
       R"({"service":"down","modelId":null,"state":"serviceDown","backend":null,"device":0,)"
       R"("loadedModels":[],"maxLoadedModels":0,"memUsedMb":0,"memBudgetMb":0,"upstream":)"
       R"({"audioCppVersion":"","backend":[],"buildDate":null,"modelSet":null,"gitSha":null}})"},
      {ready, ready_text + "}"},
      {failed, ready_text + R"(,"error":"bad\nthing"})"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(serialize_runtime_status(status), text);

  const std::pair<UnloadReply, std::string> unloads[] = {
      {{std::nullopt, true, true, {}}, R"({"notRunning":true,"success":true,"unloaded":[]})"},
      {{std::nullopt, true, std::nullopt, {}}, R"({"notRunning":true,"unloaded":[]})"},
      {{std::vector<std::string>{"x"}, std::nullopt, true, {"a", "b"}},
       R"({"notFound":["x"],"success":true,"unloaded":["a","b"]})"},
      {{std::nullopt, std::nullopt, std::nullopt, {"a"}}, R"({"unloaded":["a"]})"},
  };
  for (const auto& [reply, text] : unloads) EXPECT_EQ(json::to_text(reply), text);
}

TEST(ReplyRecords, EnvironmentReportAndFolders) {
  SystemEnvReport report;
  // The keys are written sorted, so z ends up after audioCppVersion and backend.
  report.upstream = json::Value{{"z", 1}, {"audioCppVersion", "v"}, {"backend", {"cpu"}}};
  // Device fields are given as name, memory, index but written as index, name, totalMemoryMb.
  report.devices = {{"Test CPU", 0, 0}, {"GPU A", 8192, 0}};
  report.gpus = {{"GPU A", 8192, "cuda"}};
  // An issue with no detail writes detail as null.
  report.issues = {{"kernel_none", "error", "env.issue.kernelNone", std::nullopt},
                   {"upstream_missing", "warning", "env.issue.upstreamMissing", "/e/v.json"}};
  EXPECT_EQ(
      json::to_text(report),
      R"({"upstream":{"audioCppVersion":"v","backend":["cpu"],"z":1},)"
      R"("devices":[{"index":0,"name":"Test CPU","totalMemoryMb":0},)"
      R"({"index":0,"name":"GPU A","totalMemoryMb":8192}],)"
      R"("gpus":[{"name":"GPU A","totalMemoryMb":8192,"backend":"cuda"}],"families":[],)"
      R"("issues":[{"code":"kernel_none","level":"error","messageKey":"env.issue.kernelNone",)"
      R"("detail":null},{"code":"upstream_missing","level":"warning",)"
      R"("messageKey":"env.issue.upstreamMissing","detail":"/e/v.json"}]})");

  // Each folder is the root joined with '/', and non-ASCII characters and spaces are kept
  // unescaped.
  EXPECT_EQ(app_paths_json(app_paths_for_root("/data/语音 root")),
            R"({"root":"/data/语音 root","engine":"/data/语音 root/engine",)"
            R"("engines":"/data/语音 root/engines","models":"/data/语音 root/models",)"
            R"("cache":"/data/语音 root/cache","output":"/data/语音 root/output",)"
            R"("history":"/data/语音 root/history","voices":"/data/语音 root/voices",)"
            R"("logs":"/data/语音 root/logs","config":"/data/语音 root/config"})");
}

TEST(ReplyRecords, EngineRuntimeAndStartInfo) {
  const std::pair<EngineRuntimeInfo, std::string> infos[] = {
      {{false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 8, true,
        std::nullopt},
       R"({"running":false,"port":null,"pid":null,"command":null,"logPath":null,)"
       R"("configPath":null,"threads":8,"threadsAuto":true,"upstream":null})"},
      {{true, 4567, 4294967295u, "a \"b\"", "/l/x.log", "/c/\xff.json", 3, false, upstream()},
       R"({"running":true,"port":4567,"pid":4294967295,"command":"a \"b\"","logPath":"/l/x.log",)"
       R"("configPath":"/c/�.json","threads":3,"threadsAuto":false,"upstream":)" +
           std::string(kUpstreamText) + "}"},
  };
  for (const auto& [info, text] : infos) EXPECT_EQ(json::to_text(info), text);

  const std::pair<EngineStartInfo, std::string> starts[] = {
      {{8080, std::nullopt, 0, std::nullopt, std::nullopt},
       R"({"port":8080,"modelsRegistered":0,"upstream":null})"},
      {{65535, 4294967295u, 3, upstream(), "/log/a b.log"},
       R"({"port":65535,"pid":4294967295,"modelsRegistered":3,"upstream":)" +
           std::string(kUpstreamText) + R"(,"logPath":"/log/a b.log"})"},
  };
  for (const auto& [info, text] : starts) EXPECT_EQ(engine_start_info_json(info), text);
}

TEST(ReplyRecords, SpeechRequestWithEveryMember) {
  SpeechRequest r;
  r.model = "m";
  r.input = "今天";
  // With only model and input set, response_format still appears as wav.
  EXPECT_EQ(serialize_speech_request(r), R"({"model":"m","input":"今天","response_format":"wav"})");
  r.voice_ref = "a";
  r.reference_text = "b";
  r.voice = "c";
  r.voice_id = "d";
  // 1.1f and 0.3f are written in their shortest form, 1.1 and 0.3, not with extra float digits.
  r.speed = 1.1f;
  r.speaking_rate = 0.3f;
  r.seed = "42";
  r.language = "zh";
  // Clearing response_format removes its key from the output.
  r.response_format = std::nullopt;
  r.stream_format = "pcm";
  r.options["b"] = 2;
  // options keys are written sorted, a before b, whatever the order they were set in.
  r.options["a"] = json::Value::array();
  // A timeout of zero is still written, because only unset optionals are left out.
  r.busy_timeout_ms = 0;
  EXPECT_EQ(serialize_speech_request(r),
            R"({"model":"m","input":"今天","voice_ref":"a","reference_text":"b","voice":"c",)"
            R"("voice_id":"d","speed":1.1,"speaking_rate":0.3,"seed":"42","language":"zh",)"
            R"("stream_format":"pcm","options":{"a":[],"b":2},"busy_timeout_ms":0})");
}

TEST(ReplyRecords, SynthesisEventsAndCancelReply) {
  TempDir root;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  // The AppState is needed only by the cancel handler below; the event helpers write straight into
  // events.
  AppState state(app_paths_for_root(root.path()), fake.env, events);

  emit_tts_progress(events, "t1", "modelLoading", "加载");
  // Missing duration or error values in state events are written as null, not left out.
  emit_tts_state(events, "t1", "success", 12, std::nullopt);
  emit_tts_state(events, "t2", "error", std::nullopt, "boom");
  EXPECT_EQ(
      events.events(),
      (std::vector<fakes::RecordingEvents::Event>{
          {"tts://progress",
           R"({"taskId":"t1","phase":"modelLoading","percent":null,"message":"加载",)"
           R"("segmentIndex":null,"segmentTotal":null})"},
          {"tts://state", R"({"taskId":"t1","state":"success","durationMs":12,"error":null})"},
          {"tts://state", R"({"taskId":"t2","state":"error","durationMs":null,"error":"boom"})"}}));

  CommandArgs args("tts_cancel");
  // The argument is given as std::any holding a string, with a quote that must come back escaped.
  args.add("taskId", std::any(std::string("nope\"")));
  // Cancelling a task that does not exist is still an ok reply, with success false and the id
  // echoed back.
  EXPECT_EQ(handle_tts_cancel(state, args),
            (CommandReply{true, R"({"success":false,"taskId":"nope\""})"}));
}

}  // namespace
}  // namespace vantrel
