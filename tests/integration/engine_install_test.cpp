// Release listing, asset download and kernel installs against the loopback fake release.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/system_environment.hpp"
#include "engine/kernels.hpp"
#include "engine/release.hpp"
#include "engine/release_archive.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"
#include "platform/path_lookup.hpp"
#include "platform/sha256.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_http.hpp"
#include "support/fake_release_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fakes::ServeKnobs;
using fakes::UrlForm;

// Returns the parsed value, or on failure a string value holding the raw text behind a marker, so
// a comparison against it fails and prints what arrived.
json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *v : json::Value("<unparsable: " + std::string(text) + ">");
}

// Hex SHA-256 of the whole byte string, used to give the served listing a digest that the real
// archive matches.
std::string sha256_hex(const std::string& bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

// The listing as the fake serves it, each asset passed through `change`.
std::string changed_listing(const fakes::FakeReleaseServer& server,
                            const std::function<void(json::Value&)>& change) {
  // Round-trips the fake's own listing, applies `change` to each element of its "assets" array,
  // and writes it back; tests hand the result to set_raw_listing so the fake serves it in place of
  // its generated listing.
  json::Value listing = parse(server.listing_body());
  for (json::Value& asset : listing["assets"]) change(asset);
  return json::write_value(listing);
}

// One fake release server is shared by every test of the suite; each test gets its own temporary
// root, environment and event recorder, and SetUp clears the shared server's state so tests do not
// depend on each other's order.
class ReleaseFixture : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; if the start fails, the error message is printed with
  // the failed assertion.
  static void SetUpTestSuite() {
    auto started = fakes::FakeReleaseServer::start();
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

  // The server outlives single tests, so knobs, content, a raw listing override and the request
  // log left by an earlier test are reset here.
  void SetUp() override {
    server_->reset_knobs();
    server_->set_content(fakes::ReleaseContent::Normal);
    server_->set_raw_listing(std::nullopt);
    server_->clear_requests();
  }

  fakes::FakeReleaseServer& server() { return *server_; }
  std::string api() { return server_->direct_origin(); }

  // Collects the "phase" field of each recorded event named `event_name`, in the order the events
  // were emitted.
  std::vector<std::string> phases(std::string_view event_name) {
    std::vector<std::string> out;
    for (const auto& e : events.events())
      if (e.name == event_name) out.push_back(parse(e.payload_json)["phase"].get<std::string>());
    return out;
  }
  // Payload of the most recent event of any name; needs at least one recorded event.
  json::Value last_payload() { return parse(events.events().back().payload_json); }

  // Installs into root/engine with root/cache as the cache, offering the fake's mirror origin
  // unless `mirror` is false. The kind text is parsed first, so an unknown kind returns its error
  // before install_kernel runs and before any event is emitted.
  Result<KernelInstallReport> install(std::string_view kind, bool mirror = true) {
    KernelInstallTarget target{root.path() / "engine", root.path() / "cache",
                               mirror ? std::optional(server_->mirror_origin()) : std::nullopt};
    auto parsed = kernel_kind_argument(kind);
    if (!parsed) return std::unexpected(parsed.error());
    return install_kernel(system.environment(), events, target, *parsed);
  }

  static inline std::unique_ptr<fakes::FakeReleaseServer> server_;
  TempDir root;
  // Every outside address points at a closed loopback port, so any request not redirected to the
  // fake fails to connect.
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  fakes::RecordingEvents events;

 public:
  // Runs after SetUpTestSuite, so server_ is set; GitHub API requests then go straight to the
  // fake's direct origin.
  ReleaseFixture() { system.environment().addresses.github_api = server_->direct_origin(); }
};

// The mirror's listing answers 404, so the fetch moves on to the direct origin and succeeds;
// exactly two requests reach the fake, mirror first.
TEST_F(ReleaseFixture, ListingFallsBackFromTheMirrorToTheDirectAddress) {
  server().set_listing_knobs(UrlForm::Mirror, ServeKnobs{.status = 404});
  auto release = fetch_release_by_tag(system.environment().http, api(), "Tormelid/audio.cpp",
                                      "v0.8.2", server().mirror_origin());
  ASSERT_TRUE(release) << release.error().message();
  EXPECT_EQ(release->assets.size(), server().assets().size());
  const auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].form, UrlForm::Mirror);
  EXPECT_EQ(seen[0].target, "/" + server().listing_url());
  EXPECT_EQ(seen[0].accept, "application/vnd.github+json");
  EXPECT_EQ(seen[1].user_agent, "vantrel-tts");
}

