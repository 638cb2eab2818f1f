/*
 * Tests how family manifests are found and listed: a registry folder under a temporary app root,
 * and a packed set built into the program that serves when that folder is absent. The fixture
 * writes files into that folder and wraps the two registry entry points so each test can compare
 * plain strings. Listing the whole set and looking up one family behave differently: listing uses
 * the folder alone once it exists, while a lookup falls back to the packed copy for each missing
 * file. The listing-command tests build a fresh AppState on each call, so files written between
 * calls are seen.
 */
#include "models/registry.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/app_state.hpp"
#include "commands/models_list.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Builds the smallest manifest the loader accepts, with the family and name filled in; the doubled
// braces are fmt escapes for literal JSON braces.
std::string manifest_text(std::string_view family, std::string_view name) {
  return fmt::format(
      R"({{"family":"{}","name":"{}","vendor":"V","minAudioCppVersion":"0.8.2","models":[],)"
      R"("service":{{"task":"tts","mode":"offline","readyTimeoutSec":120}},)"
      R"("capabilities":{{"voiceModes":[],"refTextRequired":false,"languages":[],)"
      R"("speed":{{"supported":false}},"emotion":{{"mode":"none"}},"pronunciation":[],)"
      R"("streaming":false,"maxChars":300,"seed":false}}}})",
      family, name);
}

std::string not_found(std::string_view family) {
  // Expected payload when a family is found neither in the packed set nor on disk, so tests can
  // compare whole messages.
  return fmt::format("内嵌与磁盘均未找到族清单 {}（应在 engines/registry/ 下）", family);
}

class RegistryTest : public ::testing::Test {
 protected:
  // The folder is created on every write, so a test may start writing without setting it up first.
  void write(std::string_view file, std::string_view text) {
    fs::create_directories(dir());
    ASSERT_TRUE(platform::write_file(dir() / file, text));
  }
  std::vector<std::string> families() {
    // On failure the EXPECT reports the payload and an empty list is returned, so a test comparing
    // lists still fails with a readable message.
    auto all = load_family_manifests(dir());
    EXPECT_TRUE(all) << all.error().payload();
    std::vector<std::string> out;
    if (all)
      for (const auto& m : *all) out.push_back(m.family);
    return out;
  }
  std::string found_name(std::string_view family) {
    auto m = find_family_manifest(dir(), family);
    // Folding the error into the returned string lets one EXPECT_EQ check either a found name or
    // the exact failure text.
    return m ? m->name : "error: " + m.error().payload();
  }
  std::string load_error() {
    auto all = load_family_manifests(dir());
    // Every load failure in these tests must be of the Config kind; the payload is returned for
    // prefix or exact checks.
    EXPECT_FALSE(all);
    if (all) return "";
    EXPECT_EQ(all.error().kind(), ErrorKind::Config);
    return all.error().payload();
  }
  const AppPaths& paths() const { return paths_; }
  fs::path dir() const { return family_registry_dir(paths_); }

 private:
  TempDir root_;
  // Depends on root_ being declared above, because members are initialised in declaration order
  // and the temporary root must exist before paths are derived from it.
  AppPaths paths_ = app_paths_for_root(root_.path());
};

TEST_F(RegistryTest, WithoutFolderThePackedSetServes) {
  const auto all = families();
  // With no folder the packed set is listed in full, sorted so audio8_tts comes first and zipvoice
  // last.
  ASSERT_EQ(all.size(), 41u);
  EXPECT_EQ(all.front(), "audio8_tts");
  EXPECT_EQ(all.back(), "zipvoice");
  EXPECT_EQ(found_name("qwen3_tts"), "Qwen3-TTS-1.7B");
}

TEST_F(RegistryTest, EmptyFolderListsNothingButFindStillFallsBack) {
  fs::create_directories(dir());
  // An existing but empty folder replaces the packed set for listing, yet a lookup still finds the
  // packed manifest.
  EXPECT_TRUE(families().empty());
  EXPECT_EQ(found_name("kokoro_tts"), "Kokoro 82M");
}

