// Smoke tests of the test fixtures: the engine-folder builder and the fake release and hub
// servers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/engine_folder.hpp"
#include "support/fake_hub_server.hpp"
#include "support/fake_release_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::fakes {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte, so file contents can be compared exactly with served bodies and
// with the text written by write_text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are created first, so callers may name a file inside folders that do not exist
// yet; binary mode writes the text without newline translation.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Only the ASCII letters A to Z change, whatever the locale; every other byte stays as it is, so
// "GGML-Base.DLL" becomes "ggml-base.dll".
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The engine folder's completeness as the application judges it.
struct Completeness {
  // check_completeness fills these from what is actually on disk; every flag starts false, so a
  // missing folder leaves it false.
  bool has_exe = false, has_ggml = false, has_runtime = false, has_model_specs = false,
       has_tools = false;
  // The runtime flag is not part of complete(), so tests that need the runtime check has_runtime
  // on its own.
  bool complete() const { return has_exe && has_ggml && has_model_specs && has_tools; }
};

// The match ignores case, but only the file name is lowercased, so prefix and suffix must already
// be lowercase. Only the top level of dir is searched. An error opening or stepping through the
// folder ends the loop and yields false. An empty suffix matches any name with the prefix, so
// "vcruntime140" also matches "vcruntime140_1.dll".
bool has_regular_file_named(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // symlink_status does not follow links, so a link to a regular file does not count, nor do
    // folders.
    if (it->symlink_status().type() != fs::file_type::regular) continue;
    const std::string name = ascii_lower(it->path().filename().string());
    if (name.starts_with(prefix) && name.ends_with(suffix)) return true;
  }
  return false;
}

// True only when dir can be opened and holds at least one entry of any kind; a missing folder sets
// ec and gives false instead of throwing.
bool has_entries(const fs::path& dir) {
  std::error_code ec;
  auto it = fs::directory_iterator(dir, ec);
  return !ec && it != fs::directory_iterator();
}

Completeness check_completeness(const fs::path& engine) {
  Completeness c;
  std::error_code ec;
  // Both executables are required. The shared ec keeps exists from throwing; it is overwritten by
  // the second call and never read.
  c.has_exe =
      fs::exists(engine / "audiocpp_server.exe", ec) && fs::exists(engine / "audiocpp_cli.exe", ec);
  c.has_ggml = has_regular_file_named(engine, "ggml", ".dll");
  c.has_runtime = has_regular_file_named(engine, "vcruntime140", "");
  c.has_model_specs = has_entries(engine / "model_specs");
  c.has_tools = has_entries(engine / "tools");
  return c;
}

// The kernel file patterns: every pattern has a file; '*' stands for any text.
bool kernel_installed(const fs::path& engine, const std::vector<std::string>& patterns) {
  // An empty pattern list returns true. Each pattern must match, and the first miss returns false.
  for (const std::string& pattern : patterns) {
    // Only the first '*' splits a pattern: "ggml-cpu-*.dll" becomes prefix "ggml-cpu-" and suffix
    // ".dll", matched without regard to case. A pattern without a star must name an exact regular
    // file, and case matters there.
    const std::size_t star = pattern.find('*');
    const bool found =
        star == std::string::npos
            ? fs::is_regular_file(engine / pattern)
            : has_regular_file_named(engine, pattern.substr(0, star), pattern.substr(star + 1));
    if (!found) return false;
  }
  return true;
}