// Three listing failures: a release with no assets after both candidates, a closed address with no
// mirror (message starts with the failing request URL and ends with a hint to set a mirror), and a
// direct 503 whose text names the status and the tag.
TEST_F(ReleaseFixture, ListingFailuresCarryTheLastErrorAndAHint) {
  server().set_content(fakes::ReleaseContent::EmptyAssets);
  auto empty = fetch_release_by_tag(system.environment().http, api(), "Tormelid/audio.cpp",
                                    "v0.8.2", server().mirror_origin());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().payload(),
            "查询上游 release 失败：" +
                AppError::http("上游 release v0.8.2 没有任何可下载资产").message() +
                "（已依次尝试加速节点与直连；可在「设置 · 引擎」里更换或清空加速节点）");

  // Used as the API origin, this address refuses connections, so the request itself fails rather
  // than getting an HTTP status.
  const std::string closed(kClosedLoopback);
  auto unreachable = fetch_release_by_tag(system.environment().http, closed, "Tormelid/audio.cpp",
                                          "v0.8.2", std::nullopt);
  ASSERT_FALSE(unreachable);
  const std::string& text = unreachable.error().payload();
  EXPECT_TRUE(text.starts_with("查询上游 release 失败：" + AppError::http("").message() + "请求 " +
                               closed + "/repos/Tormelid/audio.cpp/releases/tags/v0.8.2 失败："))
      << text;
  EXPECT_TRUE(text.ends_with("（可在「设置 · 引擎」里填写 GitHub 加速节点后重试）")) << text;

  server().set_content(fakes::ReleaseContent::Normal);
  server().set_listing_knobs(UrlForm::Direct, ServeKnobs{.status = 503});
  auto status = fetch_release_by_tag(system.environment().http, api(), "Tormelid/audio.cpp",
                                     "v0.8.2", std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().payload().find(server().listing_url() +
                                          " 返回 503 Service Unavailable（版本 v0.8.2）"),
            std::string::npos)
      << status.error().payload();
}

