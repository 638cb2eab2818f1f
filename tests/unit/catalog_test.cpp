/*
 * Tests the model catalog builder against temporary folders holding spec JSON under
 * engine/model_specs, an optional registry.json in the models folder, and installed or imported
 * package folders. The helpers write files and build the catalog, and a build error becomes a test
 * failure. Table tests cover the missing-file check and the precision-to-quant mapping. Fixture
 * tests cover entry fields, ordering, the not-installed, ready and corrupted statuses, and the
 * size walk, which must skip directory links and folders it is already inside. Each test owns a
 * fresh TempDir, so no case sees another's files.
 */
#include "models/catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "platform/fs.hpp"
#include "support/bind_mount.hpp"
#include "support/engine_folder.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first because test paths are often several levels deep. An ASSERT
// inside a void helper only returns from the helper, so the calling test keeps running after a
// failed write.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::write_file(p, bytes).has_value()) << p;
}

// On error this records a failure with the error's debug text and then returns an empty list. A
// broken build therefore shows up as later mismatches rather than as an unchecked access to the
// expected value.
std::vector<ModelCatalogEntry> catalog_of(const fs::path& root, const fs::path& models) {
  auto c = build_model_catalog(root, models);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().debug());
  return c ? *c : std::vector<ModelCatalogEntry>{};
}

// Matches on packageId through a ranges projection and returns nullptr when the id is absent. The
// pointer refers into c, so it is stale once the vector it came from is reassigned.
const ModelCatalogEntry* find(const std::vector<ModelCatalogEntry>& c, std::string_view id) {
  auto it = std::ranges::find(c, id, &ModelCatalogEntry::packageId);
  return it == c.end() ? nullptr : &*it;
}

// Each case gives the files a spec lists, its target directory, the files and folders to put on
// disk, and the list expected back.
TEST(CatalogTest, MissingFilesTable) {
  struct Case {
    std::vector<std::string> files;
    std::string target;
    std::vector<std::string> disk_files;
    std::vector<std::string> disk_dirs;
    std::vector<std::string> missing;
  };
  // The second case shows that with target "onnx", the bare "m.gguf" satisfies "onnx/m.gguf". With
  // an empty target, or with "onn", which is not a whole leading component, the stripped name does
  // not count. A folder where a file is expected counts as missing. The last case shows the result
  // keeps spec order ("b" before "a") rather than sorting.
  const Case cases[] = {
      {{"onnx/m.gguf"}, "onnx", {"onnx/m.gguf"}, {}, {}},
      {{"onnx/m.gguf"}, "onnx", {"m.gguf"}, {}, {}},
      {{"onnx/m.gguf"}, "onnx", {}, {}, {"onnx/m.gguf"}},
      {{"onnx/m.gguf"}, "", {"m.gguf"}, {}, {"onnx/m.gguf"}},
      {{"onnx/m.gguf"}, "onn", {"x/m.gguf", "m.gguf"}, {}, {"onnx/m.gguf"}},
      {{"a.gguf", "b.json"}, "", {"b.json"}, {"a.gguf"}, {"a.gguf"}},
      {{"onnx/m.gguf"}, "onnx", {}, {"onnx/m.gguf", "m.gguf"}, {"onnx/m.gguf"}},
      {{"b", "a"}, "", {}, {}, {"b", "a"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TempDir dir;
    for (const auto& f : cases[i].disk_files) write(dir.path() / f, "x");
    for (const auto& d : cases[i].disk_dirs) fs::create_directories(dir.path() / d);
    EXPECT_EQ(collect_missing_files(cases[i].files, dir.path(), cases[i].target), cases[i].missing)
        << "case " << i;
  }
}

// q8_0 and q8 give q8; fp16, bf16, f16 and 16 give 16; fp32 and f32 give f32. Anything else passes
// through unchanged, so upper-case "Q8_0", "q4_k" and the empty string come back as given.
TEST(CatalogTest, QuantFromPrecision) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"q8_0", "q8"},   {"q8", "q8"}, {"fp16", "16"},  {"bf16", "16"},
      {"f16", "16"},    {"16", "16"}, {"fp32", "f32"}, {"f32", "f32"},
      {"Q8_0", "Q8_0"}, {"", ""},     {"q4_k", "q4_k"}};
  for (const auto& [precision, quant] : cases)
    EXPECT_EQ(quant_from_precision(precision), quant) << precision;
}

