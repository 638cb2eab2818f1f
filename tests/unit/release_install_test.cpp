// Release listings, archive choice, byte sizes, the tree copy, the download events of an install
// and the kernel catalogue.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "engine/kernels.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"
#include "engine/release_install.hpp"
#include "platform/fs.hpp"
#include "platform/sha256.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Each asset gets a download URL built from its name, a size of 1 and no digest; only the name
// matters to the choice tests.
std::vector<ReleaseAsset> assets_named(std::vector<std::string> names) {
  std::vector<ReleaseAsset> out;
  for (auto& n : names) out.push_back({n, "http://127.0.0.1:9/" + n, 1, std::nullopt});
  return out;
}

// Directory errors are ignored here because write_file reports the failure anyway.
bool put(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return platform::write_file(path, bytes).has_value();
}

// Reduces an optional asset to its name so expected choices can be written as plain strings.
std::optional<std::string> chosen_name(const std::optional<ReleaseAsset>& asset) {
  if (!asset) return std::nullopt;
  return asset->name;
}

TEST(ReleaseAssets, ArchiveChoiceFollowsSuffixOrderAndTakesPlainNamesOnly) {
  const auto cuda = kernel_asset_suffixes(KernelKind::Cuda, ReleasePlatform::Windows);
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{"a-bin-windows-x64-cuda12.4.zip", "a-bin-windows-x64-cuda13.3.zip"},
       "a-bin-windows-x64-cuda13.3.zip"},
      {{"a-bin-windows-x64-cuda12.4.zip"}, "a-bin-windows-x64-cuda12.4.zip"},
      {{"a-bin-windows-x64-cuda-13.3.zip", "a-bin-windows-x64-CUDA13.3.zip"}, std::nullopt},
      {{"../up-bin-windows-x64-cuda13.3.zip", "b-bin-windows-x64-cuda12.4.zip"},
       "b-bin-windows-x64-cuda12.4.zip"},
      {{"dir\\x-bin-windows-x64-cuda13.3.zip"}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chosen_name(find_release_asset(assets_named(c.names), cuda)), c.chosen)
        << c.names.front();

  // No archive suffixes exist for Hip or Metal on Windows, while CPU on macOS has two.
  EXPECT_TRUE(kernel_asset_suffixes(KernelKind::Hip, ReleasePlatform::Windows).empty());
  EXPECT_TRUE(kernel_asset_suffixes(KernelKind::Metal, ReleasePlatform::Windows).empty());
  EXPECT_EQ(kernel_asset_suffixes(KernelKind::Cpu, ReleasePlatform::Macos).size(), 2u);
}

TEST(ReleaseAssets, CompanionRuntimeMatchesTheMainArchiveTail) {
  const auto assets = assets_named({"cudart-cuda-12.4-x64.zip", "cudart-win-cuda13.3.zip"});
  // For a cuda13.3 main archive the runtime whose tail matches that version is chosen.
  EXPECT_EQ(chosen_name(find_companion_runtime_asset(assets, "a-bin-windows-x64-cuda13.3.zip")),
            "cudart-win-cuda13.3.zip");
  // A main archive without a CUDA tail still gets a runtime, here the 12.4 one.
  EXPECT_EQ(chosen_name(find_companion_runtime_asset(assets, "a-bin-windows-x64-vulkan.zip")),
            "cudart-cuda-12.4-x64.zip");
  // With no runtime-named asset among the assets, none is returned.
  EXPECT_EQ(chosen_name(find_companion_runtime_asset(assets_named({"other.zip"}), "x")),
            std::nullopt);
}

TEST(ReleaseAssets, ListingDocumentRules) {
  auto release = json::from_text<Release>(
      R"({"assets":[{"name":"a","browser_download_url":"u","digest":"sha256:ab"},)"
      R"({"name":"b","browser_download_url":"v","size":5,"digest":null}],"tag_name":"t"})");
  ASSERT_TRUE(release) << release.error().message;
  // A missing size reads as 0, and a null digest becomes nullopt instead of failing.
  EXPECT_EQ(release->assets[0].size, 0u);
  EXPECT_EQ(release->assets[0].digest, "sha256:ab");
  EXPECT_EQ(release->assets[1].digest, std::nullopt);
  // browser_download_url is required, and a negative size is rejected because size is unsigned.
  EXPECT_FALSE(json::from_text<Release>(R"({"assets":[{"name":"a"}]})"));
  EXPECT_FALSE(json::from_text<Release>(
      R"({"assets":[{"name":"a","browser_download_url":"u","size":-1}]})"));
  // An empty object parses, so missing assets and tag are allowed.
  EXPECT_TRUE(json::from_text<Release>("{}"));
}