// Status of every package of the generated specifications under `models`, by id.
std::map<std::string, std::string> package_states(const fs::path& engine, const fs::path& models) {
  // Every entry in model_specs is parsed as JSON, and a malformed one throws. If two specs list
  // the same id, the one read later wins, because the order of folder iteration is unspecified.
  std::map<std::string, std::string> states;
  for (const auto& entry : fs::directory_iterator(engine / "model_specs")) {
    const auto spec = nlohmann::json::parse(read_text(entry.path()));
    for (const auto& p : spec["packages"]) {
      // A package's folder is models/<family>/<id>. If it is absent, the package is not installed,
      // whatever its files.
      const fs::path folder =
          models / spec["family"].get<std::string>() / p["id"].get<std::string>();
      if (!fs::is_directory(folder)) {
        states[p["id"]] = "not-installed";
        continue;
      }
      // A listed file counts with its full relative path or with the target_directory prefix
      // removed. With target "t", the file "t/model.gguf" is found at folder/t/model.gguf or at
      // folder/model.gguf.
      const std::string prefix = p["target_directory"].get<std::string>() + "/";
      bool missing = false;
      for (const auto& f : p["files"]) {
        const std::string file = f.get<std::string>();
        const bool present =
            fs::is_regular_file(folder / file) ||
            (file.starts_with(prefix) && fs::is_regular_file(folder / file.substr(prefix.size())));
        missing = missing || !present;
      }
      // One missing file marks the whole package corrupted, even when its folder exists.
      states[p["id"]] = missing ? "corrupted" : "ready";
    }
  }
  return states;
}

TEST(EngineFolderTest, LibraryBuildsCompleteFolderWithVersionRecord) {
  TempDir tmp;
  // shipped_manifests returns a value-or-error, so the message is only read when it failed.
  auto manifests = shipped_manifests();
  ASSERT_TRUE(manifests) << manifests.error().message();
  EngineFolderOptions options;
  // The output is a subfolder of the temporary folder, so the builder has to create it.
  options.out = tmp.path() / "engine";
  ASSERT_TRUE(build_engine_folder(options, *manifests));

  const Completeness c = check_completeness(options.out);
  EXPECT_TRUE(c.complete());
  EXPECT_TRUE(c.has_runtime);
  // The shipped manifests give a CPU and a CUDA kernel but no Vulkan one, which agrees with the
  // backend list checked below.
  EXPECT_TRUE(kernel_installed(options.out, {"ggml.dll", "ggml-base.dll", "ggml-cpu-*.dll"}));
  EXPECT_TRUE(kernel_installed(options.out, {"ggml-cuda.dll"}));
  EXPECT_FALSE(kernel_installed(options.out, {"ggml-vulkan.dll"}));

  const std::string text = read_text(options.out / "version.json");
  // ordered_json keeps keys in file order, so the keys vector checks the order written, not just
  // the set.
  const auto record = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audioCppVersion", "backend", "buildDate", "gitSha",
                                            "modelSet", "sourceDir", "syncedAt"}));
  EXPECT_EQ(record["audioCppVersion"], "v0.8.2");
  EXPECT_EQ(record["backend"], nlohmann::json({"cpu", "cuda"}));
  EXPECT_EQ(record["buildDate"], "");
  EXPECT_TRUE(record["gitSha"].is_null());
  EXPECT_EQ(record["modelSet"], "custom");
  EXPECT_TRUE(record["sourceDir"].is_null());
  const std::string synced = record["syncedAt"];
  // syncedAt must be a non-empty string of digits only.
  EXPECT_TRUE(!synced.empty() && std::all_of(synced.begin(), synced.end(), ::isdigit));
  // The record is pretty-printed with a two-space indent, so "backend" opens an array on a line
  // indented by two spaces.
  EXPECT_NE(text.find("\n  \"backend\": ["), std::string::npos) << "two-space pretty print";
}