// With no engine/model_specs under the root, the build fails with a config error naming that path.
// It fails even though the models folder does not exist either.
TEST(CatalogTest, NoSpecFolderIsAConfigError) {
  TempDir dir;
  auto c = build_model_catalog(dir.path(), dir.path() / "models");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), AppError::config("未找到 model_specs 目录：" +
                                        (dir.path() / "engine" / "model_specs").string() +
                                        "（请先执行 node scripts/fetch-engine 归位引擎资源）"));
}

// With the shipped manifests and no models folder, every spec package is listed not-installed,
// with no local path or size and the fake HF repository as its source.
TEST(CatalogTest, ShippedSpecsAndPlaceholderPackages) {
  TempDir dir;
  auto manifests = fakes::shipped_manifests();
  ASSERT_TRUE(manifests.has_value());
  fakes::EngineFolderOptions options;
  options.out = dir.path() / "engine";
  ASSERT_TRUE(fakes::build_engine_folder(options, *manifests));
  const fs::path models = dir.path() / "models";
  const auto packages = fakes::spec_packages(*manifests);

  auto before = catalog_of(dir.path(), models);
  ASSERT_EQ(before.size(), packages.size());
  for (const auto& e : before) {
    EXPECT_EQ(e.status, "not-installed") << e.packageId;
    EXPECT_FALSE(e.localPath || e.sizeGb);
    EXPECT_EQ(e.missingFiles, std::vector<std::string>{});
    EXPECT_EQ(e.sources.hf, fakes::kHfRepository);
  }
  // Placeholder files lie without their target-directory prefix.
  auto installed = fakes::install_placeholder_packages(models, {packages[0].id}, *manifests);
  ASSERT_TRUE(installed.has_value());
  const fs::path folder = models / packages[0].family / packages[0].id;
  auto after = catalog_of(dir.path(), models);
  const ModelCatalogEntry* e = find(after, packages[0].id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, "ready");
  EXPECT_EQ(e->localPath, folder.string());
  // Removing one placeholder (stored under its bare file name) makes the package corrupted. The
  // spec path appears in missingFiles and localPath is cleared.
  fs::remove(folder / fs::path(packages[0].files[0]).filename());
  // The catalog is rebuilt into `after` and searched again, because the earlier pointer referred
  // into the vector being replaced.
  e = find(after = catalog_of(dir.path(), models), packages[0].id);
  EXPECT_EQ(e->status, "corrupted");
  EXPECT_EQ(e->missingFiles, std::vector<std::string>{packages[0].files[0]});
  EXPECT_FALSE(e->localPath);
}

// Each test gets a fresh root: specs() is where the builder reads spec JSON, and models() is the
// models folder it scans.
class CatalogSpecsTest : public ::testing::Test {
 protected:
  fs::path specs() const { return dir.path() / "engine" / "model_specs"; }
  fs::path models() const { return dir.path() / "models"; }
  TempDir dir;
};