TEST_F(RegistryTest, PartialFolderTakesPrecedenceFilePerFile) {
  write("kokoro_tts.json", manifest_text("kokoro_tts", "Disk Kokoro"));
  // Only the disk file is listed, but the lookups below show the other families still come from
  // the packed set.
  EXPECT_EQ(families(), std::vector<std::string>{"kokoro_tts"});
  EXPECT_EQ(found_name("kokoro_tts"), "Disk Kokoro");
  EXPECT_EQ(found_name("qwen3_tts"), "Qwen3-TTS-1.7B");
  // Read again at every call.
  write("kokoro_tts.json", manifest_text("kokoro_tts", "Edited"));
  EXPECT_EQ(found_name("kokoro_tts"), "Edited");
}

// Only lowercase .json files with a non-empty stem, directly in the folder, are loaded; .JSON,
// bare .json, .txt and anything in sub are skipped.
TEST_F(RegistryTest, NamesThatCountAndTheirOrder) {
  write("alpha.json", manifest_text("alpha", "A"));
  write("Zeta.json", manifest_text("Zeta", "Z"));
  write("a.b.json", manifest_text("a.b", "AB"));
  write("b.json", manifest_text("a", "declares a"));
  write("Qwen.JSON", "not read");
  write(".json", "not read");
  write("notes.txt", "not read");
  fs::create_directories(dir() / "sub");
  write("sub/c.json", "not read");
  // Order follows the file names byte by byte, so Zeta.json (uppercase) comes before a.b.json, and
  // a.b.json before alpha.json because '.' sorts below 'l'. The entry from b.json appears under
  // its declared family a, in b.json's place.
  EXPECT_EQ(families(), (std::vector<std::string>{"Zeta", "a.b", "alpha", "a"}));
  // A lookup goes by file name, not by the family written inside, so b finds the manifest that
  // declares a, while a finds nothing.
  EXPECT_EQ(found_name("b"), "declares a");
  EXPECT_EQ(found_name("a"), "error: " + not_found("a"));
}

TEST_F(RegistryTest, FolderNamedJsonFailsTheLoad) {
  write("a.json", manifest_text("a", "A"));
  // A folder whose name ends in .json is listed like a file, and failing to read it fails the
  // whole load.
  fs::create_directories(dir() / "x.json");
  EXPECT_TRUE(
      load_error().starts_with(fmt::format("读取族清单失败 {}：", (dir() / "x.json").string())));
}

TEST_F(RegistryTest, OneBadFileFailsTheLoadButNotOtherFamilies) {
  write("a.json", manifest_text("a", "A"));
  write("bad.json", R"({"family":"bad"})");
  // One unparsable file fails the listing, yet lookups of other families, on disk or packed, still
  // succeed.
  EXPECT_EQ(load_error(), fmt::format("解析族清单失败 {}：missing field `name` at line 1 column 16",
                                      (dir() / "bad.json").string()));
  EXPECT_EQ(found_name("a"), "A");
  EXPECT_EQ(found_name("qwen3_tts"), "Qwen3-TTS-1.7B");

  // Invalid UTF-8 is caught while reading, before parsing: the prefix {"family":" is 11 bytes, so
  // the bad lead byte sits at byte 11.
  write("bad.json", "{\"family\":\"\xC3\x28\"}");
  EXPECT_EQ(load_error(), fmt::format("读取族清单失败 {}：invalid utf-8 sequence at byte 11",
                                      (dir() / "bad.json").string()));
}

TEST_F(RegistryTest, PlainFileInPlaceOfTheFolder) {
  fs::create_directories(dir().parent_path());
  ASSERT_TRUE(platform::write_file(dir(), "a file"));
  // A plain file where the folder should be fails the listing with an unreadable-folder error,
  // while a lookup still falls back to the packed set.
  EXPECT_TRUE(load_error().starts_with(fmt::format("族清单目录不可读 {}：", dir().string())));
  EXPECT_EQ(found_name("qwen3_tts"), "Qwen3-TTS-1.7B");
}