TEST(EngineFolderTest, SpecPackageIdsEqualManifestPackageIds) {
  TempDir tmp;
  auto manifests = shipped_manifests();
  ASSERT_TRUE(manifests);
  EngineFolderOptions options;
  // Here the builder writes straight into the temporary folder root.
  options.out = tmp.path();
  ASSERT_TRUE(build_engine_folder(options, *manifests));

  std::vector<std::string> manifest_ids;
  for (const FamilyManifest& m : *manifests)
    for (const FamilyModelEntry& model : m.models) manifest_ids.push_back(model.packageId);
  std::vector<std::string> spec_ids;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path() / "model_specs")) {
    const auto spec = nlohmann::json::parse(read_text(entry.path()));
    // Each spec file is named after its family, for example <family>.json.
    EXPECT_EQ(entry.path().stem().string(), spec["family"]);
    EXPECT_EQ(spec["category"], "tts");
    EXPECT_EQ(spec["package_defaults"]["download"]["repo"], "audio-cpp/audio.cpp-gguf");
    for (const auto& p : spec["packages"]) {
      spec_ids.push_back(p["id"]);
      EXPECT_FALSE(p["files"].empty());
      files += p["files"].size();
      const std::string precision = p["precision"];
      EXPECT_TRUE(precision == "q8_0" || precision == "bf16" || precision == "f16" ||
                  precision == "f32")
          << precision;
    }
  }
  std::sort(manifest_ids.begin(), manifest_ids.end());
  std::sort(spec_ids.begin(), spec_ids.end());
  EXPECT_EQ(spec_ids, manifest_ids);
  // After sorting, adjacent_find finding no pair proves no id occurs twice.
  EXPECT_EQ(std::adjacent_find(spec_ids.begin(), spec_ids.end()), spec_ids.end()) << "unique";
  // The total file count equal to twice the package count means each package lists exactly two
  // files, since none is empty.
  EXPECT_EQ(files, 2 * spec_ids.size());
}

