/*
 * Drives the model commands through call_command against an AppState rooted in a temporary folder,
 * using a fake environment and recorded events. The fixture writes one spec, family fam, whose
 * package pkg has the target folder onnx and the files onnx/a.gguf and b.json, plus marker files
 * inside and outside the models folder. The tests cover hostile package ids and paths, matching
 * imports, and links, mount points, staging folders and a racing link swap. Each of these must be
 * refused or handled without changing anything outside the package concerned, which the tests
 * check by snapshotting the whole tree with tree(). The last test covers the catalogue and the
 * models-folder setting.
 */
#include "commands/models.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/command_table.hpp"
#include "models/models_folder.hpp"
#include "platform/fs.hpp"
#include "platform/staging_folder.hpp"
#include "support/bind_mount.hpp"
#include "support/command_call.hpp"
#include "support/fake_environment.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A failed ASSERT in a void helper returns only from the helper, so the calling test keeps
// running.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::write_file(p, bytes).has_value()) << p;
}

// A failed read gives a marker string instead of throwing, so the comparison that follows fails
// with a readable value.
std::string read(const fs::path& p) {
  auto r = platform::read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// Every path below `dir`, links not followed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it)
    out.push_back(fs::relative(it->path(), dir).string());
  std::ranges::sort(out);
  return out;
}

class ModelsCommandsTest : public ::testing::Test {
 protected:
  // The keep.txt files inside the models folder and in outside/pkgx make any stray deletion show
  // up as a changed tree.
  void SetUp() override {
    write(root() / "engine" / "model_specs" / "fam.json",
          R"({"family": "fam", "category": "tts", "packages": [
              {"id": "pkg", "target_directory": "onnx", "files": ["onnx/a.gguf", "b.json"]}]})");
    fs::create_directories(models());
    write(models() / "keep.txt", "k");
    write(root() / "outside" / "pkgx" / "keep.txt", "o");
  }

  fs::path root() const { return dir.path() / "root"; }
  fs::path models() const { return root() / "models"; }

  CommandReply call(std::string_view name, std::string_view args) {
    return call_command(state, name, args);
  }

  TempDir dir;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  // Members are built in declaration order, so state is constructed after dir, fake and events,
  // which it takes from.
  AppState state{app_paths_for_root(dir.path() / "root"), fake.env, events};
};

