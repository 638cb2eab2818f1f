// Package downloads through the libcurl client from the loopback hub stand-in.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.hpp"
#include "core/system_environment.hpp"
#include "models/download.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_hub_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::Hub;

// Repository under which the fixture stores both files on the fake hub.
constexpr std::string_view kRepo = "test/repo";

std::string read_all(const fs::path& p) {
  // Returns "<missing>" when the file cannot be read, so a failed comparison shows a readable
  // value.
  auto bytes = platform::read_file(p);
  return bytes ? *bytes : std::string("<missing>");
}

std::vector<fs::path> part_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  // Collects .part files anywhere below dir. Any iteration error, including dir not existing, ends
  // the walk and returns what was found so far, possibly nothing.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".part") found.push_back(it->path());
  return found;
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  // Each test gets a fresh hub holding a.bin (3000 bytes) and b.bin (70000 bytes), and an
  // environment whose outside addresses all point at it.
  void SetUp() override {
    auto started = fakes::FakeHubServer::start();
    ASSERT_TRUE(started) << started.error().debug();
    hub = std::move(*started);
    // Created after the hub starts, because it needs the hub's origin.
    system = std::make_unique<SystemEnvironment>(OutsideAddresses::all_at(hub->origin()));
    hub->put_file(Hub::HuggingFace, std::string(kRepo), "a.bin", std::string(3000, 'a'));
    hub->put_file(Hub::HuggingFace, std::string(kRepo), "b.bin", std::string(70000, 'b'));
  }

  std::string url(std::string_view path) { return hub->file_url(Hub::HuggingFace, kRepo, path); }

  DownloadRequest two_files() {
    // Sends b.bin to a nested path, so the download must create subdirectories. Together the two
    // files are 73000 bytes.
    return {"pkg", "fam", {{url("a.bin"), "a.bin"}, {url("b.bin"), "sub/dir/b.bin"}}};
  }

  Result<ModelDownloadResult> run(const DownloadRequest& request, DownloadLimits limits = {}) {
    Environment& env = system->environment();
    return download_package(models(), request, env, events, limits);
  }

  fs::path models() const { return temp.path() / "models"; }
  // Packages go under models/<family>/<package id>.
  fs::path package() const { return models() / "fam" / "pkg"; }

  std::vector<DownloadProgressEvent> payloads() {
    std::vector<DownloadProgressEvent> out;
    for (const auto& e : events.events()) {
      EXPECT_EQ(e.name, "model://download");
      auto v = json::from_text<DownloadProgressEvent>(e.payload_json);
      EXPECT_TRUE(v);
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  TempDir temp;
  std::unique_ptr<fakes::FakeHubServer> hub;
  std::unique_ptr<SystemEnvironment> system;
  fakes::RecordingEvents events;
};

TEST_F(ModelDownloadTest, TwoFilesArriveUnderTheirRelativePaths) {
  // A stale partial file, and a link where a partial file goes: replaced, not written through.
  fs::create_directories(package());
  ASSERT_TRUE(platform::write_file(temp.path() / "outside", "keep"));
  // A symlink stands where a.bin's partial file would go. The checks below require that the file
  // outside keeps "keep".
  fs::create_symlink(temp.path() / "outside", package() / "a.bin.part");

  auto result = run(two_files());
  ASSERT_TRUE(result) << result.error().debug();
  // 3000 + 70000 bytes.
  EXPECT_EQ(result->received, 73000u);
  EXPECT_EQ(read_all(package() / "a.bin"), std::string(3000, 'a'));
  EXPECT_EQ(read_all(package() / "sub" / "dir" / "b.bin"), std::string(70000, 'b'));
  EXPECT_EQ(read_all(temp.path() / "outside"), "keep");
  EXPECT_TRUE(part_files(package()).empty());

  // Progress never goes back.
  std::uint64_t before = 0;
  for (const auto& e : payloads()) {
    EXPECT_GE(e.received, before);
    before = e.received;
  }
  EXPECT_EQ(
      events.events().back().payload_json,
      R"({"packageId":"pkg","received":73000,"total":73000,"speed":0.0,"status":"completed","message":null})");
  // Every request the hub saw, including any redirect hop, must carry this User-Agent and Accept.
  for (const auto& seen : hub->requests()) {
    EXPECT_EQ(seen.user_agent, "VANTREL-TTS/2.0");
    EXPECT_EQ(seen.accept, "*/*");
  }
}

TEST_F(ModelDownloadTest, RedirectIsFollowedAndNameComesFromTheRequest) {
  // With the redirect knob the hub answers through a storage URL. The loop below checks that one
  // request actually went there.
  hub->set_file_knobs(Hub::HuggingFace, fakes::ServeKnobs{.redirect = true});
  auto result = run({"pkg", "fam", {{url("a.bin"), "renamed.gguf"}}});
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(read_all(package() / "renamed.gguf"), std::string(3000, 'a'));
  bool via_storage = false;
  for (const auto& seen : hub->requests())
    via_storage |= seen.target.starts_with(fakes::kStoragePrefix);
  EXPECT_TRUE(via_storage);
}

TEST_F(ModelDownloadTest, UnknownLengthEndsWithTotalEqualToReceived) {
  // Without Content-Length the total still ends at 73000, equal to what was received.
  hub->set_file_knobs(Hub::HuggingFace, fakes::ServeKnobs{.no_content_length = true});
  auto result = run(two_files());
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(
      events.events().back().payload_json,
      R"({"packageId":"pkg","received":73000,"total":73000,"speed":0.0,"status":"completed","message":null})");
}

TEST_F(ModelDownloadTest, NotFoundSecondFileKeepsTheFirstAndRemovesPartialFiles) {
  fs::create_directories(package() / "old");
  // A stale partial file from another path must also be gone after the failure, so cleanup covers
  // the whole package tree.
  ASSERT_TRUE(platform::write_file(package() / "old" / "x.gguf.part", "stale"));
  hub->set_file_knobs(Hub::HuggingFace, "b.bin", fakes::ServeKnobs{.status = 404});

  auto result = run(two_files());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::http("下载失败 HTTP 404: " + url("b.bin")));
  EXPECT_EQ(read_all(package() / "a.bin"), std::string(3000, 'a'));
  EXPECT_TRUE(part_files(package()).empty());
  // The totals are 3000, counting only a.bin, because b.bin's 404 brought no length.
  EXPECT_EQ(
      events.events().back().payload_json,
      R"({"packageId":"pkg","received":3000,"total":3000,"speed":0.0,"status":"failed","message":"HTTP 404 )" +
          url("b.bin") + R"("})");
}