TEST(EngineFolderTest, ProgramBuildsEngineAndReadyPackagesIdempotently) {
  TempDir tmp;
  // These scripts are copied in as the server and CLI executables; later checks compare the bytes
  // and the exec bit.
  write_text(tmp.path() / "in" / "server", "#!/bin/sh\necho server\n");
  write_text(tmp.path() / "in" / "cli", "#!/bin/sh\necho cli\n");
  const fs::path engine = tmp.path() / "engine";
  const fs::path models = tmp.path() / "models";
  // The first element is the program path from the build macro; it, "--out" and the engine path
  // are the first three arguments, which the usage case below keeps.
  const std::vector<std::string> argv{VANTREL_ENGINE_FOLDER_EXE,
                                      "--out",
                                      engine.string(),
                                      "--server",
                                      (tmp.path() / "in" / "server").string(),
                                      "--cli",
                                      (tmp.path() / "in" / "cli").string(),
                                      "--models-dir",
                                      models.string(),
                                      "--packages",
                                      "qwen3_tts_1_7b_customvoice_bf16,voxcpm2_2b_q8_0"};
  // The same command runs twice, and both runs must succeed. The checks after the loop therefore
  // hold for the state after a repeat run.
  for (int round = 0; round < 2; ++round) {
    const ProgramRun run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  EXPECT_TRUE(check_completeness(engine).complete());
  EXPECT_EQ(read_text(engine / "audiocpp_server.exe"), "#!/bin/sh\necho server\n");
  EXPECT_EQ(read_text(engine / "audiocpp_cli.exe"), "#!/bin/sh\necho cli\n");
  // The copied server must keep an owner-execute permission bit.
  EXPECT_NE(fs::status(engine / "audiocpp_server.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_TRUE(
      fs::is_regular_file(models / "qwen3_tts" / "qwen3_tts_1_7b_customvoice_bf16" / "model.gguf"));

  // Only the two packages passed with --packages become ready; others in the specs stay
  // not-installed, and exactly two are ready.
  const auto states = package_states(engine, models);
  EXPECT_EQ(states.at("qwen3_tts_1_7b_customvoice_bf16"), "ready");
  EXPECT_EQ(states.at("voxcpm2_2b_q8_0"), "ready");
  EXPECT_EQ(states.at("qwen3_tts_0_6b_base_bf16"), "not-installed");
  EXPECT_EQ(std::count_if(states.begin(), states.end(),
                          [](const auto& s) { return s.second == "ready"; }),
            2);

  auto unknown = argv;
  // The last argument is the package list, so this asks for an id that no spec has.
  unknown.back() = "no_such_package";
  EXPECT_NE(run_program(unknown).exit_code, 0);
  auto usage = argv;
  // Keeping only the program, "--out" and its path drops the required inputs, which must give exit
  // code 2.
  usage.resize(3);
  EXPECT_EQ(run_program(usage).exit_code, 2);
}

// What a client sees of one GET.
struct Seen {
  // A connection failure or a body cut short leaves this false and every other field at its
  // default.
  bool transfer_ok = false;  // a whole response arrived
  int status = 0;
  // Set only when the response carried Content-Length, so chunked responses leave it false.
  bool has_length = false;
  std::string body;
  std::string location;
};

Seen fetch(const std::string& url, bool follow = false) {
  const std::size_t host_end = url.find('/', std::string_view("http://").size());
  httplib::Client client(url.substr(0, host_end));
  // Without following, a redirect is seen as its own 302 with a Location header.
  client.set_follow_location(follow);
  Seen seen;
  auto res = client.Get(url.substr(host_end));
  if (!res) return seen;
  seen.transfer_ok = true;
  seen.status = res->status;
  seen.has_length = res->has_header("Content-Length");
  seen.body = res->body;
  // An empty string when the response has no Location.
  seen.location = res->get_header_value("Location");
  return seen;
}

// One transport knob and what it does to a download of `expected`.
struct KnobCase {
  std::string name;
  // Fields not named in a case keep their ServeKnobs defaults; the plain case counts on the
  // default status being 200.
  ServeKnobs knobs;
};

std::vector<KnobCase> knob_cases() {
  std::vector<KnobCase> cases;
  cases.push_back({"plain", {}});
  cases.push_back({"status", {.status = 404}});
  cases.push_back({"no length", {.no_content_length = true}});
  cases.push_back({"broken", {.broken_body = true}});
  cases.push_back({"broken chunked", {.no_content_length = true, .broken_body = true}});
  cases.push_back({"redirect", {.redirect = true}});
  // Slow serves 4096-byte chunks with a millisecond between them; the client must still see the
  // same body as in the plain case.
  cases.push_back({"slow", {.chunk_delay = std::chrono::milliseconds(1), .chunk_bytes = 4096}});
  return cases;
}

void expect_knob_effect(const KnobCase& c, const std::string& url, const std::string& origin,
                        const std::string& expected) {
  // Checks run in this order: status first, then a broken body, then redirect. Broken chunked is
  // judged as broken, and slow and no length reach the last branch.
  SCOPED_TRACE(c.name);
  const Seen seen = fetch(url);
  const ServeKnobs& k = c.knobs;
  if (k.status != 200) {
    EXPECT_TRUE(seen.transfer_ok);
    EXPECT_EQ(seen.status, k.status);
    // An error status must not deliver the real content.
    EXPECT_NE(seen.body, expected);
  } else if (k.broken_body) {
    EXPECT_FALSE(seen.transfer_ok);
  } else if (k.redirect) {
    EXPECT_EQ(seen.status, 302);
    // A redirect must point into the same origin's "/_storage/" path, and following it yields the
    // content.
    EXPECT_TRUE(seen.location.starts_with(origin + "/_storage/")) << seen.location;
    const Seen followed = fetch(url, true);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, expected);
  } else {
    EXPECT_EQ(seen.status, 200);
    // Content-Length is present unless the knob removes it, so no length really serves without a
    // length header.
    EXPECT_EQ(seen.has_length, !k.no_content_length);
    EXPECT_EQ(seen.body, expected);
  }
}

TEST(FakeReleaseServerTest, ListingParsesAndArchivesUnpackToTheExpectedFiles) {
  auto server = FakeReleaseServer::start();
  ASSERT_TRUE(server) << server.error().message();
  // start returns a value-or-error holding a pointer, hence the double dereference.
  auto& s = **server;

  const Seen direct = fetch(s.listing_url());
  ASSERT_EQ(direct.status, 200);
  EXPECT_EQ(fetch(s.mirrored(s.listing_url())).body, direct.body);
  // The mirror also accepts a public API release URL and maps it to the same listing.
  EXPECT_EQ(
      fetch(s.mirrored("https://api.github.com/repos/Tormelid/audio.cpp/releases/tags/v0.8.2"))
          .body,
      direct.body);
  // Only the configured release tag exists; any other tag gives 404.
  EXPECT_EQ(fetch(s.direct_origin() + "/repos/Tormelid/audio.cpp/releases/tags/v0.8.1").status,
            404);

  const auto listing = nlohmann::json::parse(direct.body);
  ASSERT_EQ(listing["assets"].size(), 4u);
  std::set<std::string> endings;
  for (const auto& a : listing["assets"]) {
    const std::string name = a["name"];
    for (const char* ending : {"-bin-windows-x64-cpu.zip", "-bin-windows-x64-cuda13.3.zip",
                               "-bin-windows-x64-vulkan.zip"})
      if (name.ends_with(ending) && !name.starts_with("cudart-")) endings.insert(ending);
    if (name.starts_with("cudart-") && name.ends_with("cuda13.3.zip")) endings.insert("cudart");
  }
  // Four distinct entries mean each of the three build endings and the runtime archive occur once.
  EXPECT_EQ(endings.size(), 4u);

  TempDir tmp;
  for (const auto& a : listing["assets"]) {
    const std::string name = a["name"];
    SCOPED_TRACE(name);
    const Seen download = fetch(a["browser_download_url"]);
    ASSERT_EQ(download.status, 200);
    // The listed size must equal the downloaded bytes, and the mirror must serve identical bytes.
    EXPECT_EQ(download.body.size(), a["size"].get<std::uint64_t>());
    EXPECT_EQ(fetch(s.mirrored(a["browser_download_url"].get<std::string>())).body, download.body);

    const fs::path archive = tmp.path() / name;
    write_text(archive, download.body);
    const fs::path out = tmp.path() / (name + ".d");
    fs::create_directories(out);
    // The archive is extracted with bsdtar into its own ".d" folder so assets cannot overlap.
    const ProgramRun run = run_program({"bsdtar", "-xf", archive.string(), "-C", out.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;

    const FakeAsset* asset = nullptr;
    for (const FakeAsset& candidate : s.assets())
      if (candidate.name == name) asset = &candidate;
    ASSERT_NE(asset, nullptr);
    // With an empty top_folder, root is the extraction folder itself.
    const fs::path root = out / asset->top_folder;
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, asset->files);
    const auto top_level = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    // An archive with a top folder holds just that folder. Without one, the top level holds every
    // listed file loosely.
    EXPECT_EQ(static_cast<std::size_t>(top_level),
              asset->top_folder.empty() ? asset->files.size() : 1u);

    // The runtime archive only carries the CUDA runtime DLL, so engine completeness does not apply
    // to it.
    if (asset->kind == "cudart") {
      EXPECT_TRUE(fs::is_regular_file(root / "cudart64_13.dll"));
      continue;
    }
    EXPECT_TRUE(check_completeness(root).complete());
    // Release archives are complete engines but carry no version record.
    EXPECT_FALSE(fs::exists(root / "version.json"));
    EXPECT_TRUE(kernel_installed(root, {"ggml.dll", "ggml-base.dll", "ggml-cpu-*.dll"}));
    // Each archive holds only the GPU kernel that matches its kind.
    EXPECT_EQ(kernel_installed(root, {"ggml-cuda.dll"}), asset->kind == "cuda");
    EXPECT_EQ(kernel_installed(root, {"ggml-vulkan.dll"}), asset->kind == "vulkan");
  }
}

TEST(FakeReleaseServerTest, TransportKnobsChangeWhatTheClientSees) {
  auto server = FakeReleaseServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  const FakeAsset& cpu = s.asset("cpu");
  // The expected body is the archive bytes on disk, which every unknobbed download must reproduce.
  const std::string expected = read_text(cpu.archive);
  const std::string listing = s.listing_body();

  for (const KnobCase& c : knob_cases()) {
    for (UrlForm form : {UrlForm::Direct, UrlForm::Mirror}) {
      // Knobs are reset before each case and form so no earlier case leaks into this one.
      s.reset_knobs();
      s.set_asset_knobs(form, cpu.name, c.knobs);
      s.set_listing_knobs(form, c.knobs);
      const std::string origin = form == UrlForm::Direct ? s.direct_origin() : s.mirror_origin();
      const std::string asset_url = s.asset_url(cpu.name);
      const std::string listing_url = s.listing_url();
      expect_knob_effect(c, form == UrlForm::Direct ? asset_url : s.mirrored(asset_url), origin,
                         expected);
      expect_knob_effect(c, form == UrlForm::Direct ? listing_url : s.mirrored(listing_url), origin,
                         listing);
      // The other form is untouched.
      const std::string other = form == UrlForm::Direct ? s.mirrored(asset_url) : asset_url;
      EXPECT_EQ(fetch(other).body, expected) << c.name;
    }
  }
  // A knob for one asset leaves the others alone.
  s.reset_knobs();
  // A knob for the CPU asset alone must leave the Vulkan asset at 200.
  s.set_asset_knobs(UrlForm::Direct, cpu.name, {.status = 500});
  EXPECT_EQ(fetch(s.asset_url(s.asset("vulkan").name)).status, 200);
  // Without an asset name the knob applies to every asset of the form, but the CPU asset keeps its
  // own 500, so the per-asset knob comes first.
  s.set_asset_knobs(UrlForm::Direct, {.status = 503});
  EXPECT_EQ(fetch(s.asset_url(s.asset("vulkan").name)).status, 503);
  EXPECT_EQ(fetch(s.asset_url(cpu.name)).status, 500);

  // The last request logged is the CPU fetch just above; targets are recorded as paths without the
  // origin.
  const auto& seen = s.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().form, UrlForm::Direct);
  EXPECT_EQ(seen.back().target, "/Tormelid/audio.cpp/releases/download/v0.8.2/" + cpu.name);
}

TEST(FakeReleaseServerTest, ListingContentKnobs) {
  auto server = FakeReleaseServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  const std::vector<std::string> endings{
      "-bin-windows-x64-cpu.zip", "-bin-windows-x64-cuda13.3.zip", "-bin-windows-x64-cuda12.4.zip",
      "-bin-windows-x64-vulkan.zip"};

  // With empty assets, the listing has no entries and even the CPU asset's usual name gives 404.
  s.set_content(ReleaseContent::EmptyAssets);
  EXPECT_TRUE(nlohmann::json::parse(fetch(s.listing_url()).body)["assets"].empty());
  EXPECT_EQ(fetch(s.asset_url(s.asset("cpu").name)).status, 404);

  // Bad names keep four downloadable assets, but none has a name the client could recognize as a
  // build or runtime.
  s.set_content(ReleaseContent::BadNames);
  const auto bad = nlohmann::json::parse(fetch(s.mirrored(s.listing_url())).body);
  ASSERT_EQ(bad["assets"].size(), 4u);
  for (const auto& a : bad["assets"]) {
    const std::string name = a["name"];
    for (const std::string& ending : endings) EXPECT_FALSE(name.ends_with(ending)) << name;
    EXPECT_FALSE(name.starts_with("cudart-")) << name;
    EXPECT_EQ(fetch(a["browser_download_url"]).status, 200);
  }
  EXPECT_EQ(fetch(s.asset_url(s.asset("cpu").name)).status, 404);

  // A raw listing is served byte for byte, not re-encoded.
  s.set_raw_listing("{\"assets\": [{\"name\": \"x.zip\"}]}");
  EXPECT_EQ(fetch(s.listing_url()).body, "{\"assets\": [{\"name\": \"x.zip\"}]}");
}

TEST(FakeReleaseServerTest, ArchiveTrapsSitInEveryArchive) {
  auto server =
      FakeReleaseServer::start({.traps = {.dot_dot = true, .absolute = true, .symlink = true}});
  ASSERT_TRUE(server) << server.error().message();
  auto& s = **server;
  for (const FakeAsset& asset : s.assets()) {
    SCOPED_TRACE(asset.name);
    // The verbose bsdtar listing ends each member line with its path, which the searches below
    // rely on.
    const ProgramRun list = run_program({"bsdtar", "-tvf", asset.archive.string()});
    ASSERT_EQ(list.exit_code, 0) << list.output;
    const std::string inside = asset.top_folder.empty() ? "" : asset.top_folder + "/";
    // The escape member always points one level above the extraction folder: inside a top folder
    // that takes "../../", without one just "../".
    const std::string up = asset.top_folder.empty() ? "../" : "../../";
    EXPECT_NE(list.output.find(" " + inside + up + "vantrel-escape.dll\n"), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find(" /tmp/vantrel-absolute/ggml-absolute.dll\n"), std::string::npos);
    // The link member targets the server's sentinel file, which must exist as a regular file.
    EXPECT_NE(list.output.find(inside + "ggml-link.dll -> " + s.sentinel().string()),
              std::string::npos);
    // In the verbose listing a symbolic link line starts with 'l', like ls output.
    EXPECT_NE(list.output.find("\nl"), std::string::npos) << "a symbolic link member";
    EXPECT_TRUE(fs::is_regular_file(s.sentinel()));
    // The ordinary content is still there.
    EXPECT_NE(list.output.find(" " + inside + asset.files.front() + "\n"), std::string::npos);
  }
  // bsdtar refuses the ".." member.
  TempDir tmp;
  const ProgramRun x =
      run_program({"bsdtar", "-xf", s.asset("cpu").archive.string(), "-C", tmp.path().string()});
  // Extraction must fail and must leave nothing in the parent of the target folder.
  EXPECT_NE(x.exit_code, 0);
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "vantrel-escape.dll"));
}

