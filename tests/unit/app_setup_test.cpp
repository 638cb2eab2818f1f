/*
 * Tests `setup_app` and `find_root`, which pick the data root next to the executable, create its
 * folders, write the config, take a lock file on the root and register scope folders through a
 * caller's callback. The fixture gives each test a fake environment, recorded events and a guard
 * that resets the log target. The tests check the order of the set-up steps through what survives
 * a failure. A folder created before the failing step exists, and one after it does not. A refused
 * lock leaves the tree byte for byte unchanged.
 */
#include "commands/app_setup.hpp"

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/config_store.hpp"
#include "support/fake_environment.hpp"
#include "support/log_file_guard.hpp"
#include "support/staging_names.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`: its relative path and, for a file, its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Folders are recorded as "<dir>", so an added empty folder also changes the snapshot. Because
  // the map is ordered, two snapshots compare equal whatever order the iterator walks in.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string content = "<dir>";
    if (e.is_regular_file()) {
      std::ostringstream text;
      text << std::ifstream(e.path(), std::ios::binary).rdbuf();
      content = text.str();
    }
    out[fs::relative(e.path(), root).string()] = content;
  }
  return out;
}

// Each test builds state through `setup`. The one-argument form allows every scope folder.
class AppSetup : public ::testing::Test {
 protected:
  // The returned state owns the root while it lives. Destroying it is what lets a later set-up on
  // the same root succeed.
  Result<std::unique_ptr<AppState>> setup(const fs::path& root, const AllowAssetDir& allow) {
    return setup_app(root, fake.env, events, allow);
  }
  Result<std::unique_ptr<AppState>> setup(const fs::path& root) {
    return setup(root, [](const fs::path&) -> Result<void> { return {}; });
  }

  // Each set-up points the log at its own root; the next test starts without one.
  LogFileGuard log_file;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
};

// With no executable, or with a bare name that has no folder, the root is ".". An exe in a folder
// named exactly "build" under a project top (here one with CMakeLists.txt) gives that top. A build
// folder without one, or a "Build" folder, since the match is case-sensitive, gives the exe's own
// folder.
TEST_F(AppSetup, RootFolderRules) {
  TempDir tmp;
  const fs::path top = tmp.path() / "proj";
  fs::create_directories(top / "web");
  fs::create_directories(top / "build");
  std::ofstream(top / "CMakeLists.txt") << "project(x)\n";
  fs::create_directories(tmp.path() / "plain" / "build");

  struct Case {
    std::optional<fs::path> exe;
    fs::path root;
  };
  const Case cases[] = {
      {std::nullopt, "."},
      {fs::path("vantrel_tts"), "."},
      {top / "build" / "vantrel_tts", top},
      {tmp.path() / "plain" / "build" / "vantrel_tts", tmp.path() / "plain" / "build"},
      {top / "Build" / "vantrel_tts", top / "Build"},
      {tmp.path() / "app" / "vantrel_tts", tmp.path() / "app"},
  };
  // The streamed name says which case failed, or "none" for the empty optional.
  for (const auto& c : cases) EXPECT_EQ(find_root(c.exe), c.root) << (c.exe ? *c.exe : "none");
}

// Set-up deletes abandoned staging folders, together with their ".lock" siblings, under each model
// family. That includes a family reached through a symlink. Folders that only look like staging
// names are left alone.
TEST_F(AppSetup, RemovesTheStagingFoldersOfImportsThatEndedAndNothingElse) {
  TempDir tmp;
  const fs::path models = tmp.path() / "models";
  const fs::path elsewhere = tmp.path() / "disk" / "fam2";  // a family behind a link
  fs::create_directories(elsewhere);
  fs::create_directories(models / "fam");
  fs::create_directories(models / "imported");
  fs::create_directory_symlink(elsewhere, models / "fam2");
  const fs::path left[] = {abandoned_staging(models / "fam", "pkg"),
                           abandoned_staging(models / "imported", "x"),
                           abandoned_staging(models / "fam2", "pkg")};
  // The user's folders named as staging folders are, without the program's mark.
  const fs::path kept[] = {models / "fam" / staging_name("pkg", gone_process_id()),
                           models / "fam2" / staging_name("pkg", 0),
                           models / "Documents" / ".thesis.10000-0.tmp"};
  // Checks that the helper really planted a partial download, so the later "does not exist" checks
  // prove a deletion.
  for (const fs::path& folder : left) ASSERT_TRUE(fs::exists(folder / "part.gguf")) << folder;
  for (const fs::path& folder : kept) fs::create_directories(folder / "part");
  ASSERT_TRUE(setup(tmp.path()));
  for (const fs::path& folder : left) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_FALSE(fs::exists(folder.string() + ".lock")) << folder;
  }
  for (const fs::path& folder : kept) EXPECT_TRUE(fs::exists(folder / "part")) << folder;
}

// Set-up creates seven folders and no "engine" folder, and writes config.json. It registers
// exactly four folders, in the order history, output, cache, voices. Logs, config and models are
// never passed to the callback.
TEST_F(AppSetup, CreatesFoldersAndRegistersScope) {
  TempDir tmp;
  std::vector<fs::path> allowed;
  auto state = setup(tmp.path(), [&](const fs::path& p) -> Result<void> {
    allowed.push_back(p);
    return {};
  });
  ASSERT_TRUE(state) << state.error().message();
  for (const char* d : {"cache", "output", "history", "voices", "logs", "config", "models"})
    EXPECT_TRUE(fs::is_directory(tmp.path() / d)) << d;
  EXPECT_FALSE(fs::exists(tmp.path() / "engine"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "config" / "config.json"));
  EXPECT_EQ(allowed, (std::vector<fs::path>{tmp.path() / "history", tmp.path() / "output",
                                            tmp.path() / "cache", tmp.path() / "voices"}));
  EXPECT_EQ((*state)->config_path.path, tmp.path() / "config" / "config.json");
  EXPECT_EQ((*state)->models_dir.models_dir(), tmp.path() / "models");
}

