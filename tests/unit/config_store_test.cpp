/*
 * Tests loading, saving, validating and the get/set commands for the settings file. Loading a
 * missing file writes pretty defaults. A broken or unreadable file is renamed to
 * config.broken.<seconds>.json beside it (a "-1" suffix is added when the name exists), and
 * defaults are used. Saving writes through a .json.tmp path under a lock shared by targets with
 * the same temporary path. config_set merges a JSON patch into the stored record, validates it,
 * saves it pretty, then resolves the models folder through ModelsDirState. Settings gives each
 * test a temp settings path and a models root.
 */
#include "core/config_store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/config.hpp"
#include "core/atomic_write.hpp"
#include "core/json_tree.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as a marker string, so comparisons fail visibly instead of
// matching an empty text.
std::string read_text(const fs::path& p) {
  auto text = platform::read_file(p);
  return text ? *text : std::string("<unreadable>");
}

void write_text(const fs::path& p, std::string_view text) {
  ASSERT_TRUE(platform::write_file(p, text).has_value()) << p;
}

// Backups beside the settings file, by name, with their contents.
std::map<std::string, std::string> backups(const fs::path& dir) {
  // Scans only the folder itself. Keys are file names, so a test can check both how many backups
  // exist and their exact names.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("config.broken.")) out[name] = read_text(e.path());
  }
  return out;
}

// Built once; the pretty text a first load or any save is expected to write for defaults.
const std::string kDefaultPretty = serialize_app_config_pretty(default_app_config());

// Brackets opened then closed, so nested_arrays(2) is "[[]]", nesting two levels deep.
std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// A settings folder with its models root.
struct Settings {
  TempDir dir;
  // The config folder is not created here, so a first load also has to create it.
  ConfigPath config{dir.path() / "config" / "config.json"};
  // Rooted at the temp folder, so the models folder in use starts as <dir>/models.
  ModelsDirState models{dir.path()};

  // Stores the defaults changed by `change`, pretty, and returns the file's text.
  std::string store(const std::function<void(AppConfig&)>& change = {}) {
    // Saved with save_app_config, so the file is in pretty form, and the returned text is what
    // later checks compare against.
    AppConfig c = default_app_config();
    if (change) change(c);
    EXPECT_TRUE(save_app_config(config.path, c).has_value());
    return read_text(config.path);
  }
};

TEST(ConfigStoreLoad, MissingFileGetsDefaultsWrittenPretty) {
  Settings s;
  const AppConfig c = load_app_config(s.config.path);
  EXPECT_EQ(serialize_app_config(c), serialize_app_config(default_app_config()));
  EXPECT_EQ(read_text(s.config.path), kDefaultPretty);
  // Pins the pretty layout: theme first, two-space indent, and the last member an object whose
  // brace closes before the outer one.
  EXPECT_TRUE(kDefaultPretty.starts_with("{\n  \"theme\": \"dark\",\n"));
  EXPECT_TRUE(kDefaultPretty.ends_with("\n  }\n}"));
  EXPECT_FALSE(fs::exists(json_tmp_path(s.config.path)));
  EXPECT_TRUE(backups(s.config.path.parent_path()).empty());
}