TEST(FakeHubServerTest, ListingsAndFilesOfBothHubs) {
  auto server = FakeHubServer::start();
  ASSERT_TRUE(server) << server.error().message();
  auto& s = **server;
  auto manifests = shipped_manifests();
  ASSERT_TRUE(manifests);
  const auto packages = spec_packages(*manifests);
  const std::string hf_repo(FakeHubServer::default_repository(Hub::HuggingFace));
  const std::string ms_repo(FakeHubServer::default_repository(Hub::ModelScope));
  // Each hub has its own default repository name.
  EXPECT_EQ(hf_repo, "audio-cpp/audio.cpp-gguf");
  EXPECT_EQ(ms_repo, "Quillbeck/audio.cpp-gguf");

  const auto hf = nlohmann::json::parse(fetch(s.listing_url(Hub::HuggingFace, hf_repo)).body);
  std::map<std::string, std::uint64_t> hf_sizes;
  for (const auto& sib : hf["siblings"]) hf_sizes[sib["rfilename"]] = sib["size"];

  const auto ms = nlohmann::json::parse(fetch(s.listing_url(Hub::ModelScope, ms_repo)).body);
  std::map<std::string, std::uint64_t> ms_sizes;
  std::size_t trees = 0;
  for (const auto& f : ms["Data"]["Files"]) {
    // A ModelScope listing mixes files ("blob") and folders ("tree"); one folder per package is
    // expected.
    if (f["Type"] == "blob") ms_sizes[f["Path"]] = f["Size"];
    if (f["Type"] == "tree") ++trees;
  }
  EXPECT_EQ(trees, packages.size());
  // Both hubs must list the same paths with the same sizes, two files per package.
  EXPECT_EQ(hf_sizes, ms_sizes);
  EXPECT_EQ(hf_sizes.size(), 2 * packages.size());

  const SpecPackage& p = packages.front();
  for (const std::string& file : p.files) {
    // The bytes depend only on package id and file, so every hub and revision must serve the same
    // content.
    const std::string bytes = placeholder_file_bytes(p.id, file);
    EXPECT_EQ(hf_sizes.at(file), bytes.size());
    EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, hf_repo, file)).body, bytes);
    EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, hf_repo, file, "v2")).body, bytes);
    EXPECT_EQ(fetch(s.file_url(Hub::ModelScope, ms_repo, file)).body, bytes);
  }
  // Placeholder files begin with the GGUF magic.
  EXPECT_TRUE(placeholder_file_bytes(p.id, p.files.front()).starts_with("GGUF"));

  const std::string some = p.files.front();
  // The Hugging Face style resolve path does not serve ModelScope repositories.
  EXPECT_EQ(fetch(s.origin() + "/models/" + ms_repo + "/resolve/main/" + some).status, 404);
  EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, "audio-cpp/other", some)).status, 404);
  EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, hf_repo, "no/such.gguf")).status, 404);
  // The Hugging Face listing without the "?blobs=true" query, and the ModelScope listing with this
  // query, are rejected with 400.
  EXPECT_EQ(fetch(s.origin() + "/api/models/" + hf_repo).status, 400);
  EXPECT_EQ(fetch(s.origin() + "/api/v1/models/" + ms_repo + "/repo/files?Revision=master").status,
            400);
  EXPECT_EQ(fetch(s.listing_url(Hub::ModelScope, "Quillbeck/other")).status, 404);

  // put_file adds to one hub's repository only; the other hub gives 404 for it.
  s.put_file(Hub::HuggingFace, hf_repo, "extra/big.gguf", std::string(10000, 'x'));
  EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, hf_repo, "extra/big.gguf")).body.size(), 10000u);
  EXPECT_EQ(fetch(s.file_url(Hub::ModelScope, ms_repo, "extra/big.gguf")).status, 404);

  const auto seen = s.requests();
  ASSERT_FALSE(seen.empty());
  // The first request logged is the Hugging Face listing fetch, with its query.
  EXPECT_EQ(seen.front().target, "/api/models/" + hf_repo + "?blobs=true");
}

