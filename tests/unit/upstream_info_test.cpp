/*
 * Tests reading the engine's version record into UpstreamInfo and writing it back as JSON. A
 * fixture points an EngineRuntime at a temporary root, creates its engine folder, and each test
 * writes version.json there before reading. A successful read returns the record and also stores
 * it in engine.upstream. A failed read returns a RuntimeIncomplete error and leaves the stored
 * record as it was, which the second test checks after every refused text and after the file is
 * removed.
 */
#include "engine/upstream_info.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/app_paths.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class UpstreamInfoTest : public ::testing::Test {
 protected:
  // The engine folder is created up front so each test can write version.json straight into it.
  UpstreamInfoTest() : engine(app_paths_for_root(dir.path())) {
    fs::create_directories(engine.paths.engine);
  }
  fs::path version_path() const { return engine.paths.engine / "version.json"; }
  void write_version(std::string_view text) {
    ASSERT_TRUE(platform::write_file(version_path(), text).has_value());
  }
  static std::string upstream_text(const std::optional<UpstreamInfo>& info) {
    return json::to_text(info);
  }

  TempDir dir;
  EngineRuntime engine;
};

TEST_F(UpstreamInfoTest, ReadsObjectAndArrayForms) {
  struct Case {
    std::string text;
    UpstreamInfo expected;
  };
  // The object form tolerates unknown keys such as extra and null optional texts. The array form
  // gives fields by position in the struct's order and may stop early, leaving the rest unset;
  // blanks around the text are allowed. Expected values follow that same field order.
  const Case cases[] = {
      {R"({"audioCppVersion":"v0.8.2","backend":["cuda"],"buildDate":"","extra":{"a":1},
          "gitSha":null,"modelSet":"custom","sourceDir":null,"syncedAt":"1700000000"})",
       {"v0.8.2", {"cuda"}, "", "custom", std::nullopt, std::nullopt, "1700000000"}},
      {R"({"audioCppVersion":"v1","backend":[],"modelSet":"m","buildDate":"d"})",
       {"v1", {}, "d", "m", std::nullopt, std::nullopt, std::nullopt}},
      {R"(["v2",["cpu","vulkan"],null,null,"abc","/src","5"])",
       {"v2", {"cpu", "vulkan"}, std::nullopt, std::nullopt, "abc", "/src", "5"}},
      {" [\"v3\", [\"cpu\"]] \n",
       {"v3", {"cpu"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    write_version(c.text);
    auto info = read_upstream_info(engine);
    ASSERT_TRUE(info.has_value()) << c.text << " " << info.error().debug();
    EXPECT_EQ(*info, c.expected) << c.text;
    // A read also updates the runtime's cached copy, not only the returned value.
    EXPECT_EQ(engine.upstream, c.expected) << c.text;
  }
}

TEST_F(UpstreamInfoTest, UnreadableRecordFailsAndKeepsThePreviousOne) {
  write_version(R"({"audioCppVersion":"v0.8.2","backend":["cuda"]})");
  ASSERT_TRUE(read_upstream_info(engine).has_value());
  // Kept so each failed read below can be checked against the last good record.
  const auto previous = engine.upstream;

  const std::string path = version_path().string();
  // Each text pairs with the reader's own message, which carries line and column; the error puts
  // the path in front of it.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"audioCppVersion":"v0.8.2","backend":"cuda","buildDate":""})",
       "invalid type: string \"cuda\", expected a sequence at line 1 column 44"},
      {R"({"backend":["cuda"]})", "missing field `audioCppVersion` at line 1 column 20"},
      {R"({"audioCppVersion":"v0.8.2"})", "missing field `backend` at line 1 column 28"},
      {R"({"audioCppVersion":"v","backend":[]} x)", "trailing characters at line 1 column 38"},
  };
  for (const auto& [text, reader_message] : cases) {
    write_version(text);
    auto info = read_upstream_info(engine);
    ASSERT_FALSE(info.has_value()) << text;
    EXPECT_EQ(info.error(), AppError(ErrorKind::RuntimeIncomplete,
                                     "解析引擎版本信息失败 " + path + "：" + reader_message));
    EXPECT_EQ(engine.upstream, previous);
  }

  // A missing file fails too, with the OS error text and a hint appended, and the cached record
  // still stays.
  fs::remove(version_path());
  auto missing = read_upstream_info(engine);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), AppError(ErrorKind::RuntimeIncomplete,
                                      "读取引擎版本信息失败 " + path +
                                          "：No such file or directory (os error 2)（请先执行 node "
                                          "scripts/fetch-engine 归位引擎资源）"));
  EXPECT_EQ(engine.upstream, previous);
}

// The writer emits modelSet and gitSha as null when absent but omits sourceDir and syncedAt unless
// they are set; an absent record writes as null.
TEST_F(UpstreamInfoTest, WriterNullsAbsentTextsAndLeavesOutSourceDirAndSyncedAt) {
  write_version(R"({"audioCppVersion":"v0.8.2","backend":["cpu"],"buildDate":""})");
  auto info = read_upstream_info(engine);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(upstream_text(*info),
            R"({"audioCppVersion":"v0.8.2","backend":["cpu"],"buildDate":"","modelSet":null,)"
            R"("gitSha":null})");

  info->source_dir = "/src";
  info->synced_at = "17";
  EXPECT_EQ(upstream_text(*info),
            R"({"audioCppVersion":"v0.8.2","backend":["cpu"],"buildDate":"","modelSet":null,)"
            R"("gitSha":null,"sourceDir":"/src","syncedAt":"17"})");
  EXPECT_EQ(upstream_text(std::nullopt), "null");
}

}  // namespace
}  // namespace vantrel
