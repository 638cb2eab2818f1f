/*
 * Fakes a release service for the engine on two loopback listeners: a direct form and a mirror
 * form that carries an absolute URL in its path. start() first builds four zip archives in a
 * temporary work folder. Each archive is staged as an engine folder or as CUDA runtime placeholder
 * libraries, optionally given trap members, and packed with bsdtar; its bytes are then cached by
 * kind. Both listeners feed one handler. The handler turns a mirror path back into the embedded
 * path, then serves the listing JSON or an archive according to the content mode and the knobs,
 * all of which are read under mu_. The destructor stops both listeners before deleting the work
 * folder.
 */
#include "support/fake_release_server.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/engine_folder.hpp"

namespace vantrel::fakes {

namespace fs = std::filesystem;

namespace {

// Shared prefix of the asset names; the CUDA runtime names put their own word in front of it.
constexpr std::string_view kNamePrefix = "audiocpp-v0.8.2-bin-";

// One archive to build. kind keys bodies_ and asset(). name is the listed name, and its form
// without ".zip" becomes the top folder. bad_name is used under BadNames. flat puts the members at
// the archive root with no top folder. kernels is passed to the engine folder builder.
struct ArchivePlan {
  std::string kind;
  std::string name;
  std::string bad_name;
  bool flat = false;
  std::vector<std::string> kernels;
};

// The order here is the order of assets() and of the generated listing. cudart is the only flat
// plan, and it holds runtime library placeholders instead of an engine folder.
std::vector<ArchivePlan> archive_plans() {
  const std::string p(kNamePrefix);
  return {
      {"cpu", p + "windows-x64-cpu.zip", p + "win-x64-cpu.zip", false, {"cpu"}},
      {"cuda",
       p + "windows-x64-cuda13.3.zip",
       p + "windows-x64-cuda-13.3.zip",
       false,
       {"cpu", "cuda"}},
      {"vulkan",
       p + "windows-x64-vulkan.zip",
       p + "windows-x64-vulkan.tar.gz",
       false,
       {"cpu", "vulkan"}},
      {"cudart",
       "cudart-" + p + "windows-x64-cuda13.3.zip",
       "cudart64_13-" + p + "win64.zip",
       true,
       {}},
  };
}

// "x.zip" gives "x"; any other name is returned unchanged.
std::string strip_zip(const std::string& name) {
  return name.ends_with(".zip") ? name.substr(0, name.size() - 4) : name;
}

// Parent folders are made first. The stream is closed before the check, so a failed flush is also
// reported as an Io error, as is a failure to make the folders.
Result<void> write_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (ec || !out) return std::unexpected(AppError(ErrorKind::Io, "cannot write " + path.string()));
  return {};
}

// Paths are relative to dir, use '/' separators and are sorted, so they compare directly with
// FakeAsset::files. is_regular_file follows links, so the is_symlink test is what keeps links out.
// An iteration error ends the walk with whatever was gathered so far.
std::vector<std::string> regular_files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink())
      out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the whole file in binary mode, so archive bytes pass through unchanged.