// `b.bin` of two_files() failed with a body error: no partial file, one "failed" event.
void expect_body_failure(const Result<ModelDownloadResult>& result, const fs::path& package,
                         std::vector<DownloadProgressEvent> events) {
  // Shared checks for body failures of b.bin. a.bin is checked by the caller where it applies.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Http);
  EXPECT_FALSE(fs::exists(package / "sub" / "dir" / "b.bin"));
  EXPECT_TRUE(part_files(package).empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().status, "failed");
  // The event's message must equal the returned error's message exactly.
  EXPECT_EQ(events.back().message, result.error().message());
  EXPECT_TRUE(events.back().message->starts_with("HTTP 请求失败："));
}

TEST_F(ModelDownloadTest, BrokenBodyFailsWithoutLeavingPartialFiles) {
  hub->set_file_knobs(Hub::HuggingFace, "b.bin", fakes::ServeKnobs{.broken_body = true});
  auto result = run(two_files());
  expect_body_failure(result, package(), payloads());
  EXPECT_EQ(read_all(package() / "a.bin"), std::string(3000, 'a'));
}

TEST_F(ModelDownloadTest, StalledBodyFailsAfterTheStallTime) {
  // Half of the body, then nothing until the server stops.
  fakes::LoopbackListener stalling;
  ASSERT_TRUE(stalling.start([&](const httplib::Request&, httplib::Response& res) {
    // Announces 2000 bytes but writes only the first 1000. It then waits until the listener stops
    // or the sink stops being writable, and returns false to end the response.
    res.set_content_provider(2000, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0)
                                 return sink.write(std::string(1000, 'x').data(), 1000);
                               while (!stalling.stopping() && sink.is_writable())
                                 std::this_thread::sleep_for(5ms);
                               return false;
                             });
  }));
  DownloadRequest request = two_files();
  // Only b.bin comes from the stalling listener. a.bin still comes from the hub.
  request.files[1].url = stalling.origin() + "/b.bin";
  // The 1s stall limit is what ends the download, instead of the listener being stopped.
  auto result = run(request, DownloadLimits{.stall = 1s});
  expect_body_failure(result, package(), payloads());
}

TEST_F(ModelDownloadTest, EmptyListCreatesTheFolderAndCompletes) {
  // An empty file list still creates the package folder and sends exactly one completed event with
  // zero totals.
  auto result = run({"pkg", "fam", {}});
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(json::to_text(*result), R"({"ok":true,"received":0})");
  EXPECT_TRUE(fs::is_directory(package()));
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(
      events.events()[0].payload_json,
      R"({"packageId":"pkg","received":0,"total":0,"speed":0.0,"status":"completed","message":null})");
}