TEST_F(CatalogSpecsTest, EntriesFromSpecsRegistryAndImportedFolders) {
  // Here a non-string display_name and the non-string task entry are dropped. package_defaults
  // supplies p1's download. The packages with an empty id, a non-object entry and one without an
  // id yield no entries, since only six entries appear in total.
  write(specs() / "b.json", R"({
    "family": "fam_b", "category": "vc", "display_name": 7, "tasks": ["t", 1, "u"],
    "ui": {"tags": ["x"], "recommended_package": "p2"},
    "package_defaults": {"download": {"repo": "x/y"}},
    "packages": [
      {"id": "p1", "precision": "bf16", "default": true, "target_directory": "onnx",
       "files": ["onnx/m.gguf", "c.json"]},
      {"id": "p2", "precision": "Q8_0", "display_name": "P two", "download": null},
      {"id": ""}, 5, {"precision": "q8"}
    ]})");
  // An empty repo gives an empty hf source instead of the default repository (see a1 below).
  write(specs() / "a.json", R"({"family": "fam_a", "category": "tts", "display_name": "A",
    "packages": [{"id": "a1", "files": ["m.gguf"], "download": {"repo": ""}}]})");
  write(specs() / "c.json",
        R"({"family": "fam_c", "category": "asr", "packages": [{"id": "c1"}]})");
  // None of the next three files add an entry, and the build still succeeds: the name ending in
  // .txt is not read, the JSON does not parse, and the family is empty.
  write(specs() / "skip.json.txt", R"({"family": "skip", "packages": [{"id": "s"}]})");
  write(specs() / "broken.json", "{");
  write(specs() / "nofamily.json", R"({"family": "", "packages": [{"id": "n"}]})");
  // p1 appears twice, and its sizeGb comes out as 2.0, so the later record wins. a1's string size
  // is ignored, and the record without packageId adds nothing.
  write(models() / "registry.json",
        R"({"packages": [{"packageId": "p1", "sizeGb": 1.5}, {"packageId": "p1", "sizeGb": 2},
            {"packageId": "a1", "sizeGb": "3"}, {"sizeGb": 4}]})");
  // p1: corrupted (c.json missing); p2 and a1: ready with an empty list / all files; c1 absent.
  write(models() / "fam_b" / "p1" / "m.gguf", "x");
  // p2 lists no files, so the bare existing folder is enough for it to be ready.
  fs::create_directories(models() / "fam_b" / "p2");
  write(models() / "fam_a" / "a1" / "m.gguf", "x");
  // Imported: a sparse 1 GiB folder, an empty folder, a plain file.
  write(models() / "imported" / "big" / "sub" / "w.bin", "");
  // Sets a 1 GiB length without writing data, so big's size is 1073741824 / 1073741824 = 1.0 GB.
  fs::resize_file(models() / "imported" / "big" / "sub" / "w.bin", 1073741824);
  fs::create_directories(models() / "imported" / "empty");
  // A plain file directly under imported/ is not turned into an entry; only folders are.
  write(models() / "imported" / "file.gguf", "x");

  const auto c = catalog_of(dir.path(), models());
  std::vector<std::string> order;
  for (const auto& e : c) order.push_back(e.packageId);
  // tts first, then categories by bytes; p1 before p2 within one file.
  EXPECT_EQ(order[0], "a1");
  EXPECT_EQ(order[1], "c1");
  ASSERT_EQ(order.size(), 6u);
  std::vector<std::string> imported(order.begin() + 2, order.begin() + 4);
  std::ranges::sort(imported);
  EXPECT_EQ(imported, (std::vector<std::string>{"big", "empty"}));
  EXPECT_EQ(std::vector<std::string>(order.begin() + 4, order.end()),
            (std::vector<std::string>{"p1", "p2"}));

  const ModelCatalogEntry* p1 = find(c, "p1");
  // displayName falls back to the family because display_name was not a string, name is the id,
  // quant "16" comes from bf16, and tasks keep only the strings. With c.json missing the entry is
  // corrupted with no localPath, though the registry size still appears.
  EXPECT_EQ(json::to_text(*p1),
            R"({"category":"vc","deps":[],"description":"","displayName":"fam_b",)"
            R"("download":{"repo":"x/y"},"family":"fam_b","files":["onnx/m.gguf","c.json"],)"
            R"("installedSizeGb":null,"isDefault":true,"languages":[],"localPath":null,)"
            R"("missingFiles":["c.json"],"name":"p1","packageId":"p1","precision":"bf16",)"
            R"("quant":"16","recommended":false,"sizeGb":2.0,)"
            R"("sources":{"hf":"x/y","modelscope":"Quillbeck/audio.cpp-gguf"},)"
            R"("specStatus":"","status":"corrupted","tags":["x"],"targetDirectory":"onnx",)"
            R"("tasks":["t","u"],"variant":"fam_b"})");
  const ModelCatalogEntry* p2 = find(c, "p2");
  EXPECT_EQ(p2->status, "ready");
  EXPECT_EQ(p2->localPath, (models() / "fam_b" / "p2").string());
  EXPECT_EQ(p2->quant, "Q8_0");
  EXPECT_EQ(p2->name, "P two");
  EXPECT_TRUE(p2->download.is_null());
  EXPECT_EQ(p2->sources.hf, "audio-cpp/audio.cpp-gguf");
  // p2 is recommended because ui.recommended_package names it. Its explicit null download both
  // stays null and sends hf back to the default repository.
  EXPECT_TRUE(p2->recommended);
  const ModelCatalogEntry* a1 = find(c, "a1");
  EXPECT_EQ(a1->status, "ready");
  EXPECT_EQ(a1->sources.hf, "");
  EXPECT_FALSE(a1->sizeGb);
  EXPECT_EQ(find(c, "c1")->status, "not-installed");

  // An imported folder gets category and family "imported", specStatus "local", the "Local" tag,
  // quant "unknown", and both sizes taken from the bytes walked.
  const ModelCatalogEntry* big = find(c, "big");
  EXPECT_EQ(
      json::to_text(*big),
      R"({"category":"imported","deps":[],"description":"","displayName":"big",)"
      R"("download":null,"family":"imported","files":[],"installedSizeGb":1.0,)"
      R"("isDefault":false,"languages":[],"localPath":")" +
          (models() / "imported" / "big").string() +
          R"(","name":"big","packageId":"big","precision":"","quant":"unknown",)"
          R"("recommended":false,"sizeGb":1.0,)"
          R"("sources":{"hf":"audio-cpp/audio.cpp-gguf","modelscope":"Quillbeck/audio.cpp-gguf"},)"
          R"("specStatus":"local","status":"ready","tags":["Local"],"targetDirectory":"",)"
          R"("tasks":[],"variant":"big"})");
  // An empty imported folder has no size at all, not a size of zero.
  EXPECT_FALSE(find(c, "empty")->sizeGb);
  EXPECT_FALSE(find(c, "empty")->installedSizeGb);
}

