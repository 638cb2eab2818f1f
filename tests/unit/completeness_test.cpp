/*
 * Tests the engine-folder check, which yields six flags: whole, programs, ggml backend, runtime,
 * model_specs and tools. make_items turns short strings into files, folders and symbolic links in
 * a fresh temporary folder, and each table case compares the flags. Further tests turn flags into
 * the list of missing-part labels in a fixed order, serialize them to JSON with fixed keys, and
 * probe dir_has_entries.
 */
#include "engine/completeness.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Items of an engine folder: "name" a file, "name/" a folder, "name->target" a symbolic link.
void make_items(const fs::path& dir, const std::vector<std::string>& items) {
  // "->" is tested first so that a link item is never created as a file. The target text is stored
  // as given and so resolves from the link's own folder, such as the sibling real.dll.
  for (const std::string& item : items) {
    if (const std::size_t arrow = item.find("->"); arrow != std::string::npos) {
      const fs::path link = dir / item.substr(0, arrow);
      fs::create_directories(link.parent_path());
      fs::create_symlink(item.substr(arrow + 2), link);
    } else if (item.ends_with('/')) {
      fs::create_directories(dir / item);
    } else {
      fs::create_directories((dir / item).parent_path());
      ASSERT_TRUE(platform::write_file(dir / item, "x").has_value()) << item;
    }
  }
}

// Both programs plus populated model_specs and tools; tables add DLLs to these.
const std::vector<std::string> kPrograms = {"audiocpp_server.exe", "audiocpp_cli.exe"};
const std::vector<std::string> kFolders = {"model_specs/a.json", "tools/t.exe"};

// Takes a by value so the appended copy leaves the shared constants alone.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CompletenessTest, FlagsOfEngineFolders) {
  struct Case {
    std::vector<std::string> items;
    EngineCompleteness expected;  // complete, exe, ggml, runtime, specs, tools
  };
  // The first case shows complete needs programs, ggml, model_specs and tools but not the runtime.
  // Lone server gives no exe flag, so both programs are needed. A folder named like the server
  // fails. GGML.DLL and bare VCRUNTIME140 pass, so the match ignores case and needs no extension.
  // Folders, .bak names, nested files, near names and links to files never count. Of the
  // byte-laden names, only the ggml flag is expected set. An empty model_specs, or a file named
  // tools, fails. A subfolder, hidden file or dangling link counts as content.
  const Case cases[] = {
      {kPrograms + kFolders + std::vector<std::string>{"ggml-base.dll"},
       {true, true, true, false, true, true}},
      {kPrograms + kFolders + std::vector<std::string>{"ggml.dll", "vcruntime140_1.dll"},
       {true, true, true, true, true, true}},
      {kFolders + std::vector<std::string>{"audiocpp_server.exe", "ggml.dll"},
       {false, false, true, false, true, true}},
      {{"audiocpp_cli.exe", "audiocpp_server.exe/", "GGML.DLL", "VCRUNTIME140"},
       {false, true, true, true, false, false}},
      {{"ggml-cpu.dll/", "ggml.dll.bak", "sub/ggml.dll", "vcruntime14.dll"},
       {false, false, false, false, false, false}},
      {{"real.dll", "ggml.dll->real.dll", "vcruntime140.dll->real.dll"},
       {false, false, false, false, false, false}},
      {{"ggml\xff.dll", "vcruntime140\xff.dll", "ggml\xc3\xa9.DLL"},
       {false, false, true, false, false, false}},
      {{"model_specs/", "tools"}, {false, false, false, false, false, false}},
      {{"model_specs/sub/", "tools/sub/"}, {false, false, false, false, true, true}},
      {{"model_specs/.hidden", "tools/dangling->nowhere"},
       {false, false, false, false, true, true}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    const fs::path engine = dir.path() / "engine";
    fs::create_directories(engine);
    make_items(engine, cases[i].items);
    EXPECT_EQ(check_engine_completeness(engine), cases[i].expected) << "case " << i;
  }
}

// A folder that does not exist gives all six flags false, equal to a default value.
TEST(CompletenessTest, MissingFolderHasEveryLabel) {
  TempDir dir;
  const EngineCompleteness c = check_engine_completeness(dir.path() / "engine");
  EXPECT_EQ(c, EngineCompleteness{});
  EXPECT_EQ(
      list_missing_engine_parts(c),
      (std::vector<std::string>{"引擎主程序（audiocpp_server.exe / audiocpp_cli.exe）",
                                "ggml 计算后端（ggml*.dll）", "MSVC 运行时（vcruntime140*.dll）",
                                "model_specs/ 模型规格目录", "tools/ 工具目录"}));
  // Only false part flags produce labels, in a fixed order. The complete flag has none, so an
  // all-true input gives an empty list.
  EXPECT_EQ(list_missing_engine_parts({true, true, true, false, true, true}),
            std::vector<std::string>{"MSVC 运行时（vcruntime140*.dll）"});
  EXPECT_EQ(list_missing_engine_parts({false, true, false, true, true, false}),
            (std::vector<std::string>{"ggml 计算后端（ggml*.dll）", "tools/ 工具目录"}));
  EXPECT_TRUE(list_missing_engine_parts({true, true, true, true, true, true}).empty());
}

// Keys come out in declaration order with "has" prefixes, not sorted.
TEST(CompletenessTest, JsonHasTheSixKeysInOrder) {
  EXPECT_EQ(json::to_text(EngineCompleteness{true, true, true, false, true, true}),
            R"({"complete":true,"hasExe":true,"hasGgml":true,"hasRuntime":false,)"
            R"("hasModelSpecs":true,"hasTools":true})");
}

// dir_has_entries is false for an empty folder, a plain file and an absent path. It is true for a
// link to a non-empty folder, so a link given as the path is followed.
TEST(CompletenessTest, DirHasEntries) {
  TempDir dir;
  make_items(dir.path(), {"empty/", "full/x", "file", "link->full"});
  EXPECT_FALSE(dir_has_entries(dir.path() / "empty"));
  EXPECT_TRUE(dir_has_entries(dir.path() / "full"));
  EXPECT_FALSE(dir_has_entries(dir.path() / "file"));
  EXPECT_FALSE(dir_has_entries(dir.path() / "absent"));
  EXPECT_TRUE(dir_has_entries(dir.path() / "link"));
}

}  // namespace
}  // namespace vantrel