// "linked" points outside the models folder and "up" points back at the root, giving lookups two
// ways out of the models folder.
TEST_F(ModelsCommandsTest, HostilePackageIdsTouchNothing) {
  fs::create_directory_symlink(root() / "outside", models() / "linked");
  fs::create_directory_symlink(root(), models() / "up");
  const std::vector<std::string> before = tree(dir.path());
  // JSON texts of the package id.
  const std::string_view hostile[] = {R"("")",     R"(".")",   R"("..")",       R"("/")",
                                      R"("/etc")", R"("a/b")", R"("..\\x")",    R"("x\\y")",
                                      R"("C:")",   R"("c:x")", R"("a\u0000b")", R"("../root")"};
  // Every hostile id gets package_missing from verify and remove, and an io_error with the fixed
  // prefix from import.
  for (std::string_view id : hostile) {
    for (std::string_view command : {"model_verify", "model_remove"}) {
      CommandReply r = call(command, std::string(R"({"packageId":)") + std::string(id) + "}");
      EXPECT_FALSE(r.ok) << command << " " << id;
      EXPECT_TRUE(r.body.starts_with(R"({"code":"package_missing",)")) << r.body;
    }
    CommandReply r =
        call("model_import", std::string(R"({"path":")") + (root() / "outside").string() +
                                 R"(","packageId":)" + std::string(id) + "}");
    EXPECT_FALSE(r.ok) << id;
    EXPECT_TRUE(r.body.starts_with(R"({"code":"io_error","message":"IO 错误：模型包名不可用：)"))
        << r.body;
  }
  // The located folder is the models folder itself or lies outside it, through a link.
  for (std::string_view args : {R"({"packageId":"pkgx"})", R"({"packageId":"models"})"}) {
    CommandReply r = call("model_remove", args);
    EXPECT_TRUE(r.body.starts_with(R"({"code":"io_error",)")) << args << r.body;
  }
  CommandReply r;
  // Paths holding NUL.
  r = call("model_import", R"({"path":"/tmp\u0000x"})");
  EXPECT_TRUE(r.body.starts_with(R"({"code":"io_error",)")) << r.body;
  r = call("models_set_dir", R"({"path":"x\u0000y"})");
  EXPECT_TRUE(r.body.starts_with(R"({"code":"io_error",)")) << r.body;
  EXPECT_EQ(tree(dir.path()), before);
  EXPECT_EQ(state.models_dir.models_dir(), models());
  // A package folder that is a link to the models folder: the link goes, nothing else.
  fs::create_directory_symlink(models(), models() / "loop");
  r = call("model_remove", R"({"packageId":"loop"})");
  EXPECT_EQ(r.body, R"({"success":true})");
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(ModelsCommandsTest, ModelsFolderHoldingANulDeletesNothing) {
  const fs::path data = dir.path() / "data";
  write(data / "unrelated.txt", "u");
  write(data / "pkg" / "model.gguf", "m");
  // The patch is refused with EINVAL, the models folder stays as it was, and the config file never
  // records the data folder.
  CommandReply r =
      call("config_set", R"({"patch":{"modelsDir":")" + data.string() + R"(\u0000x"}})");
  EXPECT_EQ(r.body, AppError::io(EINVAL).to_json());
  EXPECT_EQ(state.models_dir.models_dir(), models());
  EXPECT_EQ(read(root() / "config" / "config.json").find(data.string()), std::string::npos);
  // Cut at the NUL, every path below this folder would reach `data` itself.
  state.models_dir.set_models_dir(data.string() + std::string("\0x", 2));
  r = call("model_remove", R"({"packageId":"pkg"})");
  EXPECT_FALSE(r.ok) << r.body;
  // The catalogue still answers, while the removal failed and left the data tree whole.
  EXPECT_TRUE(call("models_catalog", "{}").ok);
  EXPECT_EQ(tree(data), (std::vector<std::string>{"pkg", "pkg/model.gguf", "unrelated.txt"}));
}

// Trailing "/", "//" and "/." leave the last path component unchanged. So onnx/ still matches the
// package's target folder, and mine// imports under the name mine.
TEST_F(ModelsCommandsTest, PathsAreComparedByTheirComponents) {
  write(dir.path() / "src" / "onnx" / "a.gguf", "a");
  write(dir.path() / "src" / "mine" / "m.gguf", "m");
  write(dir.path() / "src" / "more" / "n.gguf", "n");
  const struct {
    std::string path;
    std::string reply;
  } cases[] = {
      {"onnx/", R"({"matched":true,"packageId":"pkg","targetDir":")" +
                    (models() / "fam" / "pkg").string() + R"("})"},
      {"mine//", R"({"matched":false,"packageId":"mine","targetDir":")" +
                     (models() / "imported" / "mine").string() + R"("})"},
      {"more/.", R"({"matched":false,"packageId":"more","targetDir":")" +
                     (models() / "imported" / "more").string() + R"("})"},
  };
  for (const auto& c : cases) {
    CommandReply r = call("model_import",
                          R"({"path":")" + (dir.path() / "src").string() + "/" + c.path + R"("})");
    EXPECT_EQ(r.body, c.reply) << c.path;
  }
  EXPECT_EQ(read(models() / "imported" / "mine" / "m.gguf"), "m");
  // Each of these spellings names the default folder, so the reply still marks it as the default.
  for (std::string_view written : {"/", "//", "/."}) {
    CommandReply r =
        call("models_set_dir", R"({"path":")" + models().string() + std::string(written) + R"("})");
    EXPECT_TRUE(r.body.ends_with(R"("isDefault":true})")) << written << r.body;
  }
}

TEST_F(ModelsCommandsTest, ImportCopiesOnlyFoldersAndRegularFiles) {
  const fs::path src = dir.path() / "src" / "pkg";
  write(src / "a.gguf", "a");
  write(src / "sub" / "b.gguf", "b");
  // A file link, a directory link and the pipe below are all skipped, and only real folders and
  // regular files reach the package.
  fs::create_symlink(root() / "outside" / "pkgx" / "keep.txt", src / "secret.gguf");
  fs::create_directory_symlink(root() / "outside", src / "sub" / "outside");
  CommandReply r = with_fifo(src / "sub" / "pipe.gguf", [&] {
    return call("model_import", R"({"path":")" + src.string() + R"("})");
  });
  EXPECT_TRUE(r.body.starts_with(R"({"matched":true,"packageId":"pkg",)")) << r.body;
  EXPECT_EQ(tree(models() / "fam" / "pkg"),
            (std::vector<std::string>{"a.gguf", "sub", "sub/b.gguf"}));
}