TEST_F(ModelDownloadTest, NamesThatLeaveTheirFolderAreRefusedBeforeAnythingIsCreated) {
  const std::string ok = url("a.bin");
  // Each name escapes its folder or is not a plain relative path. All must fail with an Io error
  // naming the value, before any folder, request or event exists.
  const std::pair<DownloadRequest, std::string> cases[] = {
      {{"pkg", "..", {}}, ".."},
      {{"a/b", "fam", {}}, "a/b"},
      {{"pkg", "", {}}, ""},
      {{"pkg", "fam", {{ok, "../x"}}}, "../x"},
      {{"pkg", "fam", {{ok, "/abs"}}}, "/abs"},
      {{"pkg", "fam", {{ok, "a\\..\\..\\b"}}}, "a\\..\\..\\b"},
      {{"pkg", "fam", {{ok, "c:x"}}}, "c:x"},
      {{"pkg", "fam", {{ok, "a//b"}}}, "a//b"},
      {{"pkg", "fam", {{ok, std::string("a\0b", 3)}}}, std::string("a\0b", 3)},
  };
  for (const auto& [request, value] : cases) {
    SCOPED_TRACE(value);
    auto result = run(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_NE(result.error().payload().find(value), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(models()));
  EXPECT_TRUE(hub->requests().empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ModelDownloadTest, SecondDownloadOfTheSamePackageIsRefused) {
  // Serves a.bin in 300-byte chunks 50ms apart, about 500ms for 3000 bytes, so the first download
  // is still running when the second starts.
  hub->set_file_knobs(Hub::HuggingFace, "a.bin",
                      fakes::ServeKnobs{.chunk_delay = 50ms, .chunk_bytes = 300});
  std::optional<Result<ModelDownloadResult>> first;
  std::thread t([&] { first = run({"pkg", "fam", {{url("a.bin"), "a.bin"}}}); });
  while (hub->requests().empty()) std::this_thread::sleep_for(5ms);
  fakes::RecordingEvents other;
  Environment& env = system->environment();
  // The second attempt, even with no files, is refused with an Io error that names fam/pkg.
  auto second = download_package(models(), {"pkg", "fam", {}}, env, other);
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::Io);
  EXPECT_NE(second.error().payload().find("fam/pkg"), std::string::npos);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(read_all(package() / "a.bin"), std::string(3000, 'a'));
  // Once the first has ended, the package can be fetched again.
  EXPECT_TRUE(download_package(models(), {"pkg", "fam", {}}, env, other));
}

// URLs the page builds on the hubs' public addresses are fetched from the environment's hubs.
TEST(HubAddresses, PublicHubUrlsAreFetchedFromTheEnvironmentsHubs) {
  // Not a hub address, so it is expected unchanged in both passes.
  const std::string other = "http://127.0.0.1:1/x.bin";
  const std::pair<std::string, std::string> cases[] = {
      {"https://huggingface.co/o/r/resolve/main/a.bin",
       "http://127.0.0.1:2/hf/o/r/resolve/main/a.bin"},
      {"https://modelscope.cn/models/o/r/resolve/master/a.bin",
       "http://127.0.0.1:3/ms/models/o/r/resolve/master/a.bin"},
      {"https://huggingface.co?a=b", "http://127.0.0.1:2/hf?a=b"},
      {"https://huggingface.cool/a.bin", "https://huggingface.cool/a.bin"},
      {other, other},
  };
  // Without product, the hubs are moved to fake loopback addresses and URLs must be rewritten.
  // With default OutsideAddresses, every URL must reach the client unchanged.
  for (const bool product : {false, true}) {
    fakes::FakeEnvironment fake;
    if (!product) {
      fake.env.addresses.huggingface = "http://127.0.0.1:2/hf";
      fake.env.addresses.modelscope = "http://127.0.0.1:3/ms";
    } else {
      fake.env.addresses = OutsideAddresses{};
    }
    // The fake client answers every request with 200 and the body "x", so each file downloads.
    fake.http.on_request([](const HttpRequest&) {
      return Result<fakes::FakeHttpClient::Answer>({HttpResponse{200, {}}, {"x"}});
    });
    DownloadRequest request{"pkg", "fam", {}};
    // Files are named f0 to f4, one per case, so each request's position matches its case.
    for (std::size_t i = 0; i < std::size(cases); ++i)
      request.files.push_back({cases[i].first, "f" + std::to_string(i)});
    TempDir temp;
    fakes::RecordingEvents events;
    ASSERT_TRUE(download_package(temp.path(), request, fake.env, events));
    const auto seen = fake.http.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i].url, product ? cases[i].first : cases[i].second) << product;
  }
}

}  // namespace
}  // namespace vantrel