// The mirror cuts its body short and the direct origin omits Content-Length; the download abandons
// the mirror, completes from the direct URL, and the progress callback still gets the listed size
// as total.
TEST_F(ReleaseFixture, DownloadTriesTheNextCandidateFromAnEmptyFile) {
  const fakes::FakeAsset& cpu = server().asset("cpu");
  // No digest is given, so the download itself checks no hash.
  const ReleaseAsset asset{cpu.name, server().asset_url(cpu.name), cpu.size, std::nullopt};
  server().set_asset_knobs(UrlForm::Mirror, ServeKnobs{.broken_body = true});
  server().set_asset_knobs(UrlForm::Direct, ServeKnobs{.no_content_length = true});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const fs::path file = root.path() / "dl" / cpu.name;
  auto got = download_release_asset(
      system.environment().http, asset,
      {server().mirrored(asset.browser_download_url), asset.browser_download_url}, file,
      [&](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, cpu.size);
  std::ifstream in(cpu.archive, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(platform::read_file(file).value_or(""), expected);
  ASSERT_FALSE(calls.empty());
  // With no length header the total reported to the callback falls back to the asset's listed
  // size; the last call reports received equal to that size.
  EXPECT_EQ(calls.back(), std::make_pair(cpu.size, cpu.size)) << "listed size without a length";

  // Now both candidates fail; the error reported is that of the last one tried, the direct URL's
  // HTTP 500.
  server().set_asset_knobs(UrlForm::Direct, ServeKnobs{.status = 500});
  auto failed = download_release_asset(
      system.environment().http, asset,
      {server().mirrored(asset.browser_download_url), asset.browser_download_url}, file, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().payload(),
      fmt::format(
          "下载 {} 失败：{}", cpu.name,
          AppError::http(fmt::format("{} 返回 HTTP 500", asset.browser_download_url)).message()));
}

// With a single candidate whose body breaks, the download fails but does not delete the file: it
// holds exactly the first half of the archive, which is what the fake sends before breaking.
TEST_F(ReleaseFixture, ABrokenBodyLeavesWhatArrivedInTheFile) {
  const fakes::FakeAsset& cpu = server().asset("cpu");
  const ReleaseAsset asset{cpu.name, server().asset_url(cpu.name), cpu.size, std::nullopt};
  server().set_asset_knobs(UrlForm::Direct, ServeKnobs{.broken_body = true});
  const fs::path file = root.path() / "dl" / cpu.name;
  auto failed =
      download_release_asset(system.environment().http, asset, {asset.browser_download_url}, file,
                             [](std::uint64_t, std::uint64_t) {});
  ASSERT_FALSE(failed);
  std::ifstream in(cpu.archive, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), {});
  const std::string kept = platform::read_file(file).value_or("");
  EXPECT_EQ(kept.size(), archive.size() / 2);
  EXPECT_TRUE(kept == archive.substr(0, archive.size() / 2));
}

// A CPU install reports its one asset and its byte count, lists installed file names in sorted
// order, each a regular file under the engine folder, removes its cache work folder, and emits
// phases that start with resolving, downloading and end with extracting, verifying, done.
TEST_F(ReleaseFixture, KernelInstallsCopyLibrariesFlatWithEventsInOrder) {
  auto cpu = install("cpu");
  ASSERT_TRUE(cpu) << cpu.error().message();
  EXPECT_EQ(cpu->assets, std::vector<std::string>{server().asset("cpu").name});
  EXPECT_EQ(cpu->bytes, server().asset("cpu").size);
  EXPECT_TRUE(std::is_sorted(cpu->installedFiles.begin(), cpu->installedFiles.end()));
  for (const std::string& name : cpu->installedFiles)
    EXPECT_TRUE(fs::is_regular_file(root.path() / "engine" / name)) << name;
  // Entry 0 of the Windows catalogue is taken as the CPU kernel.
  EXPECT_TRUE(kernel_catalogue(root.path() / "engine", ReleasePlatform::Windows)[0].installed);
  EXPECT_FALSE(fs::exists(root.path() / "cache" / "kernels" / "cpu"));
  const std::vector<std::string> head{"resolving", "downloading"};
  auto seen = phases("engine://kernel");
  // Two leading and three trailing phases are checked; any phases between them are not.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 2), head);
  EXPECT_EQ(std::vector(seen.end() - 3, seen.end()),
            (std::vector<std::string>{"extracting", "verifying", "done"}));
  EXPECT_EQ(last_payload()["message"], "CPU 内核已就绪");
  EXPECT_EQ(last_payload()["kind"], "cpu");

  // A CUDA install downloads the kernel asset and its cudart companion; the byte count is their
  // sum.
  auto cuda = install("cuda");
  ASSERT_TRUE(cuda) << cuda.error().message();
  EXPECT_EQ(cuda->assets,
            (std::vector<std::string>{server().asset("cuda").name, server().asset("cudart").name}));
  EXPECT_EQ(cuda->bytes, server().asset("cuda").size + server().asset("cudart").size);
}

// With no cudart asset in the listing, a CUDA install succeeds with one asset and no skipped
// phase; with the companion listed but 404 on both candidates, it still succeeds, names the
// companion last, counts only the kernel's bytes and emits exactly one skipped phase.
TEST_F(ReleaseFixture, CudaCompanionMissingOrFailing) {
  server().set_raw_listing(changed_listing(server(), [](json::Value& asset) {
    if (asset["name"].get<std::string>().starts_with("cudart-")) asset["name"] = "ignored.txt";
  }));
  auto without = install("cuda");
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->assets.size(), 1u);
  auto seen = phases("engine://kernel");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "skipped"), 0);

  server().set_raw_listing(std::nullopt);
  const std::string cudart = server().asset("cudart").name;
  server().set_asset_knobs(UrlForm::Mirror, cudart, ServeKnobs{.status = 404});
  server().set_asset_knobs(UrlForm::Direct, cudart, ServeKnobs{.status = 404});
  auto failing = install("cuda");
  ASSERT_TRUE(failing) << failing.error().message();
  EXPECT_EQ(failing->assets.back(), cudart);
  EXPECT_EQ(failing->bytes, server().asset("cuda").size);
  seen = phases("engine://kernel");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "skipped"), 1);
}