TEST_F(RegistryTest, LinksAreFollowedAndBrokenOnesFallBack) {
  fs::create_directories(dir().parent_path());
  // A link to a folder that does not exist counts as no folder at all, so the full packed set is
  // listed.
  fs::create_directory_symlink(dir().parent_path() / "gone", dir());
  EXPECT_EQ(families().size(), 41u);
  EXPECT_EQ(found_name("kokoro_tts"), "Kokoro 82M");

  // Replaces the broken folder link with a real folder that will hold a broken file link.
  fs::remove(dir());
  fs::create_directories(dir());
  fs::create_symlink(dir() / "gone.json", dir() / "kokoro_tts.json");
  // Listed without a look at its kind, so the load fails; the lookup finds no file and falls back.
  EXPECT_TRUE(load_error().starts_with(
      fmt::format("读取族清单失败 {}：", (dir() / "kokoro_tts.json").string())));
  EXPECT_EQ(found_name("kokoro_tts"), "Kokoro 82M");
}

TEST_F(RegistryTest, OnlyPlainFileNamesAreLookedUp) {
  // A manifest next to the folder that a parent-folder step would reach.
  fs::create_directories(dir());
  ASSERT_TRUE(platform::write_file(dir().parent_path() / "evil.json", manifest_text("evil", "E")));
  // Each name has a separator, a parent step, a drive prefix or is empty; the 12-byte entry embeds
  // a NUL after kokoro_tts, so cutting at the NUL would find a real family. All must be reported
  // as not found.
  const std::string names[] = {"",       ".",    "..",     "../evil",
                               "sub/x",  "a\\b", "C:evil", std::string("kokoro_tts\0x", 12),
                               "missing"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The trace names the failing entry, since the loop runs through every name under one test.
    EXPECT_EQ(found_name(name), "error: " + not_found(name));
  }
}

// Passes its own packed tables and a disk path that does not exist, so only the packed-set code
// paths run.
TEST(RegistryPacked, MissingDirectoryAndInvalidText) {
  static constexpr unsigned char kBad[] = {'{', 0xFF, '}'};
  static constexpr unsigned char kGood[] = {'{', '}'};
  // The only entry here is named registry itself with nothing under registry/, which the loader
  // reports as a missing packed folder.
  const EmbeddedEntry no_registry[] = {{"registry", kGood, 2, 2, false},
                                       {"server.template.json", kGood, 2, 2, false}};
  const EmbeddedEntry bad_registry[] = {{"registry/sub/y.json", kGood, 2, 2, false},
                                        {"registry/x.json", kBad, 3, 3, false}};
  const fs::path nowhere = "/nonexistent-vantrel-registry";

  auto none = load_family_manifests(nowhere, no_registry);
  ASSERT_FALSE(none);
  // The whole AppError is compared, so both the Config kind and the message must match.
  EXPECT_EQ(none.error(), AppError::config("内嵌的 engines/registry 目录缺失（编译期未打包？）"));

  auto all = load_family_manifests(nowhere, bad_registry);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().payload(), "内嵌族清单不是合法 UTF-8：invalid utf-8 sequence at byte 1");
  // A lookup of x reports the same offset but names the family in its message.
  auto one = find_family_manifest(nowhere, "x", bad_registry);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().payload(), "内嵌族清单 x 不是合法 UTF-8：invalid utf-8 sequence at byte 1");
}

// ---------------------------------------------------------------------------------------------
// The listing commands

class ListingCommands : public RegistryTest {
 protected:
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;