TEST(ConfigStoreLoad, BrokenFilesAreMovedAside) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string moved;      // content of the backup ("" for the folder case)
    bool defaults_written;  // unreadable files leave no settings file behind
  };
  const std::string valid = serialize_app_config(default_app_config());
  const std::string missing_key = R"({"theme":"dark"})";
  // The last two cases set defaults_written false: after the bad file is moved away the settings
  // file is not recreated. The folder case's content is not compared.
  const Case cases[] = {
      {"lone brace", [](const fs::path& p) { write_text(p, "{"); }, "{", true},
      {"required key missing", [&](const fs::path& p) { write_text(p, missing_key); }, missing_key,
       true},
      {"letter after the object", [&](const fs::path& p) { write_text(p, valid + "x"); },
       valid + "x", true},
      {"enum text outside its set",
       [](const fs::path& p) { write_text(p, R"({"theme":"a","quant":"8"})"); },
       R"({"theme":"a","quant":"8"})", true},
      {"not UTF-8", [](const fs::path& p) { write_text(p, "{\"theme\":\"\xff\"}"); },
       "{\"theme\":\"\xff\"}", false},
      {"unreadable (a folder)", [](const fs::path& p) { fs::create_directories(p); }, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    fs::create_directories(s.config.path.parent_path());
    c.make(s.config.path);
    // The backup name must carry a second between these two readings, since the clock may tick
    // while loading.
    const auto before = platform::unix_seconds_now();
    const AppConfig loaded = load_app_config(s.config.path);
    const auto after = platform::unix_seconds_now();
    EXPECT_EQ(serialize_app_config(loaded), serialize_app_config(default_app_config()));

    const auto moved = backups(s.config.path.parent_path());
    ASSERT_EQ(moved.size(), 1u);
    const std::string name = moved.begin()->first;
    bool named_by_second = false;
    for (auto t = before; t <= after; ++t)
      named_by_second |= name == fmt::format("config.broken.{}.json", t);
    EXPECT_TRUE(named_by_second) << name;
    if (!c.moved.empty()) {
      EXPECT_EQ(moved.begin()->second, c.moved);
    }

    if (c.defaults_written) {
      EXPECT_EQ(read_text(s.config.path), kDefaultPretty);
    } else {
      EXPECT_FALSE(fs::exists(s.config.path));
    }
  }
}

// A bare relative name has an empty parent path, so the backup and the rewritten defaults must go
// to the working folder.
TEST(ConfigStoreLoad, BrokenFileGivenByBareNameIsMovedAsideInTheCurrentFolder) {
  TempDir dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  write_text("config.json", "{");
  const AppConfig loaded = load_app_config("config.json");
  // The working folder is restored before the ASSERT below, which could otherwise return with the
  // process still inside the temp folder.
  fs::current_path(cwd);
  EXPECT_EQ(serialize_app_config(loaded), serialize_app_config(default_app_config()));
  const auto moved = backups(dir.path());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved.begin()->second, "{");
  EXPECT_EQ(read_text(dir.path() / "config.json"), kDefaultPretty);
}

TEST(ConfigStoreLoad, ValidFileWithExtraKeyIsNotRewritten) {
  Settings s;
  fs::create_directories(s.config.path.parent_path());
  std::string text = serialize_app_config(default_app_config());
  // Inserted after the opening brace: an unknown key plus theme written with spaces.
  text.insert(1, R"("extra":[1,{"x":null}], "theme" : "light",)");
  // Removes the original `"theme":"dark",` (15 characters), so theme appears only once and its
  // value is light.
  text.replace(text.find(R"("theme":"dark",)"), 15, "");
  write_text(s.config.path, text + " \r\n\t");

  const AppConfig c = load_app_config(s.config.path);
  EXPECT_EQ(c.theme, "light");
  // A file that loads, even with an unknown key and trailing white space, is left byte for byte as
  // it was.
  EXPECT_EQ(read_text(s.config.path), text + " \r\n\t");
  EXPECT_TRUE(backups(s.config.path.parent_path()).empty());

  // The next save drops the unknown key.
  ASSERT_TRUE(save_app_config(s.config.path, c).has_value());
  EXPECT_EQ(read_text(s.config.path).find("extra"), std::string::npos);
}

// Two broken loads must keep two backups, not overwrite the first.
TEST(ConfigStoreLoad, TwoBrokenFilesKeepBothBackups) {
  Settings s;
  const fs::path dir = s.config.path.parent_path();
  fs::create_directories(dir);
  const auto before = platform::unix_seconds_now();
  write_text(s.config.path, "first");
  load_app_config(s.config.path);
  write_text(s.config.path, "second");
  load_app_config(s.config.path);
  const auto after = platform::unix_seconds_now();

  const auto moved = backups(dir);
  ASSERT_EQ(moved.size(), 2u);
  std::vector<std::string> contents;
  for (const auto& [name, content] : moved) contents.push_back(content);
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
  // When both loads fall in one second, the second backup takes the "-1" suffix. Across seconds,
  // only the contents are checked.
  if (before == after) {
    EXPECT_EQ(moved.at(fmt::format("config.broken.{}.json", before)), "first");
    EXPECT_EQ(moved.at(fmt::format("config.broken.{}-1.json", before)), "second");
  }
  EXPECT_EQ(read_text(s.config.path), kDefaultPretty);
}

