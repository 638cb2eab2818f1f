// A response body received into a file, and where a failed reception stopped.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/http_file.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

using Stage = BodyFileFailure::Stage;
using Answer = fakes::FakeHttpClient::Answer;

// Only the URL is set; every other request field keeps its default.
HttpRequest request_for(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// The fake answers 200 with body pieces ab and cd. on_head runs once before any writing,
// on_written gets each piece in order, and the file holds their concatenation.
TEST(BodyFile, WritesTheBodyOfA2xxResponseAndReportsEachPiece) {
  TempDir dir;
  fakes::FakeHttpClient http;
  http.on_request([](const HttpRequest&) -> Result<Answer> {
    return Answer{{200, {}}, {"ab", "cd"}};
  });
  std::vector<std::string> pieces;
  int heads = 0;
  BodyFileHooks hooks;
  hooks.on_head = [&](const HttpResponse&) -> std::expected<void, std::error_code> {
    ++heads;
    return {};
  };
  hooks.on_written = [&](std::string_view piece) { pieces.emplace_back(piece); };
  const auto file = dir.path() / "out.bin";
  ASSERT_TRUE(receive_body_to_file(http, request_for("http://127.0.0.1:9/a"), file, hooks));
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(platform::read_file(file).value_or(""), "abcd");
}

TEST(BodyFile, NoResponseCarriesTheSendError) {
  TempDir dir;
  fakes::FakeHttpClient http;
  // With no on_request handler the fake fails to send. That becomes a NoResponse failure carrying
  // the fake's text, and no file is created.
  auto got = receive_body_to_file(http, request_for("http://127.0.0.1:9/a"), dir.path() / "f", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::NoResponse);
  EXPECT_EQ(got.error().text, "no fake answer for http://127.0.0.1:9/a");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f"));
}

TEST(BodyFile, AnotherStatusMakesNoFile) {
  TempDir dir;
  fakes::FakeHttpClient http;
  // A status outside 2xx stops with a Status failure holding the code, before any file exists.
  http.on_request([](const HttpRequest&) -> Result<Answer> { return Answer{{404, {}}, {"x"}}; });
  auto got = receive_body_to_file(http, request_for("http://127.0.0.1:9/a"), dir.path() / "f", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Status);
  EXPECT_EQ(got.error().status, 404);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f"));
}

TEST(BodyFile, AFailingHeadHookStopsBeforeTheFile) {
  TempDir dir;
  fakes::FakeHttpClient http;
  http.on_request([](const HttpRequest&) -> Result<Answer> { return Answer{{200, {}}, {"x"}}; });
  BodyFileHooks hooks;
  // A failing head hook is reported at the Open stage with the hook's error code, and the file is
  // never created.
  hooks.on_head = [](const HttpResponse&) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  };
  auto got =
      receive_body_to_file(http, request_for("http://127.0.0.1:9/a"), dir.path() / "f", hooks);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Open);
  EXPECT_EQ(got.error().error, std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f"));
}

TEST(BodyFile, ABodyFailureKeepsWhatArrived) {
  TempDir dir;
  fakes::FakeHttpClient http;
  http.on_request([](const HttpRequest&) -> Result<Answer> {
    return Answer{{200, {}}, {"abc", "defgh"}};
  });
  HttpRequest request = request_for("http://127.0.0.1:9/a");
  // The first piece, abc (3 bytes), fits; the second would bring the total to 8 > 4. Reception
  // then fails at the Body stage, leaving the bytes already written in the file.
  request.max_body_bytes = 4;
  auto got = receive_body_to_file(http, request, dir.path() / "f", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().stage, Stage::Body);
  EXPECT_EQ(got.error().text, "response body larger than 4 bytes");
  EXPECT_EQ(platform::read_file(dir.path() / "f").value_or(""), "abc");
}

}  // namespace
}  // namespace vantrel