// Kind names are case-sensitive: "CUDA" fails parsing as a bad request and emits nothing. "metal"
// parses but is refused by install_kernel on this platform with a single failed event carrying the
// error message.
TEST_F(ReleaseFixture, KernelInstallRefusals) {
  auto upper = install("CUDA");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), AppError(ErrorKind::BadRequest, "未知的引擎内核：CUDA"));
  EXPECT_TRUE(events.events().empty());

  auto metal = install("metal");
  ASSERT_FALSE(metal);
  EXPECT_EQ(metal.error().payload(), "Metal 为 macOS 专属内核，当前平台无需安装");
  EXPECT_EQ(phases("engine://kernel"), std::vector<std::string>{"failed"});
  EXPECT_EQ(last_payload()["message"], metal.error().message());
}

// The listing gives the CPU asset a made-up digest; the check fails, and a mismatch is handled
// like a broken download, so the archive is fetched from both candidates before the install fails.
TEST_F(ReleaseFixture, ADigestMismatchFailsLikeABrokenDownload) {
  server().set_raw_listing(changed_listing(server(), [&](json::Value& asset) {
    if (asset["name"] == server().asset("cpu").name)
      asset["digest"] = "sha256:" + std::string(64, '0');
  }));
  auto bad = install("cpu");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().payload().find("SHA-256"), std::string::npos) << bad.error().payload();
  EXPECT_EQ(phases("engine://kernel").back(), "failed");
  // One listing request plus one archive request per candidate.
  EXPECT_EQ(server().requests().size(), 3u) << "the listing once, the archive over both candidates";
  EXPECT_FALSE(fs::exists(root.path() / "engine" / "ggml-base.dll"));

  std::ifstream in(server().asset("cpu").archive, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // With the digest set to the archive's real hash the same install succeeds, so the earlier
  // failure came from the digest alone.
  server().set_raw_listing(changed_listing(
      server(), [&](json::Value& asset) { asset["digest"] = "sha256:" + sha256_hex(bytes); }));
  auto good = install("cpu");
  ASSERT_TRUE(good) << good.error().message();
}

TEST(HostileRelease, ArchiveMembersNeverLandOutsideTheWorkFolder) {
  // A ".." member makes the unpacking fail; absolute names and links are unpacked inside the
  // work folder, and a link is never installed.
  const fakes::ArchiveTraps traps[] = {{.dot_dot = true, .absolute = false, .symlink = false},
                                       {.dot_dot = false, .absolute = true, .symlink = true}};
  // Each trap gets its own fake server, with all outside addresses pointed at it and no mirror.
  for (const fakes::ArchiveTraps& trap : traps) {
    SCOPED_TRACE(trap.dot_dot ? "dot-dot" : "absolute and link");
    auto started = fakes::FakeReleaseServer::start({.traps = trap});
    ASSERT_TRUE(started) << started.error().message();
    auto& server = **started;
    TempDir root;
    SystemEnvironment system{OutsideAddresses::all_at(server.direct_origin())};
    fakes::RecordingEvents events;
    std::error_code ec;
    // Cleared first so a leftover from an earlier run cannot satisfy or break the check below.
    fs::remove_all("/tmp/vantrel-absolute", ec);

    // Both kinds unpack the same trapped archive; the install succeeds exactly when the trap has
    // no ".." member.
    for (KernelKind kind : {KernelKind::Cpu, KernelKind::Cuda}) {
      auto installed =
          install_kernel(system.environment(), events,
                         {root.path() / "engine", root.path() / "cache", std::nullopt}, kind);
      EXPECT_EQ(installed.has_value(), !trap.dot_dot);
      if (!installed) {
        EXPECT_EQ(parse(events.events().back().payload_json)["phase"], "failed");
      }
    }
    EXPECT_FALSE(fs::exists(root.path() / "cache" / "vantrel-escape.dll"));
    EXPECT_FALSE(fs::exists(root.path() / "cache" / "kernels" / "vantrel-escape.dll"));
    EXPECT_FALSE(fs::exists(root.path() / "vantrel-escape.dll"));
    EXPECT_FALSE(fs::exists("/tmp/vantrel-absolute"));
    // symlink_status so that a link is found even if its target does not exist.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "engine" / "ggml-link.dll")));
    EXPECT_FALSE(fs::exists(root.path() / "engine" / server.sentinel().filename()));
  }
}