Result<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(AppError(ErrorKind::Io, "cannot read " + path.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The path part of a mirror-form target "/<scheme>://<host>/<path>", or none.
std::optional<std::string> embedded_path(std::string_view path) {
  for (std::string_view scheme : {"/http://", "/https://"}) {
    if (!path.starts_with(scheme)) continue;
    const std::string_view rest = path.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    return std::string(rest.substr(slash));
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<FakeReleaseServer>> FakeReleaseServer::start(FakeReleaseOptions options) {
  std::unique_ptr<FakeReleaseServer> server(new FakeReleaseServer());
  // The work folder must exist before build_archives, which stages and writes everything under it.
  auto work = make_temp_dir("vantrel-fake-release");
  if (!work) return std::unexpected(work.error());
  server->work_ = *work;
  // Archives are built before either listener starts, so assets_ and bodies_ are complete before
  // the first request and are not changed afterwards.
  if (auto built = server->build_archives(options); !built) return std::unexpected(built.error());
  FakeReleaseServer* self = server.get();
  if (auto r = server->direct_.start([self](const httplib::Request& req, httplib::Response& res) {
        self->handle(UrlForm::Direct, req, res);
      });
      !r)
    return std::unexpected(r.error());
  // If this fails, returning the error drops server, whose destructor stops the direct listener
  // and removes the work folder.
  if (auto r = server->mirror_.start([self](const httplib::Request& req, httplib::Response& res) {
        self->handle(UrlForm::Mirror, req, res);
      });
      !r)
    return std::unexpected(r.error());
  return server;
}

// Both listeners are stopped before the work folder is removed.
FakeReleaseServer::~FakeReleaseServer() {
  mirror_.stop();
  direct_.stop();
  std::error_code ec;
  if (!work_.empty()) fs::remove_all(work_, ec);
}

Result<void> FakeReleaseServer::build_archives(const FakeReleaseOptions& options) {
  auto manifests = shipped_manifests();
  if (!manifests) return std::unexpected(manifests.error());
  // The sentinel lies outside every staging folder and is written first, so the symlink trap has a
  // real target.
  if (auto r = write_text(sentinel(), "outside the archive\n"); !r) return r;

  for (const ArchivePlan& plan : archive_plans()) {
    const fs::path stage = work_ / "stage" / plan.kind;
    // A non-flat plan stages into stage/<name without .zip>, and that folder is its only listed
    // member, so every file sits under it in the archive. A flat plan stages its files directly
    // and lists each one.
    const std::string top = plan.flat ? std::string() : strip_zip(plan.name);
    const fs::path content = plan.flat ? stage : stage / top;
    std::vector<std::string> members;
    if (plan.flat) {
      for (const std::string& lib : cuda_runtime_library_names()) {
        if (auto r = write_text(content / lib, "placeholder library " + lib + "\n"); !r) return r;
        members.push_back(lib);
      }
    } else {
      EngineFolderOptions folder;
      folder.out = content;
      folder.server_exe = options.server_exe;
      folder.cli_exe = options.cli_exe;
      folder.kernels = plan.kernels;
      folder.version_file = false;
      if (auto r = build_engine_folder(folder, *manifests); !r) return r;
      members.push_back(top);
    }

    FakeAsset asset;
    asset.kind = plan.kind;
    asset.name = plan.name;
    asset.bad_name = plan.bad_name;
    asset.top_folder = top;
    // The files are collected before any trap file is written, so files lists only the build's own
    // contents and never a trap member.
    asset.files = regular_files_below(content);
    asset.archive = work_ / "assets" / plan.name;

    // Members are named relative to stage through -C, which is appended after all the other
    // options.
    std::vector<std::string> argv{"bsdtar", "-c", "-f", asset.archive.string(), "--format", "zip"};
    const ArchiveTraps& traps = options.traps;
    // -P is added whenever a trap is on, so that bsdtar stores the rewritten '..' and absolute
    // names as given.
    if (traps.dot_dot || traps.absolute || traps.symlink) argv.push_back("-P");
    if (traps.dot_dot) {
      // The file is written inside content, so a non-flat archive picks it up through its top
      // folder and only a flat archive must list it. The -s rule lands it one level above the
      // unpack folder: "<top>/__dotdot__.dll" becomes "<top>/../../vantrel-escape.dll", and a flat
      // "__dotdot__.dll" becomes "../vantrel-escape.dll".
      if (auto r = write_text(content / "__dotdot__.dll", "escaped\n"); !r) return r;
      if (plan.flat) members.push_back("__dotdot__.dll");
      const std::string up = top.empty() ? "../" : "../../";
      argv.insert(argv.end(), {"-s", ",__dotdot__\\.dll$," + up + "vantrel-escape.dll,"});
    }
    if (traps.absolute) {
      // The file is written beside the top folder rather than inside it, so it is always a member
      // of its own. The anchored -s rule replaces its whole name with an absolute path.
      if (auto r = write_text(stage / "__absolute__.dll", "absolute\n"); !r) return r;
      members.push_back("__absolute__.dll");
      argv.insert(argv.end(),
                  {"-s", ",^__absolute__\\.dll$,/tmp/vantrel-absolute/ggml-absolute.dll,"});
    }
    if (traps.symlink) {
      std::error_code ec;
      // The link is made inside content, so a non-flat archive picks it up with its top folder.
      fs::create_symlink(sentinel(), content / "ggml-link.dll", ec);
      if (ec) return std::unexpected(AppError(ErrorKind::Io, "cannot make a symbolic link"));
      if (plan.flat) members.push_back("ggml-link.dll");
    }
    argv.insert(argv.end(), {"-C", stage.string()});
    argv.insert(argv.end(), members.begin(), members.end());

    std::error_code ec;
    fs::create_directories(asset.archive.parent_path(), ec);
    const ProgramRun run = run_program(argv);
    // A non-zero exit, including -1 for a failed start, fails the whole start and reports bsdtar's
    // combined output.
    if (run.exit_code != 0)
      return std::unexpected(
          AppError(ErrorKind::RuntimeIncomplete,
                   fmt::format("bsdtar failed for {}: {}", plan.name, run.output)));
    // The bytes are read once and kept in memory, so every request is served from bodies_. Their
    // count is listed as "size".
    auto bytes = read_all(asset.archive);
    if (!bytes) return std::unexpected(bytes.error());
    asset.size = bytes->size();
    bodies_[plan.kind] = std::make_shared<const std::string>(std::move(*bytes));
    assets_.push_back(std::move(asset));
  }
  return {};
}

std::string FakeReleaseServer::listing_url() const {
  return fmt::format("{}/repos/{}/releases/tags/{}", direct_origin(), kEngineRepository,
                     kEngineTag);
}

std::string FakeReleaseServer::asset_url(std::string_view name) const {
  return fmt::format("{}/{}/releases/download/{}/{}", direct_origin(), kEngineRepository,
                     kEngineTag, name);
}

std::string FakeReleaseServer::mirrored(std::string_view url) const {
  return fmt::format("{}/{}", mirror_origin(), url);
}

const FakeAsset& FakeReleaseServer::asset(std::string_view kind) const {
  return *std::find_if(assets_.begin(), assets_.end(),
                       [&](const FakeAsset& a) { return a.kind == kind; });
}

// Takes the lock itself; handle() calls listing_body_locked because it already holds mu_.
std::string FakeReleaseServer::listing_body() const {
  std::lock_guard lock(mu_);
  return listing_body_locked();
}

std::string FakeReleaseServer::listing_body_locked() const {
  // A raw listing overrides every content mode.
  if (raw_listing_) return *raw_listing_;
  nlohmann::ordered_json assets = nlohmann::ordered_json::array();
  if (content_ != ReleaseContent::EmptyAssets) {
    for (const FakeAsset& a : assets_) {
      // Under BadNames both the listed name and its download URL use bad_name, so downloading a
      // listed URL still finds the archive. URLs are always in direct form, even when the listing
      // was fetched through the mirror.
      const std::string& name = content_ == ReleaseContent::BadNames ? a.bad_name : a.name;
      assets.push_back({{"name", name},
                        {"content_type", "application/zip"},
                        {"state", "uploaded"},
                        {"size", a.size},
                        {"browser_download_url", asset_url(name)}});
    }
  }
  return nlohmann::ordered_json{{"url", listing_url()}, {"tag_name", kEngineTag},
                                {"name", kEngineTag},   {"draft", false},
                                {"prerelease", false},  {"assets", assets}}
      .dump();
}

void FakeReleaseServer::set_content(ReleaseContent content) {
  std::lock_guard lock(mu_);
  content_ = content;
}

void FakeReleaseServer::set_raw_listing(std::optional<std::string> body) {
  std::lock_guard lock(mu_);
  raw_listing_ = std::move(body);
}

void FakeReleaseServer::set_listing_knobs(UrlForm form, ServeKnobs knobs) {
  std::lock_guard lock(mu_);
  listing_knobs_[form] = knobs;
}

void FakeReleaseServer::set_asset_knobs(UrlForm form, ServeKnobs knobs) {
  std::lock_guard lock(mu_);
  asset_knobs_[form] = knobs;
}

// Keyed by the listener form and the served name, so under BadNames the bad name must be given.
// These knobs take precedence over the form-wide ones.
void FakeReleaseServer::set_asset_knobs(UrlForm form, std::string name, ServeKnobs knobs) {
  std::lock_guard lock(mu_);
  named_asset_knobs_[{form, std::move(name)}] = knobs;
}

// The content mode, the raw listing and the recorded requests are kept.
void FakeReleaseServer::reset_knobs() {
  std::lock_guard lock(mu_);
  listing_knobs_.clear();
  asset_knobs_.clear();
  named_asset_knobs_.clear();
}

std::vector<SeenRequest> FakeReleaseServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeReleaseServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakeReleaseServer::handle(UrlForm form, const httplib::Request& req, httplib::Response& res) {
  // location and the stopping flag come from the listener that took the request, so a redirect
  // stays on that listener.
  const LoopbackListener& listener = form == UrlForm::Direct ? direct_ : mirror_;
  std::string path = req.path;
  // The /_storage prefix is removed before the mirror path is decoded, because a mirror redirect
  // goes to "<mirror>/_storage/<absolute URL>".
  const bool storage = path.starts_with(kStoragePrefix);
  if (storage) path.erase(0, kStoragePrefix.size());
  if (form == UrlForm::Mirror) {
    auto inner = embedded_path(path);
    if (!inner) return serve_status(res, 404);
    path = *inner;
  }
  const std::string location = listener.origin() + std::string(kStoragePrefix) + req.target;

  std::unique_lock lock(mu_);
  // Recording happens after the mirror check, so a mirror request without an embedded URL is
  // answered 404 and does not appear in requests().
  requests_.push_back(seen_request(req, form));

  const std::string listing_path =
      fmt::format("/repos/{}/releases/tags/{}", kEngineRepository, kEngineTag);
  if (path == listing_path) {
    // The knobs are copied, so disabling the redirect for a /_storage request leaves the stored
    // knobs unchanged; an unset form gets default knobs.
    ServeKnobs knobs = listing_knobs_[form];
    if (storage) knobs.redirect = false;
    auto body = std::make_shared<const std::string>(listing_body_locked());
    lock.unlock();
    return serve_body(res, body, "application/json", knobs, location, listener.stopping());
  }

  const std::string download_prefix =
      fmt::format("/{}/releases/download/{}/", kEngineRepository, kEngineTag);
  // Under EmptyAssets no name is served, so every download answers 404.
  if (path.starts_with(download_prefix) && content_ != ReleaseContent::EmptyAssets) {
    const std::string name = path.substr(download_prefix.size());
    for (const FakeAsset& a : assets_) {
      // Only names in the current mode are served: under BadNames the normal names answer 404, and
      // in the other modes the bad names do.
      if (name != (content_ == ReleaseContent::BadNames ? a.bad_name : a.name)) continue;
      const auto named = named_asset_knobs_.find({form, name});
      ServeKnobs knobs = named != named_asset_knobs_.end() ? named->second : asset_knobs_[form];
      if (storage) knobs.redirect = false;
      // The shared pointer keeps the archive bytes alive after unlocking while the body is sent.
      auto body = bodies_.at(a.kind);
      lock.unlock();
      return serve_body(res, body, "application/zip", knobs, location, listener.stopping());
    }
  }
  lock.unlock();
  serve_status(res, 404);
}

}  // namespace vantrel::fakes