// Sources inside or above the models folder, or whose destination holds a link, must be refused or
// handled without writing anything.
TEST_F(ModelsCommandsTest, ImportNeverCopiesIntoItself) {
  write(models() / "imported" / "x" / "x.gguf", "x");
  write(models() / "fam" / "pkg" / "b.json", "b");
  // A link in place of a destination folder is never written through.
  fs::create_directory_symlink(root() / "outside", models() / "fam" / "pkg" / "onnx");
  write(dir.path() / "src" / "pkg" / "onnx" / "a.gguf", "a");
  const std::vector<std::string> before = tree(dir.path());
  struct Case {
    fs::path path;
    std::string package_id;  // JSON
    std::string reply;       // its start
  };
  // An existing package or imported folder given as the source gives a matched reply, yet the tree
  // below stays unchanged. The models folder, imported, the root and a source whose target holds
  // the onnx link all give io_error.
  const Case cases[] = {
      {models(), "null", R"({"code":"io_error",)"},
      {models() / "imported", "null", R"({"code":"io_error",)"},
      // The imported folder is a catalogue entry of its own.
      {models() / "imported" / "x", "null", R"({"matched":true,"packageId":"x",)"},
      {models() / "fam" / "pkg", "null", R"({"matched":true,"packageId":"pkg",)"},
      {models() / "fam" / "pkg" / "b.json", R"("pkg")", R"({"matched":true,"packageId":"pkg",)"},
      {models() / "imported" / "x" / "x.gguf", "null", R"({"matched":false,"packageId":"x",)"},
      {root(), "null", R"({"code":"io_error",)"},
      {dir.path() / "src" / "pkg", "null", R"({"code":"io_error",)"},
  };
  for (const Case& c : cases) {
    CommandReply r = call("model_import", R"({"path":")" + c.path.string() + R"(","packageId":)" +
                                              c.package_id + "}");
    EXPECT_TRUE(r.body.starts_with(c.reply)) << c.path << " " << r.body;
  }
  EXPECT_EQ(tree(dir.path()), before);
  EXPECT_EQ(read(models() / "fam" / "pkg" / "b.json"), "b");
  EXPECT_EQ(read(models() / "imported" / "x" / "x.gguf"), "x");
}