TEST_F(ReleaseFixture, AnInstallRemovesTemporaryFilesThatAnEarlierCopyLeft) {
  const fs::path engine = root.path() / "engine";
  fs::create_directories(engine / "sub");
  // This process's id in lowercase hex, the form the copy names use.
  const std::string own = fmt::format("{:x}", ::getpid());
  struct Leftover {
    fs::path path;
    bool old;   // written before this run started
    bool kept;  // what the install leaves
  };
  const Leftover files[] = {
      {engine / ".ggml-base.dll.7ffffffe-0.tmp", false, false},      // another run's
      {engine / "sub" / (".x.dll." + own + "-3.tmp"), true, false},  // an earlier run's, same id
      {engine / (".y.dll." + own + "-4.tmp"), false, true},          // this run's copy under way
      {engine / ".notes.tmp", true, true},                           // not a copy's name
      {engine / ".z.dll.12g-0.tmp", true, true},
      {engine / ".w.dll.123456789abcdef0123-0.tmp", true, true},  // an id no process has
  };
  for (const Leftover& f : files) {
    ASSERT_TRUE(platform::write_file(f.path, "partial"));
    // Backdated an hour so the file counts as written before this run started.
    if (f.old) fs::last_write_time(f.path, fs::last_write_time(f.path) - std::chrono::hours(1));
  }
  auto installed = install("cpu");
  ASSERT_TRUE(installed) << installed.error().message();
  for (const Leftover& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
}

// Every entry under `dir` is a folder, a regular file without set-ID or sticky bits owned by this
// user, or a link that resolves inside `dir`; the offending paths otherwise.
std::vector<std::string> unsafe_entries(const fs::path& dir) {
  std::vector<std::string> found;
  // Link targets are resolved, so they are compared against the resolved folder too; otherwise a
  // folder reached through a link would make every inner link look outside.
  const fs::path real_dir = fs::canonical(dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    const std::string name = entry.path().lexically_relative(dir).string();
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path target = fs::canonical(entry.path(), ec);
      // A resolved target whose path relative to the folder starts with ".." lies outside it.
      const std::string inside = fs::relative(target, real_dir, ec).string();
      if (ec || inside.starts_with("..")) found.push_back(name + " -> outside");
    } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
      found.push_back(name + " special");
    } else if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 || st.st_uid != ::geteuid()) {
      found.push_back(name + fmt::format(" mode {:o} owner {}", st.st_mode, st.st_uid));
    }
  }
  return found;
}

