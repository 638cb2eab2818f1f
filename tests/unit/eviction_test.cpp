/*
 * Drives evict_previous_model against a fake HTTP client and a fake clock. Each case scripts the
 * server's replies in order and lists the expected requests, each marked with the milliseconds
 * elapsed since the start. The test then checks the request sequence, that every scripted reply
 * was used, and the outcome or error. Elapsed time moves only as each reply's takes value advances
 * the fake clock and as the function itself waits on that clock.
 */
#include "engine/eviction.hpp"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Answer = fakes::FakeHttpClient::Answer;

// One scripted server reply and how long the call takes.
struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds takes{0};
};

// kResident and kAllDone share a body. kAllDone is used only as the reply to unload-all.
const Reply kResident{200, R"({"unloaded":["old"]})"};
const Reply kGone{200, R"({"unloaded":[],"not_found":["old"]})"};
const Reply kBoth{200, R"({"unloaded":["old"],"not_found":["old"]})"};
const Reply kAllDone{200, R"({"unloaded":["old"]})"};

// This is the error text for a model that is still listed as unloaded after unload-all has been
// tried.
std::string still_resident_text(std::string_view id) {
  return "模型 " + std::string(id) +
         " 卸载后仍显示为常驻，显存可能未释放。为避免新旧模型同时占用显存（会直接 "
         "OOM），已中止本次加载 —— 请在「设置 · 推理服务」里重启服务后再试。";
}

struct Case {
  std::string name;
  std::optional<std::string> previous;
  std::string new_id;
  std::vector<Reply> replies;
  // Each request as "<unload|all>@<ms since the start>".
  std::vector<std::string> calls;
  Result<EvictionOutcome> expected;
};

TEST(EvictPreviousModel, FollowsTheUnloadReplies) {
  const AppError resident(ErrorKind::EngineStart, still_resident_text("old"));
  // No request is made with no previous model or with the same id. Ids are compared
  // case-sensitively, so "Old" is evicted for "old". A first reply that lists the model as not
  // found counts as gone, and so does an unreadable one. A resident reply leads to a second check
  // 500 ms later, then unload-all and a last check. If the first call already reaches 15000 ms,
  // the 500 ms retry is skipped. A 404 becomes ModelNotFound and a failed unload-all becomes an
  // HTTP error.
  const std::vector<Case> cases = {
      {"no previous", std::nullopt, "new", {}, {}, EvictionOutcome{}},
      {"same id", "old", "old", {}, {}, EvictionOutcome{}},
      {"case differs",
       "Old",
       "old",
       {{200, R"({"unloaded":[],"not_found":["Old"]})"}},
       {"unload@0"},
       EvictionOutcome{"Old"}},
      {"not found only", "old", "new", {kGone}, {"unload@0"}, EvictionOutcome{"old"}},
      {"both lists", "old", "new", {kBoth}, {"unload@0"}, EvictionOutcome{"old"}},
      {"gone after the wait",
       "old",
       "new",
       {kResident, {200, R"({"unloaded":[]})"}},
       {"unload@0", "unload@500"},
       EvictionOutcome{"old"}},
      {"unreadable reply", "old", "new", {{200, "<html>"}}, {"unload@0"}, EvictionOutcome{"old"}},
      {"sticky",
       "old",
       "new",
       {kResident, kResident, kAllDone, kResident},
       {"unload@0", "unload@500", "all@500", "unload@500"},
       std::unexpected(resident)},
      {"sticky, gone after unload all",
       "old",
       "new",
       {kResident, kResident, kAllDone, kGone},
       {"unload@0", "unload@500", "all@500", "unload@500"},
       EvictionOutcome{"old"}},
      {"first call past the deadline",
       "old",
       "new",
       {{200, kResident.body, 15000ms}, kAllDone, kResident},
       {"unload@0", "all@15000", "unload@15000"},
       std::unexpected(resident)},
      {"last reply in both lists",
       "old",
       "new",
       {kResident, kResident, kAllDone, kBoth},
       {"unload@0", "unload@500", "all@500", "unload@500"},
       std::unexpected(resident)},
      {"404",
       "old",
       "new",
       {{404, R"({"detail":"no old"})"}},
       {"unload@0"},
       std::unexpected(AppError(ErrorKind::ModelNotFound,
                                "POST /v1/tasks/unload_models 未找到（HTTP 404）：no "
                                "old（请确认该模型 id 已写入 server.runtime.json）"))},
      {"unload all fails",
       "old",
       "new",
       {kResident, kResident, {500, R"({"error":"down"})"}},
       {"unload@0", "unload@500", "all@500"},
       std::unexpected(AppError::http("POST /v1/tasks/unload_all_models 失败（HTTP 500）：down"))},
  };

  // A fresh clock and client per case keep elapsed times and replies from leaking between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeClock clock;
    fakes::FakeHttpClient http;
    const auto start = clock.steady_now();
    std::deque<Reply> replies(c.replies.begin(), c.replies.end());
    std::vector<std::string> calls;
    http.on_request([&](const HttpRequest& r) -> Result<Answer> {
      const auto at =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
      // Any URL that is not the unload-all endpoint is recorded as a single unload. Each single
      // unload must name only the previous id.
      const bool all = r.url.ends_with("/v1/tasks/unload_all_models");
      calls.push_back((all ? "all@" : "unload@") + std::to_string(at.count()));
      if (!all) {
        EXPECT_EQ(r.body, R"({"model_ids":[")" + *c.previous + R"("]})");
      }
      // Running out of replies becomes an HTTP error, so an unexpected extra request shows up in
      // both calls and the outcome.
      if (replies.empty()) return std::unexpected(AppError::http("no more replies"));
      const Reply reply = replies.front();
      replies.pop_front();
      // The call's duration moves the shared clock, which is how the deadline cases are reached.
      clock.advance(reply.takes);
      return Answer{{reply.status, {}}, {reply.body}};
    });
    const ServerClient client{"http://127.0.0.1:1024", &http};
    auto outcome = evict_previous_model(client, clock, c.new_id, c.previous);
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(replies.empty());
    ASSERT_EQ(outcome.has_value(), c.expected.has_value())
        << (outcome ? "" : outcome.error().debug());
    if (outcome)
      EXPECT_EQ(outcome->evicted, c.expected->evicted);
    else
      EXPECT_EQ(outcome.error(), c.expected.error());
  }
}

}  // namespace
}  // namespace vantrel