TEST(ConfigStoreSave, JsonTmpPath) {
  // The last extension is replaced by .json.tmp ("a.b.c" gives "a.b.json.tmp"). A name without
  // one, such as ".hidden", gets it appended, and a dot in a folder name is ignored.
  const std::pair<fs::path, fs::path> cases[] = {
      {"config.json", "config.json.tmp"},
      {"a/b/index.json", "a/b/index.json.tmp"},
      {"settings", "settings.json.tmp"},
      {".hidden", ".hidden.json.tmp"},
      {"a.b.c", "a.b.json.tmp"},
      {"cache/server.runtime.json", "cache/server.runtime.json.tmp"},
      {"dir.d/noext", "dir.d/noext.json.tmp"},
  };
  for (const auto& [target, tmp] : cases) EXPECT_EQ(json_tmp_path(target), tmp) << target;
}

TEST(ConfigStoreSave, TargetsSharingATemporaryFileShareTheLock) {
  TempDir dir;
  // a.json and sub/../a.txt map to the same temporary file once sub/.. is collapsed (sub never
  // exists), so they must share one mutex; b.json gets another.
  auto a = lock_json_file(dir.path() / "a.json");
  auto b = lock_json_file(dir.path() / "sub" / ".." / "a.txt");
  auto c = lock_json_file(dir.path() / "b.json");
  EXPECT_EQ(a.mutex(), b.mutex());
  EXPECT_NE(a.mutex(), c.mutex());
}

TEST(ConfigStoreSave, FailuresLeaveTheOldFile) {
  {
    // The temporary path is taken by a folder.
    Settings s;
    const std::string old = s.store([](AppConfig& c) { c.theme = "old"; });
    // A folder at the temporary path makes the write fail with an Io error, and the earlier file
    // must stay intact.
    fs::create_directories(json_tmp_path(s.config.path));
    auto saved = save_app_config(s.config.path, default_app_config());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_text(s.config.path), old);
  }
  {
    // The parent folder cannot be created.
    TempDir dir;
    // The parent "folder" is a plain file, so creating it fails with Io.
    write_text(dir.path() / "file", "x");
    auto saved = save_app_config(dir.path() / "file" / "config.json", default_app_config());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  }
}

TEST(ConfigStoreValidate, RulesInOrder) {
  // Rules are checked in order, and only the first failure is reported. For example, {0, 9, 80}
  // breaks all three but yields the maxLoadedModels message.
  const std::string max_loaded = "maxLoadedModels 至少为 1（1 = 单模型槽位）";
  const std::string candidates = "candidates 取值范围为 1–3（文档 2.3.5）";
  const std::string port = "serverPort 需为 0（自动）或 1024–65535 之间的端口";
  struct Case {
    std::uint32_t max_loaded_models;
    std::uint32_t candidates;
    std::uint16_t server_port;
    std::string error;  // "" = valid
  };
  // Port 0 means automatic and is accepted, as are 1024 and 65535. 1, 80 and 1023 are refused.
  const Case cases[] = {
      {1, 1, 0, ""},          {7, 3, 1024, ""},      {1, 2, 65535, ""},      {0, 1, 0, max_loaded},
      {0, 9, 80, max_loaded}, {1, 0, 0, candidates}, {1, 4, 80, candidates}, {1, 1, 1, port},
      {1, 1, 1023, port},     {1, 1, 80, port},
  };
  for (const auto& c : cases) {
    AppConfig config = default_app_config();
    config.maxLoadedModels = c.max_loaded_models;
    config.candidates = c.candidates;
    config.serverPort = c.server_port;
    auto valid = validate_app_config(config);
    SCOPED_TRACE(fmt::format("{} {} {}", c.max_loaded_models, c.candidates, c.server_port));
    if (c.error.empty()) {
      EXPECT_TRUE(valid.has_value());
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error(), AppError::config(c.error));
    }
  }
}