// Builds a tree with a set-ID file, a setgid sticky folder, a FIFO, a link to an absolute path, an
// inner relative link and, as root, a device and a file of another owner, then packs it with
// bsdtar. After extract_archive_with_tar nothing unsafe may remain in the output, while plain
// contents and the inner link survive.
TEST(HostileRelease, NothingSpecialStaysWhereAnArchiveWasUnpacked) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src";
  fs::create_directories(src / "sub");
  ASSERT_TRUE(platform::write_file(src / "plain.dll", "plain"));
  ASSERT_TRUE(platform::write_file(src / "setuid.dll", "setuid"));
  ASSERT_TRUE(platform::write_file(src / "sub" / "inner.dll", "inner"));
  ASSERT_TRUE(platform::write_file(src / "__dotdot__.dll", "escaped"));
  ASSERT_EQ(::chmod((src / "setuid.dll").c_str(), 06777), 0);
  ASSERT_EQ(::chmod((src / "sub").c_str(), 03777), 0);
  ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0666), 0);
  fs::create_symlink("/etc/shadow", src / "shadow.dll");
  fs::create_symlink("../plain.dll", src / "sub" / "link.dll");
  // Devices and other owners need root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((src / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::chown((src / "plain.dll").c_str(), 1234, 1234), 0);
  }
  const auto bsdtar = platform::find_program("bsdtar");
  ASSERT_TRUE(bsdtar);
  fakes::FakeProgramLookup programs;
  programs.add("bsdtar", *bsdtar);
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};

  for (const bool dot_dot : {false, true}) {
    SCOPED_TRACE(dot_dot ? "with a .. member" : "without");
    const fs::path archive = tmp.path() / (dot_dot ? "dotdot.tar" : "plain.tar");
    std::vector<std::string> create{"bsdtar", "-c", "-f", archive.string(), "-C", src.string()};
    // bsdtar's substitution renames the member while packing, so the archive holds a member named
    // "../escape.dll".
    if (dot_dot) create.insert(create.end(), {"-s", ",__dotdot__\\.dll$,../escape.dll,"});
    create.insert(create.end(), {"plain.dll", "setuid.dll", "sub", "fifo", "shadow.dll"});
    if (dot_dot) create.push_back("__dotdot__.dll");
    if (::geteuid() == 0) create.push_back("null");
    const fakes::ProgramRun made = fakes::run_program(create);
    ASSERT_EQ(made.exit_code, 0) << made.output;

    const fs::path out = tmp.path() / "work" / "extract";
    // Removed each round so the second extraction starts from an empty work folder.
    fs::remove_all(tmp.path() / "work");
    auto unpacked =
        extract_archive_with_tar(system.environment().processes, programs, archive, out);
    EXPECT_EQ(unpacked.has_value(), !dot_dot);
    if (!unpacked) {
      EXPECT_EQ(unpacked.error().payload(),
                "解压内核包失败（tar 退出码 Some(1)）：" + archive.string());
    }
    // Holds in both rounds: even when the ".." member fails the extraction, what was unpacked is
    // swept of special files, outside links, set-ID bits and foreign owners.
    EXPECT_EQ(unsafe_entries(out), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(tmp.path() / "work" / "escape.dll"));
    EXPECT_EQ(*platform::read_file(out / "plain.dll"), "plain");
    // The set-ID file survives with its contents; only its unsafe mode bits must be gone.
    EXPECT_EQ(*platform::read_file(out / "setuid.dll"), "setuid");
    EXPECT_EQ(*platform::read_file(out / "sub" / "link.dll"), "plain") << "an inner link stays";
  }
}

// A folder chain three levels deeper than the sweep's depth limit, with a FIFO at the bottom,
// makes extraction fail with ELOOP; the sweep still leaves nothing unsafe, keeping the chain above
// the limit and removing it from the limit down.
TEST(HostileRelease, ATreeTooDeepToSweepFailsTheUnpackingAndGoes) {
  TempDir tmp;
  fs::path deep = tmp.path() / "src";
  // Three levels past the limit puts the FIFO out of reach of a walk that stops at the limit.
  for (int i = 0; i < platform::kMaxWalkDepth + 3; ++i) deep /= "d";
  fs::create_directories(deep);
  ASSERT_EQ(::mkfifo((deep / "fifo").c_str(), 0666), 0);
  ASSERT_TRUE(platform::write_file(tmp.path() / "src" / "plain.dll", "plain"));
  const auto bsdtar = platform::find_program("bsdtar");
  ASSERT_TRUE(bsdtar);
  fakes::FakeProgramLookup programs;
  programs.add("bsdtar", *bsdtar);
  SystemEnvironment system{OutsideAddresses::all_at(kClosedLoopback)};
  const fs::path archive = tmp.path() / "deep.tar";
  const fakes::ProgramRun made = fakes::run_program(
      {"bsdtar", "-c", "-f", archive.string(), "-C", (tmp.path() / "src").string(), "."});
  ASSERT_EQ(made.exit_code, 0) << made.output;

  const fs::path out = tmp.path() / "extract";
  auto unpacked = extract_archive_with_tar(system.environment().processes, programs, archive, out);
  ASSERT_FALSE(unpacked.has_value());
  EXPECT_EQ(unpacked.error().payload(), AppError::io(ELOOP).payload());
  EXPECT_EQ(unsafe_entries(out), std::vector<std::string>{});
  fs::path bound = out;
  // With a limit of N levels, the folder N-1 levels down must exist and the one N levels down must
  // not.
  for (int i = 0; i < platform::kMaxWalkDepth; ++i) bound /= "d";
  EXPECT_TRUE(fs::exists(bound.parent_path()));
  EXPECT_FALSE(fs::exists(bound));
}

}  // namespace
}  // namespace vantrel