// A callback failure for one folder is written to stderr as a "[startup]" line with the system
// text. Set-up then goes on to the remaining folders and still succeeds.
TEST_F(AppSetup, AScopeFolderThatCannotBeAllowedIsReportedAndSkipped) {
  TempDir tmp;
  std::vector<fs::path> tried;
  ::testing::internal::CaptureStderr();
  auto state = setup(tmp.path(), [&](const fs::path& p) -> Result<void> {
    tried.push_back(p);
    if (p.filename() == "output") return std::unexpected(AppError::io(EACCES));
    return {};
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(tried, (std::vector<fs::path>{tmp.path() / "history", tmp.path() / "output",
                                          tmp.path() / "cache", tmp.path() / "voices"}));
  const std::string line = "[startup] 登记资源访问目录失败 " + (tmp.path() / "output").string() +
                           "：Permission denied (os error 13)\n";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  // Only the failing folder is reported, so cache, which the callback allowed, must not appear.
  EXPECT_EQ(err.find("登记资源访问目录失败 " + (tmp.path() / "cache").string()), std::string::npos);
}

// A plain file named "config" makes set-up fail with io_error.
TEST_F(AppSetup, AFileInPlaceOfAFolderEndsSetUp) {
  TempDir tmp;
  std::ofstream(tmp.path() / "config") << "x";
  auto state = setup(tmp.path());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code(), "io_error");
  EXPECT_EQ(state.error().message().rfind("IO 错误：", 0), 0u);
  // The five folders made before config exist and models does not, which fixes the order of
  // creation.
  for (const char* d : {"cache", "output", "history", "voices", "logs"})
    EXPECT_TRUE(fs::is_directory(tmp.path() / d)) << d;
  EXPECT_FALSE(fs::exists(tmp.path() / "models"));
}

// A modelsDir that cannot be created, here a path under a regular file, does not fail set-up. The
// models folder falls back to root/models.
TEST_F(AppSetup, UncreatableModelsDirFallsBack) {
  TempDir tmp;
  std::ofstream(tmp.path() / "blocker") << "x";
  fs::create_directories(tmp.path() / "config");
  AppConfig config;
  config.modelsDir = (tmp.path() / "blocker" / "models").string();
  ASSERT_TRUE(save_app_config(tmp.path() / "config" / "config.json", config));
  auto state = setup(tmp.path());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->models_dir.models_dir(), tmp.path() / "models");
}

// While the first state holds the root's lock, a second set-up fails before it writes anything.
TEST_F(AppSetup, ASecondSetUpOnARootInUseFailsAndWritesNothing) {
  TempDir tmp;
  auto first = setup(tmp.path());
  ASSERT_TRUE(first) << first.error().message();
  AppConfig changed;
  changed.modelsDir = (tmp.path() / "elsewhere").string();
  ASSERT_TRUE(save_app_config((*first)->config_path.path, changed));
  const auto before = snapshot(tmp.path());
  // The log must exist first, so the snapshot comparison also proves the second attempt appended
  // nothing to it.
  ASSERT_TRUE(before.contains("logs/app.log"));

  std::vector<fs::path> allowed;
  ::testing::internal::CaptureStderr();
  auto second = setup(tmp.path(), [&](const fs::path& p) -> Result<void> {
    allowed.push_back(p);
    return {};
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code(), "io_error");
  EXPECT_EQ(second.error().message(), "IO 错误：目录 " + tmp.path().string() +
                                          " 正被另一个运行中的 VANTREL-TTS 使用（锁文件 " +
                                          (tmp.path() / ".vantrel-tts.lock").string() +
                                          "）；请先关闭那个程序");
  // No stderr output and no allow calls: the lock is checked before any folder is registered.
  EXPECT_EQ(err, "");
  EXPECT_TRUE(allowed.empty());
  EXPECT_EQ(snapshot(tmp.path()), before);

  // Releasing the first state frees the lock. The third set-up then reads the modelsDir saved at
  // the start, which shows the refused attempt left the config alone.
  first->reset();
  auto third = setup(tmp.path());
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ((*third)->models_dir.models_dir(), tmp.path() / "elsewhere");
}

// A lock path that is already a symlink or a folder fails set-up with the system cause. The lock
// is taken before the logs folder is created.
TEST_F(AppSetup, ALockFileThatIsALinkOrAFolderEndsSetUp) {
  TempDir tmp;
  const fs::path outside = tmp.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string cause;
  };
  const Case cases[] = {
      {"link", [&](const fs::path& lock) { fs::create_symlink(outside, lock); },
       "Too many levels of symbolic links (os error 40)"},
      {"folder", [](const fs::path& lock) { fs::create_directory(lock); },
       "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const fs::path root = tmp.path() / c.name;
    fs::create_directories(root);
    const fs::path lock = root / ".vantrel-tts.lock";
    c.plant(lock);
    auto state = setup(root);
    ASSERT_FALSE(state) << c.name;
    EXPECT_EQ(state.error().message(), "IO 错误：无法锁定目录 " + root.string() + "（锁文件 " +
                                           lock.string() + "）：" + c.cause)
        << c.name;
    EXPECT_FALSE(fs::exists(root / "logs")) << c.name;
  }
  // The link target keeps its content, so the lock never wrote through the link.
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace vantrel