TEST(ReleaseAssets, ListingStatusLineCarriesTheRegisteredReasonPhrase) {
  // Registered statuses carry their reason phrase; 306 and 599 have none, so the line ends after
  // the space.
  const std::pair<int, std::string> cases[] = {
      {103, "103 Early Hints"},
      {305, "305 Use Proxy"},
      {306, "306 "},
      {407, "407 Proxy Authentication Required"},
      {413, "413 Content Too Large"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {431, "431 Request Header Fields Too Large"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
      {599, "599 "},
  };
  for (const auto& [status, line] : cases) {
    fakes::FakeHttpClient http;
    http.on_request([status](const HttpRequest&) {
      // Every request gets the given status with an empty body, so the fetch must fail on the
      // status alone.
      return Result<fakes::FakeHttpClient::Answer>({HttpResponse{status, {}}, {}});
    });
    auto release = fetch_release_by_tag(http, "http://127.0.0.1:9", "o/r", "v1", std::nullopt);
    ASSERT_FALSE(release);
    // The error names the full URL built from the base, repository and tag, and repeats the tag at
    // the end.
    EXPECT_NE(release.error().payload().find("http://127.0.0.1:9/repos/o/r/releases/tags/v1 返回 " +
                                             line + "（版本 v1）"),
              std::string::npos)
        << release.error().payload();
  }
}

TEST(ReleaseArchive, ByteSizeTexts) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 KB"},           {1, "1 KB"},           {1'048'575, "1024 KB"},
      {1'048'576, "1.0 MB"}, {5'400'000, "5.1 MB"}, {1'073'741'824, "1.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
  // 1 of 3 is 33.3%, cut down to 33; a zero total gives no percent.
  EXPECT_EQ(whole_percent(1, 3), 33u);
  EXPECT_EQ(whole_percent(5, 0), std::nullopt);
  // An overflowing product does not wrap; it stays at UINT64_MAX.
  EXPECT_EQ(whole_percent(UINT64_MAX, 1), UINT64_MAX);
}

TEST(ReleaseArchive, Sha256OfKnownText) {
  platform::Sha256 hash;
  // Feeding "abc" in two updates must give the same digest as hashing it in one piece.
  hash.update("ab");
  hash.update("c");
  EXPECT_EQ(hash.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReleaseArchive, CopyReplacesFilesKeepsNestingAndNeverFollowsLinks) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst";
  const fs::path outside = tmp.path() / "outside";
  ASSERT_TRUE(put(src / "nested" / "deep.dll", "deep"));
  ASSERT_TRUE(put(src / "top.dll", "new"));
  ASSERT_TRUE(put(dst / "top.dll", "old"));
  ASSERT_TRUE(put(outside / "secret.txt", "secret"));
  // One link to a file and one to a folder, both pointing outside the source tree; neither may be
  // copied.
  fs::create_symlink(outside / "secret.txt", src / "link.dll");
  fs::create_directory_symlink(outside, src / "linked-dir");

  ASSERT_TRUE(copy_dir_recursive(src, dst));
  // The existing top.dll is overwritten with the source's contents.
  EXPECT_EQ(platform::read_file(dst / "top.dll").value_or(""), "new");
  EXPECT_EQ(platform::read_file(dst / "nested" / "deep.dll").value_or(""), "deep");
  // symlink_status looks at the link itself, so these checks show that no link was created, not
  // only that no target exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "link.dll")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "linked-dir")));

  // A link where the copy needs a folder is refused, not written through.
  fs::remove_all(dst / "nested");
  // The folder the copy must enter is now a link leading outside the destination.
  fs::create_directory_symlink(outside, dst / "nested");
  EXPECT_FALSE(copy_dir_recursive(src, dst));
  // The failed copy must leave the link's target untouched.
  EXPECT_FALSE(fs::exists(outside / "deep.dll"));
}

std::vector<std::string> payloads(fakes::RecordingEvents& recorded) {
  std::vector<std::string> out;
  // Joins the event name and its JSON payload so a whole event can be compared as one string.
  for (const auto& e : recorded.events()) out.push_back(e.name + " " + e.payload_json);
  return out;
}

TEST(InstallEvents, PhaseEventsCarryNoCounters) {
  fakes::RecordingEvents recorded;
  const InstallEvents events(recorded, "engine://kernel", "cpu");
  events.phase("resolving", "查询");
  // A phase event still writes received and total as 0 but has no percent key.
  EXPECT_EQ(payloads(recorded),
            std::vector<std::string>{
                R"(engine://kernel {"kind":"cpu","phase":"resolving","received":0,"total":0,)"
                R"("message":"查询"})"});
}

TEST(InstallEvents, WithoutAClockOnlyANewWholePercentIsSent) {
  fakes::RecordingEvents recorded;
  const InstallEvents events(recorded, "engine://kernel", "cpu");
  DownloadEvents progress(events, "a.zip");
  // Without a total no percent exists, so with no clock nothing is sent.
  progress(10, 0);  // no total: no percent
  // 1 of 200 is 0.5%, the first whole percent (0), so it is sent; 200 bytes shows as 1 KB in both
  // places of the message.
  progress(1, 200);
  progress(2, 200);
  // 3 of 200 is 1.5%, still whole percent 1 as after the previous call, so nothing is sent.
  progress(3, 200);
  EXPECT_EQ(payloads(recorded),
            (std::vector<std::string>{
                R"(engine://kernel {"kind":"cpu","phase":"downloading","received":1,"total":200,)"
                R"("percent":0.0,"message":"正在下载 a.zip：1 KB / 1 KB"})",
                R"(engine://kernel {"kind":"cpu","phase":"downloading","received":2,"total":200,)"
                R"("percent":1.0,"message":"正在下载 a.zip：1 KB / 1 KB"})"}));
}

TEST(InstallEvents, WithAClockTheSamePercentRepeatsAfterTheIntervalWithASpeed) {
  fakes::FakeClock clock;
  fakes::RecordingEvents recorded;
  const InstallEvents events(recorded, "engine://bootstrap", "engine");
  DownloadEvents progress(events, "e.zip", &clock);
  // No total and no time elapsed, so nothing is sent.
  progress(0, 0);  // no percent, no time passed: nothing
  clock.advance(std::chrono::milliseconds(500));
  // After 500 ms, 2048 bytes give a speed of 2048 / 0.5 = 4096 bytes a second, shown as 4 KB/s;
  // the event is sent for the interval even though no percent exists.
  progress(2048, 0);
  const auto seen = payloads(recorded);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            R"(engine://bootstrap {"kind":"engine","phase":"downloading","received":2048,)"
            R"("total":0,"speed":4096,"message":"正在下载 e.zip：2 KB / 0 KB（4 KB/s）"})");
}

TEST(KernelCatalogue, MatchesPatternsExactly) {
  TempDir tmp;
  // GGML-CUDA.DLL has the wrong case, so the entry it was meant for does not count as installed.
  for (const char* name : {"ggml.dll", "ggml-base.dll", "GGML-CUDA.DLL", "ggml-vulkan.dll"})
    ASSERT_TRUE(put(tmp.path() / name, "x"));
  // A folder with a matching-looking name must not count as an installed file.
  fs::create_directory(tmp.path() / "ggml-cpu-folder.dll");

  auto catalogue = kernel_catalogue(tmp.path(), ReleasePlatform::Windows);
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_FALSE(catalogue[0].installed);
  // The folder named ggml-cpu-folder.dll does not satisfy the CPU entry, which reports its
  // micro-architecture kernel as missing.
  EXPECT_EQ(kernel_missing_items(catalogue[0]), std::vector<std::string>{"CPU 微架构内核"});
  EXPECT_FALSE(catalogue[1].installed) << "the catalogue compares case-sensitively";
  EXPECT_TRUE(catalogue[2].installed);
  // Entry 3 is neither applicable nor installable on Windows; entry 1 stays installable though its
  // file is missing.
  EXPECT_FALSE(catalogue[3].applicable);
  EXPECT_FALSE(catalogue[3].installable);
  EXPECT_FALSE(catalogue[4].installable);
  EXPECT_TRUE(catalogue[1].installable);

  // Adding one micro-architecture file completes entry 0, and the matching file's name is recorded
  // in files[2].
  ASSERT_TRUE(put(tmp.path() / "ggml-cpu-haswell.dll", "x"));
  catalogue = kernel_catalogue(tmp.path(), ReleasePlatform::Windows);
  EXPECT_TRUE(catalogue[0].installed);
  EXPECT_EQ(catalogue[0].files[2].matched, "ggml-cpu-haswell.dll");

  const auto listed = json::parse_value(kernel_list_json(catalogue));
  ASSERT_TRUE(listed);
  // reason and availableOnDevice are left out of the JSON when not set, as is matched for a file
  // with no match.
  EXPECT_FALSE((*listed)[0].contains("reason"));
  EXPECT_FALSE((*listed)[0].contains("availableOnDevice"));
  EXPECT_EQ((*listed)[3]["reason"], "Metal 为 macOS 专属内核，当前平台无需安装");
  EXPECT_FALSE((*listed)[1]["files"][0].contains("matched"));
}

}  // namespace
}  // namespace vantrel
