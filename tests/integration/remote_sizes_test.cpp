// Remote package sizes through the libcurl client from the loopback hub stand-in.
#include <gtest/gtest.h>

#include "core/system_environment.hpp"
#include "models/remote_sizes.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_hub_server.hpp"

namespace vantrel {
namespace {

using fakes::Hub;

class RemoteSizesTest : public ::testing::Test {
 protected:
  // Both hubs serve the same two files in their default repository. An answer can then be checked
  // by path and size whichever hub gave it.
  void SetUp() override {
    auto started = fakes::FakeHubServer::start();
    ASSERT_TRUE(started) << started.error().debug();
    hub = std::move(*started);
    // Every outside address points at the local hub server, so no real network is reached.
    system = std::make_unique<SystemEnvironment>(OutsideAddresses::all_at(hub->origin()));
    for (Hub h : {Hub::HuggingFace, Hub::ModelScope}) {
      const std::string repo(fakes::FakeHubServer::default_repository(h));
      hub->put_file(h, repo, "fam/pkg/a.gguf", std::string(1234, 'a'));
      hub->put_file(h, repo, "fam/pkg/sub/b.json", std::string(56, 'b'));
    }
  }

  // Shares the fixture's cache, so what one call keeps is seen by the next.
  Result<RemoteSizesResult> ask(std::optional<std::string> source) {
    Environment& env = system->environment();
    return models_remote_sizes(cache, source, env.http, env.addresses);
  }

  std::unique_ptr<fakes::FakeHubServer> hub;
  std::unique_ptr<SystemEnvironment> system;
  RemoteSizeCache cache;
};

TEST_F(RemoteSizesTest, EmptyFirstHubFallsBackToTheSecondAndTheAnswerIsKept) {
  // With no preference, ModelScope is asked first. Its empty listing makes the call fall back to
  // hf, hence exactly two requests.
  hub->set_listing_knobs(Hub::ModelScope, fakes::HubListingKnobs{.empty = true});
  auto first = ask(std::nullopt);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->source, "hf");
  EXPECT_EQ(first->files.at("fam/pkg/a.gguf"), 1234u);
  EXPECT_EQ(first->files.at("fam/pkg/sub/b.json"), 56u);
  ASSERT_EQ(hub->requests().size(), 2u);
  EXPECT_EQ(hub->requests()[0].user_agent, "VANTREL-TTS/2.0");
  // Only the hub that answered has its map kept.
  EXPECT_TRUE(cache.hf && !cache.modelscope);

  // Later calls, whatever their preference, answer from the kept map without a request.
  hub->reset_knobs();
  hub->clear_requests();
  for (const char* source : {"modelscope", "auto", "hf"}) {
    SCOPED_TRACE(source);
    auto again = ask(std::string(source));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->source, "hf");
    EXPECT_EQ(again->files, first->files);
  }
  EXPECT_TRUE(hub->requests().empty());
}

TEST_F(RemoteSizesTest, PreferredHubIsAskedFirstAndFoldersAreLeftOut) {
  auto hf = ask(std::string("hf"));
  ASSERT_TRUE(hf) << hf.error().debug();
  EXPECT_EQ(hf->source, "hf");
  ASSERT_EQ(hub->requests().size(), 1u);
  // A preference for hf sends one request to it alone when it answers.
  EXPECT_TRUE(hub->requests()[0].target.starts_with("/api/models/audio-cpp/audio.cpp-gguf?"));

  RemoteSizeCache fresh;
  Environment& env = system->environment();
  auto ms = models_remote_sizes(fresh, std::nullopt, env.http, env.addresses);
  ASSERT_TRUE(ms) << ms.error().debug();
  EXPECT_EQ(ms->source, "modelscope");
  EXPECT_EQ(ms->files.at("fam/pkg/sub/b.json"), 56u);
  // Only files get sizes; the folder holding b.json has no entry of its own.
  EXPECT_FALSE(ms->files.contains("fam/pkg/sub"));
}

TEST_F(RemoteSizesTest, BothHubsFailingRepliesTheSecondMessageAndKeepsNothing) {
  hub->set_listing_knobs(Hub::HuggingFace, fakes::HubListingKnobs{.serve = {.status = 500}});
  hub->set_listing_knobs(Hub::ModelScope, fakes::HubListingKnobs{.empty = true});
  auto result = ask(std::string("hf"));
  ASSERT_FALSE(result);
  // With hf preferred, ModelScope is tried last, so its message is the one returned.
  EXPECT_EQ(result.error(), AppError::http("modelscope: 清单为空"));

  hub->set_listing_knobs(Hub::HuggingFace, fakes::HubListingKnobs{.raw_body = "not json"});
  // In the default order ModelScope's empty listing comes first and hf's unparsable body last, so
  // the hf message is returned.
  auto again = ask(std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Http);
  EXPECT_TRUE(again.error().payload().starts_with("hf: HTTP 请求失败："));
  // Failed calls keep nothing for either hub.
  EXPECT_FALSE(cache.hf || cache.modelscope);
}

}  // namespace
}  // namespace vantrel