  CommandReply list_families() {
    AppState state(paths(), fake.env, events);
    // A new AppState on each call means nothing is cached between calls, so later disk changes
    // show up in the reply.
    return handle_tts_list_families(state, CommandArgs("tts_list_families"));
  }
  CommandReply list_models(std::string family) {
    AppState state(paths(), fake.env, events);
    CommandArgs args("tts_list_models");
    // The family argument is moved in, so the caller's string is not used afterwards.
    args.add("family", std::move(family));
    return handle_tts_list_models(state, args);
  }
};

TEST_F(ListingCommands, FamiliesKeepKeyOrderAndLeaveOutAbsentPresets) {
  CommandReply reply = list_families();
  ASSERT_TRUE(reply.ok) << reply.body;
  // ordered_json keeps the keys in reply order, which the key check below depends on.
  const auto all = nlohmann::ordered_json::parse(reply.body);
  ASSERT_EQ(all.size(), 41u);
  int with_presets = 0, without_sources = 0, entries = 0;
  for (const auto& m : all) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m.items()) keys.push_back(k);
    const bool has_presets = m.contains("presets");
    with_presets += has_presets;
    std::vector<std::string> expected{"family",  "name",    "vendor",       "minAudioCppVersion",
                                      "models",  "service", "capabilities", "paramMap",
                                      "advanced"};
    // presets is the only optional key and, when present, comes last.
    if (has_presets) expected.push_back("presets");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(has_presets, m["family"] == "kokoro_tts" || m["family"] == "qwen3_tts");
    for (const auto& e : m["models"]) {
      ++entries;
      // A model's sources field is written as null rather than left out, so is_null counts the
      // models without sources.
      without_sources += e["sources"].is_null();
    }
  }
  EXPECT_EQ(with_presets, 2);
  // The packed set declares 134 models in total, 101 of them with null sources.
  EXPECT_EQ(entries, 134);
  EXPECT_EQ(without_sources, 101);
}

TEST_F(ListingCommands, ModelsOfOneFamilyAsDeclared) {
  CommandReply reply = list_models("qwen3_tts");
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto models = nlohmann::ordered_json::parse(reply.body);
  std::vector<std::string> ids;
  // Ids must come back in the order the manifest declares them, not sorted.
  for (const auto& e : models) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "qwen3-tts-1_7b-customvoice-16", "qwen3-tts-1_7b-customvoice-q8",
                     "qwen3-tts-1_7b-voicedesign-16", "qwen3-tts-1_7b-voicedesign-q8",
                     "qwen3-tts-0_6b-base-16", "qwen3-tts-0_6b-base-q8"}));
  // desc is written as null when absent, while task is left out entirely, as models[2] shows.
  EXPECT_TRUE(models[1]["desc"].is_null());
  EXPECT_FALSE(models[1].contains("task"));
  EXPECT_EQ(models[2]["desc"], "用一句话描述声音，即可生成全新音色。");
  EXPECT_EQ(models[2]["task"], "vdes");
  // The per-model capabilities hold only the model's own fields, not the family's full capability
  // block.
  EXPECT_EQ(models[0]["capabilities"].dump(),
            R"({"voiceModes":["preset"],"refTextRequired":false})");
  EXPECT_FALSE(models[0].contains("presets"));  // the family's voices are not merged in
}

TEST_F(ListingCommands, ErrorsAndEmptyFolder) {
  EXPECT_EQ(
      list_models("nope"),
      (CommandReply{false, R"({"code":"config_error","message":"配置文件读写失败：内嵌与磁盘)"
                           R"(均未找到族清单 nope（应在 engines/registry/ 下）","detail":null})"}));
  fs::create_directories(dir());
  // An empty folder lists no families, giving the literal [] and not a fallback to the packed set.
  EXPECT_EQ(list_families(), (CommandReply{true, "[]"}));
  // A lone brace cannot be parsed, so the next listing fails with the parse error.
  write("z.json", "{");
  CommandReply failed = list_families();
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.body.find("解析族清单失败"), std::string::npos) << failed.body;
}

}  // namespace
}  // namespace vantrel