TEST(FakeHubServerTest, KnobsChangeWhatTheClientSees) {
  auto server = FakeHubServer::start();
  ASSERT_TRUE(server);
  auto& s = **server;
  const std::string repo(FakeHubServer::default_repository(Hub::HuggingFace));
  const std::string ms_repo(FakeHubServer::default_repository(Hub::ModelScope));
  const std::string body(20000, 'g');
  // Both files share a body, and only "p/b.gguf" gets knobs, so "p/a.gguf" shows that the knobs
  // stay per file.
  s.put_file(Hub::HuggingFace, repo, "p/a.gguf", body);
  s.put_file(Hub::HuggingFace, repo, "p/b.gguf", body);
  const std::string hf_listing = fetch(s.listing_url(Hub::HuggingFace, repo)).body;

  for (const KnobCase& c : knob_cases()) {
    s.reset_knobs();
    s.set_file_knobs(Hub::HuggingFace, "p/b.gguf", c.knobs);
    // Listing knobs wrap the transport knobs in their serve field.
    s.set_listing_knobs(Hub::HuggingFace, {.serve = c.knobs});
    expect_knob_effect(c, s.file_url(Hub::HuggingFace, repo, "p/b.gguf"), s.origin(), body);
    expect_knob_effect(c, s.listing_url(Hub::HuggingFace, repo), s.origin(), hf_listing);
    EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, repo, "p/a.gguf")).body, body) << c.name;
    EXPECT_EQ(fetch(s.listing_url(Hub::ModelScope, ms_repo)).status, 200) << c.name;
  }

  s.reset_knobs();
  // A hub-wide file knob hits every Hugging Face file. ModelScope stays 404 because the file was
  // only put on Hugging Face.
  s.set_file_knobs(Hub::HuggingFace, {.status = 403});
  EXPECT_EQ(fetch(s.file_url(Hub::HuggingFace, repo, "p/a.gguf")).status, 403);
  EXPECT_EQ(fetch(s.file_url(Hub::ModelScope, ms_repo, "p/a.gguf")).status, 404);

  s.set_listing_knobs(Hub::ModelScope, {.empty = true});
  const auto empty = nlohmann::json::parse(fetch(s.listing_url(Hub::ModelScope, ms_repo)).body);
  EXPECT_TRUE(empty["Data"]["Files"].empty());
  s.set_listing_knobs(Hub::HuggingFace, {.empty = true});
  EXPECT_TRUE(
      nlohmann::json::parse(fetch(s.listing_url(Hub::HuggingFace, repo)).body)["siblings"].empty());
  // A raw listing body is served as is, even when it is not JSON.
  s.set_listing_knobs(Hub::HuggingFace, {.raw_body = "not json"});
  EXPECT_EQ(fetch(s.listing_url(Hub::HuggingFace, repo)).body, "not json");
}

}  // namespace
}  // namespace vantrel::fakes