// Links in place of family folders are followed, so files land on the linked disk and verify then
// finds them.
TEST_F(ModelsCommandsTest, ImportFollowsAFamilyLinkButNeverAPackageFolderLink) {
  // Family folders kept on another disk behind links; a package folder that is a link.
  const fs::path disk = dir.path() / "disk";
  fs::create_directories(disk / "fam");
  fs::create_directories(disk / "imported");
  fs::create_directory_symlink(disk / "fam", models() / "fam");
  fs::create_directory_symlink(disk / "imported", models() / "imported");
  write(dir.path() / "src" / "onnx" / "a.gguf", "a");
  write(dir.path() / "src" / "b.json", "b");
  write(dir.path() / "src" / "x.gguf", "x");
  const struct {
    fs::path source;
    std::string reply;
  } imports[] = {
      {dir.path() / "src" / "onnx", R"({"matched":true,"packageId":"pkg","targetDir":")" +
                                        (models() / "fam" / "pkg").string() + R"("})"},
      {dir.path() / "src" / "b.json", R"({"matched":true,"packageId":"pkg","targetDir":")" +
                                          (models() / "fam" / "pkg").string() + R"("})"},
      {dir.path() / "src" / "x.gguf", R"({"matched":false,"packageId":"x","targetDir":")" +
                                          (models() / "imported" / "x").string() + R"("})"},
  };
  for (const auto& c : imports)
    EXPECT_EQ(call("model_import", R"({"path":")" + c.source.string() + R"("})").body, c.reply);
  EXPECT_EQ(tree(disk),
            (std::vector<std::string>{"fam", "fam/pkg", "fam/pkg/a.gguf", "fam/pkg/b.json",
                                      "imported", "imported/x", "imported/x/x.gguf"}));
  EXPECT_EQ(call("model_verify", R"({"packageId":"pkg"})").body,
            R"({"missingFiles":[],"ok":true})");

  // A link in place of the package folder is not written through.
  fs::remove(models() / "fam");
  fs::create_directories(models() / "fam");
  fs::create_directory_symlink(disk / "fam" / "pkg", models() / "fam" / "pkg");
  const std::vector<std::string> before = tree(dir.path());
  // The package folder is now itself a link, and import refuses with ELOOP instead of writing into
  // it.
  EXPECT_EQ(
      call("model_import", R"({"path":")" + (dir.path() / "src" / "onnx").string() + R"("})").body,
      AppError::io(ELOOP).to_json());
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(ModelsCommandsTest, RemovalThroughAFamilyLinkSaysSoAndRemovesNothing) {
  const fs::path disk = dir.path() / "disk";
  write(disk / "fam" / "pkg" / "a.gguf", "a");
  fs::create_directory_symlink(disk / "fam", models() / "fam");
  const std::vector<std::string> before = tree(dir.path());
  // A package reached through a family link is refused with a message naming the package path, and
  // nothing is removed.
  EXPECT_EQ(call("model_remove", R"({"packageId":"pkg"})").body,
            AppError(ErrorKind::Io, "模型包目录经由链接到达，未删除任何内容：" +
                                        (models() / "fam" / "pkg").string())
                .to_json());
  EXPECT_EQ(tree(dir.path()), before);
  // A link that is the package folder itself goes by itself.
  fs::remove(models() / "fam");
  fs::create_directories(models() / "fam");
  fs::create_directory_symlink(disk / "fam" / "pkg", models() / "fam" / "pkg");
  // When the package folder is itself the link, only the link is removed and the linked files
  // stay.
  EXPECT_EQ(call("model_remove", R"({"packageId":"pkg"})").body, R"({"success":true})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(models() / "fam" / "pkg")));
  EXPECT_EQ(read(disk / "fam" / "pkg" / "a.gguf"), "a");
}

TEST_F(ModelsCommandsTest, VerifyRemoveAndImport) {
  CommandReply r = call("model_verify", R"({"packageId":"pkg"})");
  // Before any import the package is missing, which gives the error reply with ok false.
  EXPECT_EQ(r, (CommandReply{false, AppError(ErrorKind::PackageMissing, "pkg").to_json()}));
  // A matched folder import; the folder's name is the target directory.
  write(dir.path() / "src" / "onnx" / "a.gguf", "a");
  // The source folder's name onnx equals the package's target folder, so it matches pkg. Verify
  // then lists b.json as still missing.
  r = call("model_import", R"({"path":")" + (dir.path() / "src" / "onnx").string() + R"("})");
  EXPECT_EQ(r.body, R"({"matched":true,"packageId":"pkg","targetDir":")" +
                        (models() / "fam" / "pkg").string() + R"("})");
  r = call("model_verify", R"({"packageId":"pkg"})");
  EXPECT_EQ(r.body, R"({"missingFiles":["b.json"],"ok":false})");
  // A matched single file lands directly in the package folder.
  write(dir.path() / "src" / "sub" / "b.json", "b");
  r = call("model_import",
           R"({"path":")" + (dir.path() / "src" / "sub" / "b.json").string() + R"("})");
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(read(models() / "fam" / "pkg" / "b.json"), "b");
  r = call("model_verify", R"({"packageId":"pkg"})");
  EXPECT_EQ(r.body, R"({"missingFiles":[],"ok":true})");
  // An unmatched file; an empty folder without an entry.
  write(dir.path() / "src" / "model.q8.gguf", "m");
  r = call("model_import",
           R"({"path":")" + (dir.path() / "src" / "model.q8.gguf").string() + R"("})");
  EXPECT_EQ(r.body, R"({"matched":false,"packageId":"model.q8","targetDir":")" +
                        (models() / "imported" / "model.q8").string() + R"("})");
  EXPECT_EQ(read(models() / "imported" / "model.q8" / "model.q8.gguf"), "m");
  fs::create_directories(models() / "other" / "bare");
  r = call("model_verify", R"({"packageId":"bare"})");
  // The raw-string delimiter j is needed because the text holds ")" followed by a quote.
  EXPECT_EQ(r.body, R"j({"missingFiles":["(目录为空)"],"ok":false})j");
  // Importing a missing path gives an error naming it and creates no destination folder.
  r = call("model_import", R"({"path":")" + (dir.path() / "nope").string() + R"("})");
  EXPECT_EQ(r.body,
            AppError(ErrorKind::Io, "路径不存在：" + (dir.path() / "nope").string()).to_json());
  EXPECT_FALSE(fs::exists(models() / "imported" / "nope"));

  // Removal deletes the package folder but keeps its family folder. A second removal finds nothing
  // to remove.
  r = call("model_remove", R"({"packageId":"pkg"})");
  EXPECT_EQ(r.body, R"({"success":true})");
  EXPECT_FALSE(fs::exists(models() / "fam" / "pkg"));
  EXPECT_TRUE(fs::exists(models() / "fam"));
  r = call("model_remove", R"({"packageId":"pkg"})");
  EXPECT_EQ(r.body, AppError(ErrorKind::PackageMissing, "pkg").to_json());
  EXPECT_EQ(call("model_cancel", R"({"taskId":"t"})").body,
            AppError::not_implemented("model_cancel").to_json());
}