TEST(ConfigStoreCommands, GetOnMissingFileRepliesDefaults) {
  Settings s;
  // Get on a missing file replies with compact defaults while writing the pretty form to disk.
  const CommandReply reply = app_config_result_to_reply(config_get(s.config));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, serialize_app_config(default_app_config()));
  EXPECT_EQ(read_text(s.config.path), kDefaultPretty);
}

TEST(ConfigStoreCommands, SetMergesPatches) {
  struct Case {
    std::string name;
    std::function<void(AppConfig&)> stored;
    std::string patch;
    std::function<void(AppConfig&)> expected;  // applied to the stored record
  };
  // Objects merge key by key, and null sets null inside a patch, clearing optional fields. Arrays
  // are replaced whole. An enumeration is accepted as a string or a one-key object. Unknown keys
  // are dropped. A null or empty patch keeps the record. Integers fill float fields. advanced may
  // hold 126 nested arrays at this depth.
  const Case cases[] = {
      {"advanced objects merge",
       [](AppConfig& c) {
         c.advanced = {{"b", 2}};
       },
       R"({"advanced":{"a":1}})",
       [](AppConfig& c) {
         c.advanced = {{"a", 1}, {"b", 2}};
       }},
      {"null inside a patch sets null",
       [](AppConfig& c) {
         c.advanced = {{"b", 2}};
       },
       R"({"advanced":{"b":null},"outputDir":null})",
       [](AppConfig& c) {
         c.advanced = {{"b", nullptr}};
       }},
      {"arrays are replaced whole",
       [](AppConfig& c) {
         c.advanced = {{"l", {1, 2, 3}}};
       },
       R"({"advanced":{"l":[9]}})",
       [](AppConfig& c) {
         c.advanced = {{"l", {9}}};
       }},
      {"nested record merges",
       {},
       R"({"windowSize":{"width":1000}})",
       [](AppConfig& c) { c.windowSize.width = 1000; }},
      {"enumeration as one-key object",
       {},
       R"({"quant":{"q8":null},"backend":"cuda"})",
       [](AppConfig& c) {
         c.quant = Quant::Q8;
         c.backend = Backend::Cuda;
       }},
      {"unknown keys dropped",
       {},
       R"({"nope":1,"theme":"light"})",
       [](AppConfig& c) { c.theme = "light"; }},
      {"null patch keeps the record", [](AppConfig& c) { c.outputDir = "out"; }, "null", {}},
      {"empty object patch", {}, "{}", {}},
      {"serverPort 0", [](AppConfig& c) { c.serverPort = 2000; }, R"({"serverPort":0})",
       [](AppConfig& c) { c.serverPort = 0; }},
      {"serverPort 1024", {}, R"({"serverPort":1024})", [](AppConfig& c) { c.serverPort = 1024; }},
      {"speed as integer", {}, R"({"speed":2})", [](AppConfig& c) { c.speed = 2.0f; }},
      {"advanced at the nesting limit",
       {},
       R"({"advanced":)" + nested_arrays(126) + "}",
       [](AppConfig& c) { c.advanced = json::Value::parse(nested_arrays(126)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    AppConfig want = default_app_config();
    if (c.stored) c.stored(want);
    // Stored compact: every successful set rewrites the file pretty.
    fs::create_directories(s.config.path.parent_path());
    // Stored compact, so the pretty file checked below proves that set rewrote it.
    write_text(s.config.path, serialize_app_config(want));
    // Applied after storing: `want` becomes the record expected after the merge.
    if (c.expected) c.expected(want);

    auto result = config_set(s.config, s.models, json::Value::parse(c.patch));
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(serialize_app_config(*result), serialize_app_config(want));
    EXPECT_EQ(read_text(s.config.path), serialize_app_config_pretty(want));
    // A successful reply carries the compact serialization of the saved record.
    EXPECT_EQ(app_config_result_to_reply(result), (CommandReply{true, serialize_app_config(want)}));
    // What was saved loads back as it is.
    EXPECT_EQ(serialize_app_config(load_app_config(s.config.path)), serialize_app_config(want));
    EXPECT_TRUE(backups(s.config.path.parent_path()).empty());
  }
}

TEST(ConfigStoreCommands, SetRefusalsSaveNothing) {
  struct Case {
    std::string patch;
    AppError error;
  };
  // The first cases show type errors come back as json errors naming what was expected, raised
  // before any validation. Out-of-range values after the merge give config errors with the
  // validation text. One object level more than the accepted nesting case exceeds the limit. A NUL
  // inside a path gives an Io EINVAL error.
  const Case cases[] = {
      {"5", AppError::json("invalid type: integer `5`, expected struct AppConfig")},
      {R"("x")", AppError::json(R"(invalid type: string "x", expected struct AppConfig)")},
      {"[]", AppError::json("invalid length 0, expected struct AppConfig with 38 elements")},
      {R"({"theme":null})", AppError::json("invalid type: null, expected a string")},
      {R"({"serverPort":70000})", AppError::json("invalid value: integer `70000`, expected u16")},
      {R"({"speed":1e39})", AppError::json("invalid value: floating point `1e39`, expected f32")},
      {R"({"windowSize":[1]})",
       AppError::json("invalid length 1, expected struct WindowSize with 2 elements")},
      {R"({"maxLoadedModels":0,"candidates":9})",
       AppError::config("maxLoadedModels 至少为 1（1 = 单模型槽位）")},
      {R"({"candidates":4})", AppError::config("candidates 取值范围为 1–3（文档 2.3.5）")},
      {R"({"serverPort":80})",
       AppError::config("serverPort 需为 0（自动）或 1024–65535 之间的端口")},
      // Deeper than the settings file may nest: it could not be loaded again.
      {R"({"advanced":{"a":)" + nested_arrays(126) + "}}",
       AppError::json("recursion limit exceeded")},
      // The system would cut a path at the NUL and reach another folder.
      {R"({"modelsDir":"models\u0000x"})", AppError::io(EINVAL)},
      {R"({"outputDir":"out\u0000x","theme":"t2"})", AppError::io(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    Settings s;
    const std::string before = s.store([](AppConfig& cfg) { cfg.theme = "kept"; });
    auto result = config_set(s.config, s.models, json::Value::parse(c.patch));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    // On refusal the file is unchanged and the models folder in use is still the default.
    EXPECT_EQ(read_text(s.config.path), before);
    EXPECT_EQ(s.models.models_dir(), s.dir.path() / "models");
  }
}

TEST(ConfigStoreCommands, ErrorReplies) {
  Settings s;
  s.store();
  // An error reply is ok=false with code, message prefixed by the error category's text, and a
  // null detail.
  EXPECT_EQ(
      app_config_result_to_reply(
          config_set(s.config, s.models, json::Value::parse(R"({"candidates":4})"))),
      (CommandReply{false, R"({"code":"config_error","message":"配置文件读写失败：candidates )"
                           R"(取值范围为 1–3（文档 2.3.5）","detail":null})"}));
  EXPECT_EQ(app_config_result_to_reply(config_set(s.config, s.models, json::Value(5))),
            (CommandReply{false, R"({"code":"json_error","message":"JSON 解析失败：invalid type: )"
                                 R"(integer `5`, expected struct AppConfig","detail":null})"}));
}

TEST(ConfigStoreCommands, SetChoosesTheModelsFolder) {
  Settings s;
  const fs::path root_models = s.dir.path() / "models";
  const fs::path custom = s.dir.path() / "custom" / "deep";
  s.store();

  auto set = [&](const std::string& patch) {
    return config_set(s.config, s.models, json::Value::parse(patch));
  };

  // A configured folder, trimmed, is created and used.
  auto result = set(fmt::format(R"({{"modelsDir":" \t{} \n"}})", custom.string()));
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(s.models.models_dir(), custom);
  EXPECT_TRUE(fs::is_directory(custom));

  // null: back to <root>/models.
  result = set(R"({"modelsDir":null})");
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(s.models.models_dir(), root_models);
  EXPECT_TRUE(fs::is_directory(root_models));

  // Blanks are saved as they are but mean <root>/models.
  s.models.set_models_dir(custom);
  // Blank text is kept in the saved file as given, but resolves to <root>/models.
  result = set(R"({"modelsDir":"   "})");
  ASSERT_TRUE(result.has_value()) << result.error().debug();
  EXPECT_EQ(result->modelsDir, std::optional<std::string>("   "));
  EXPECT_EQ(load_app_config(s.config.path).modelsDir, std::optional<std::string>("   "));
  EXPECT_EQ(s.models.models_dir(), root_models);

  // A folder that cannot be created: Io error, settings saved, folder in use unchanged.
  write_text(s.dir.path() / "plain", "x");
  const std::string blocked = (s.dir.path() / "plain" / "models").string();
  // The settings are saved before the folder is resolved, so the save stands even though creating
  // the folder fails, and the folder in use is unchanged.
  result = set(fmt::format(R"({{"modelsDir":"{}","theme":"t2"}})", blocked));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  const AppConfig saved = load_app_config(s.config.path);
  EXPECT_EQ(saved.modelsDir, std::optional<std::string>(blocked));
  EXPECT_EQ(saved.theme, "t2");
  EXPECT_EQ(s.models.models_dir(), root_models);
}

TEST(ConfigStoreCommands, ModelsFolderHoldingANulIsNeverUsed) {
  // As a settings file saved before such paths were refused holds it.
  Settings s;
  AppConfig config = default_app_config();
  // Built with an explicit length so the NUL and the "x" after it stay in the string.
  config.modelsDir = (s.dir.path() / "data").string() + std::string("\0x", 2);
  // Refused with EINVAL before any folder is created, so the part before the NUL never appears on
  // disk.
  auto dir = resolve_models_dir(s.models, config);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), AppError::io(EINVAL));
  EXPECT_FALSE(fs::exists(s.dir.path() / "data"));
  EXPECT_EQ(s.models.models_dir(), s.dir.path() / "models");
}

TEST(ConfigStoreCommands, ConcurrentSetsAndReads) {
  Settings s;
  s.store();
  // Each writer owns one field.
  const std::vector<std::string> keys = {"segmentMaxChars",     "segmentSilenceMs", "timeoutSec",
                                         "sampleRate",          "mp3Bitrate",       "threads",
                                         "downloadConcurrency", "sidePanelWidth"};
  constexpr int kCalls = 50;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad_reads{0};
  std::string first_bad;

  std::thread reader([&] {
    // The file is parsed over and over while writers run. Any read that fails to parse means a
    // reader saw a partly written file, and only the first such text is kept.
    while (!done.load()) {
      auto text = platform::read_file(s.config.path);
      const bool ok = text && deserialize_app_config(*text).has_value();
      if (!ok && bad_reads.fetch_add(1) == 0) first_bad = text ? *text : text.error().message();
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed_sets{0};
  for (const auto& key : keys) {
    writers.emplace_back([&, key] {
      for (int i = 1; i <= kCalls; ++i) {
        // The patch holds this writer's key with the call's number, 1 to 50.
        json::Value patch = {{key, i}};
        if (!config_set(s.config, s.models, patch)) failed_sets.fetch_add(1);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(failed_sets.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0) << first_bad;
  auto final_text = platform::read_file(s.config.path);
  ASSERT_TRUE(final_text.has_value());
  auto final_config = deserialize_app_config(*final_text);
  ASSERT_TRUE(final_config.has_value()) << final_config.error().message;
  // Each read-modify-write is whole: no writer's last value is lost.
  const json::Value v = app_config_to_value(*final_config);
  // A key left below 50 would mean one read-modify-write lost another writer's update. No backups
  // must appear either.
  for (const auto& key : keys) EXPECT_EQ(v.at(key), kCalls) << key;
  EXPECT_TRUE(backups(s.config.path.parent_path()).empty());
}

}  // namespace
}  // namespace vantrel