TEST_F(CatalogSpecsTest, SizeWalkSkipsDirectoryLinks) {
  write(models() / "imported" / "a" / "f.bin", std::string(1000, 'x'));
  write(dir.path() / "outside" / "g.bin", std::string(500, 'x'));
  // One link leads out of the folder and one loops back into it. The walk follows neither, so only
  // f.bin's 1000 bytes count.
  fs::create_directory_symlink(dir.path() / "outside", models() / "imported" / "a" / "link");
  fs::create_directory_symlink(models() / "imported" / "a", models() / "imported" / "a" / "self");
  EXPECT_EQ(dir_size_bytes(models() / "imported" / "a"), 1000u);
  // A missing folder yields 0 rather than an error.
  EXPECT_EQ(dir_size_bytes(models() / "nothing"), 0u);
  // The specs folder must exist or build_model_catalog fails with a config error.
  fs::create_directories(specs());
  fs::create_directory_symlink(models() / "imported" / "a", models() / "imported" / "b");
  // When the root itself is a directory link, the walk does not follow it either and reports 0.
  EXPECT_EQ(dir_size_bytes(models() / "imported" / "b"), 0u);
  auto c = catalog_of(dir.path(), models());
  // The link still lists as an imported entry, but with no size. Folder a reports 1000 /
  // 1073741824 GB.
  ASSERT_NE(find(c, "b"), nullptr);
  EXPECT_FALSE(find(c, "b")->sizeGb);
  EXPECT_EQ(find(c, "a")->sizeGb, 1000 / 1073741824.0);
}

// A bind mount places the folder inside itself with no link involved, so the walk must notice that
// it is already inside this folder.
TEST_F(CatalogSpecsTest, SizeWalkNeverEntersAFolderItIsInside) {
  write(models() / "imported" / "a" / "f.bin", std::string(1000, 'x'));
  fs::create_directories(models() / "imported" / "a" / "sub" / "again");
  const BindMount again(models() / "imported" / "a", models() / "imported" / "a" / "sub" / "again");
  // Skipped when the mount could not be made, since the loop cannot be built without it.
  if (!again.mounted()) GTEST_SKIP() << "no bind mount here";
  EXPECT_EQ(dir_size_bytes(models() / "imported" / "a"), 1000u);
}

}  // namespace
}  // namespace vantrel