TEST_F(ModelsCommandsTest, RemoveAndImportNeverGoIntoAMountPoint) {
  // Bind mounts of a folder of the same file system, in a package and in a folder to import.
  write(dir.path() / "mine" / "own.txt", "o");
  write(models() / "fam" / "pkg" / "b.json", "b");
  write(dir.path() / "bundle" / "a.gguf", "a");
  const fs::path in_package = models() / "fam" / "pkg" / "mnt";
  const fs::path in_source = dir.path() / "bundle" / "mnt";
  fs::create_directories(in_package);
  fs::create_directories(in_source);
  const BindMount package_mount(dir.path() / "mine", in_package);
  const BindMount source_mount(dir.path() / "mine", in_source);
  // Bind mounts may be unavailable where the test runs, so it is skipped rather than failed.
  if (!package_mount.mounted() || !source_mount.mounted()) GTEST_SKIP() << "no bind mount here";
  const auto refusal = [](const fs::path& at) {
    return AppError(ErrorKind::Io, "此处挂载着其他目录或磁盘，未进入其中：" + at.string())
        .to_json();
  };
  fs::create_directories(models() / "imported");  // the family folder stays made
  const std::vector<std::string> before = tree(dir.path());
  // Both commands refuse at the mount point and name it, and the snapshot shows nothing was
  // removed or copied.
  EXPECT_EQ(call("model_remove", R"({"packageId":"pkg"})").body, refusal(in_package));
  EXPECT_EQ(call("model_import", R"({"path":")" + (dir.path() / "bundle").string() + R"("})").body,
            refusal(in_source));
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(ModelsCommandsTest, RemovalFindsAMountPointBelowTheWalksDepthBound) {
  // Files on the way down to a folder mounted 70 levels below the package folder.
  fs::path deep = models() / "fam" / "pkg";
  // Files sit at levels 30 and 60 on the way down, and the mounted folder is at level 70.
  for (int level = 1; level <= 70; ++level) {
    deep /= "d";
    if (level % 30 == 0) write(deep / "x.gguf", "x");
  }
  fs::create_directories(deep);
  write(dir.path() / "mine" / "own.txt", "o");
  const BindMount mount(dir.path() / "mine", deep);
  if (!mount.mounted()) GTEST_SKIP() << "no bind mount here";
  const std::vector<std::string> before = tree(dir.path());
  EXPECT_EQ(
      call("model_remove", R"({"packageId":"pkg"})").body,
      AppError(ErrorKind::Io, "此处挂载着其他目录或磁盘，未进入其中：" + deep.string()).to_json());
  EXPECT_EQ(tree(dir.path()), before);
}

TEST_F(ModelsCommandsTest, ImportOfAFileThatChangesWhileCopiedLeavesNothing) {
  // A file of the size 0 that reads as more: more bytes than planned.
  const fs::path status = "/proc/self/status";
  EXPECT_EQ(call("model_import", R"({"path":")" + status.string() + R"("})").body,
            AppError(ErrorKind::Io, "源文件在复制过程中发生了变化：" + status.string()).to_json());
  EXPECT_TRUE(fs::is_empty(models() / "imported"));
}

TEST_F(ModelsCommandsTest, ARunningImportsStagingFolderIsNoPackage) {
  // The staging folder of an import of x under way.
  fs::create_directories(models() / "imported");
  // A staging folder left mid-import, holding one copied file but not yet placed.
  auto staged = platform::StagingFolder::create(models() / "imported", "x");
  ASSERT_TRUE(staged.has_value());
  write(dir.path() / "x.gguf", "x");
  ASSERT_TRUE(staged->copy_file(dir.path() / "x.gguf", "x.gguf").has_value());
  // The folder and its mark.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(models() / "imported"))
    names.push_back(e.path().filename());
  // The staging folder and its mark make two entries. After sorting, the first name is the one
  // used for the import attempt below.
  ASSERT_EQ(names.size(), 2u);
  std::ranges::sort(names);
  const std::string& name = names.front();
  for (const std::string& staging : names) {
    // Neither entry appears in the catalogue, and remove and verify treat each one as a missing
    // package.
    EXPECT_EQ(call("models_catalog", "{}").body.find(staging), std::string::npos);
    for (std::string_view command : {"model_remove", "model_verify"})
      EXPECT_EQ(call(command, R"({"packageId":")" + staging + R"("})").body,
                AppError(ErrorKind::PackageMissing, staging).to_json());
  }
  EXPECT_TRUE(call("model_import", R"({"path":")" + (dir.path() / "x.gguf").string() +
                                       R"(","packageId":")" + name + R"("})")
                  .body.starts_with(R"({"code":"io_error","message":"IO 错误：模型包名不可用：)"));
  // Placing the staged folder afterwards still works and produces imported/x.
  ASSERT_TRUE(staged->place().has_value());
  EXPECT_EQ(read(models() / "imported" / "x" / "x.gguf"), "x");
}

TEST_F(ModelsCommandsTest, RemovalRacingALinkSwapNeverReachesOutside) {
  // A concurrent writer swaps the family folder for a link to an outside folder, again and
  // again, while the package is removed.
  const fs::path outside = dir.path() / "victim";
  write(outside / "pkg" / "keep.gguf", "k");
  fs::create_directories(models() / "fam");
  fs::create_directory_symlink(outside, models() / "swap");
  // The descriptor keeps hold of the original family folder, so mkdirat and openat create pkg
  // there whichever name the folder has at that moment.
  const int family = ::open((models() / "fam").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(family, 0);
  std::atomic<bool> done{false};
  // RENAME_EXCHANGE swaps the two names atomically, so fam is sometimes a link to the victim
  // folder.
  std::thread swapper([&] {
    while (!done)
      ::renameat2(AT_FDCWD, (models() / "fam").c_str(), AT_FDCWD, (models() / "swap").c_str(),
                  RENAME_EXCHANGE);
  });
  int lost = 0;
  // Runs up to 10000 rounds and stops at the first round in which the file outside has vanished.
  for (int round = 0; round < 10000 && lost == 0; ++round) {
    ::mkdirat(family, "pkg", 0755);
    ::close(::openat(family, "pkg/x.gguf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    (void)call("model_remove", R"({"packageId":"pkg"})");
    if (!fs::exists(outside / "pkg" / "keep.gguf")) ++lost;
  }
  done = true;
  swapper.join();
  ::close(family);
  EXPECT_EQ(lost, 0);
}

TEST_F(ModelsCommandsTest, CatalogAndModelsFolder) {
  CommandReply r = call("models_catalog", "{}");
  EXPECT_TRUE(r.ok && r.body.starts_with(R"([{"category":"tts",)")) << r.body;
  const std::string default_dir = models().string();
  r = call("models_dir_info", "{}");
  EXPECT_EQ(r.body, R"({"dir":")" + default_dir + R"(","defaultDir":")" + default_dir +
                        R"(","isDefault":true})");
  const fs::path other = dir.path() / "other models";
  // The surrounding spaces are trimmed. The folder is created and saved to the config file.
  r = call("models_set_dir", R"({"path":"  )" + other.string() + R"( "})");
  EXPECT_EQ(r.body, R"({"dir":")" + other.string() + R"(","defaultDir":")" + default_dir +
                        R"(","isDefault":false})");
  EXPECT_TRUE(fs::is_directory(other));
  EXPECT_NE(read(root() / "config" / "config.json").find(other.string()), std::string::npos);
  // A null, missing or blank path resets the setting to the default folder. Each round first moves
  // the setting away so that the reset is actually tested.
  for (std::string_view args : {R"({"path":null})", R"({})", R"({"path":" \t"})"}) {
    call("models_set_dir", R"({"path":")" + other.string() + R"("})");
    r = call("models_set_dir", args);
    EXPECT_TRUE(r.body.ends_with(R"("isDefault":true})")) << args << r.body;
    EXPECT_EQ(state.models_dir.models_dir(), models());
  }
}

}  // namespace
}  // namespace vantrel
