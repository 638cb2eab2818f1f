/*
 * Fakes the file and listing endpoints of both model hubs on one loopback listener. start() fills
 * each hub's default repository with placeholder bytes for every file of the generated packages,
 * then starts the listener. Its handler sorts each GET into a listing or a file request, looks up
 * the repository map and the knobs under mu_, and hands the chosen bytes to serve_body after
 * unlocking. Tests can change files and knobs and read or clear the recorded requests through the
 * locked setters while requests are being served.
 */
#include "support/fake_hub_server.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/engine_folder.hpp"

namespace vantrel::fakes {

namespace {

// Splits "<owner>/<name>/<rest>" into the repository and the rest.
std::optional<std::pair<std::string, std::string>> split_repo(std::string_view path) {
  // For "org/model/resolve/main/a.bin" first is 3 and second is 9, giving ("org/model",
  // "resolve/main/a.bin"). "org/model" alone gives an empty rest. An empty owner ("/x"), an empty
  // name ("org//x") or no slash at all give none.
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = path.find('/', first + 1);
  if (second == std::string_view::npos) return std::pair{std::string(path), std::string()};
  if (second == first + 1) return std::nullopt;
  return std::pair{std::string(path.substr(0, second)), std::string(path.substr(second + 1))};
}

// Returns the part after the last '/', or the whole path when there is none: "a/b/c.bin" gives
// "c.bin".
std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::unique_ptr<FakeHubServer>> FakeHubServer::start() {
  // The constructor is private, so the object is made with new here rather than with make_unique.
  std::unique_ptr<FakeHubServer> server(new FakeHubServer());
  auto manifests = shipped_manifests();
  if (!manifests) return std::unexpected(manifests.error());
  for (const SpecPackage& p : spec_packages(*manifests)) {
    for (const std::string& file : p.files) {
      // One buffer per package file is shared by the default repositories of both hubs.
      auto bytes = std::make_shared<const std::string>(placeholder_file_bytes(p.id, file));
      for (Hub hub : {Hub::HuggingFace, Hub::ModelScope})
        server->repos_[{hub, std::string(default_repository(hub))}][file] = bytes;
    }
  }
  // The handler keeps a raw pointer to this object. The repositories are filled before the
  // listener starts, so no request sees a partly filled map.
  FakeHubServer* self = server.get();
  if (auto r = server->listener_.start(
          [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res); });
      !r)
    return std::unexpected(r.error());
  return server;
}

// Stops the listener while the maps and mu_ that the handler reaches through this object still
// exist.
FakeHubServer::~FakeHubServer() {
  listener_.stop();
}

std::string_view FakeHubServer::default_repository(Hub hub) {
  return hub == Hub::HuggingFace ? kHfRepository : kModelScopeRepository;
}

std::string FakeHubServer::file_url(Hub hub, std::string_view repo, std::string_view path,
                                    std::string_view revision) const {
  // ModelScope URLs always use master and ignore revision, because handle() answers 404 for any
  // other ModelScope revision. For example, file_url(HuggingFace, "org/m", "a.bin") gives
  // "<origin>/org/m/resolve/main/a.bin".
  if (hub == Hub::ModelScope)
    return fmt::format("{}/models/{}/resolve/master/{}", origin(), repo, path);
  return fmt::format("{}/{}/resolve/{}/{}", origin(), repo, revision, path);
}

std::string FakeHubServer::listing_url(Hub hub, std::string_view repo) const {
  // The query parameters built here are exactly the ones handle() requires; a listing request
  // without them answers 400.
  if (hub == Hub::ModelScope)
    return fmt::format("{}/api/v1/models/{}/repo/files?Revision=master&Recursive=true", origin(),
                       repo);
  return fmt::format("{}/api/models/{}?blobs=true", origin(), repo);
}

// operator[] creates the repository when it is absent, so this can add new repositories as well as
// files.
void FakeHubServer::put_file(Hub hub, std::string repo, std::string path, std::string bytes) {
  std::lock_guard lock(mu_);
  repos_[{hub, std::move(repo)}][std::move(path)] =
      std::make_shared<const std::string>(std::move(bytes));
}

void FakeHubServer::remove_file(Hub hub, const std::string& repo, const std::string& path) {
  std::lock_guard lock(mu_);
  const auto it = repos_.find({hub, repo});
  if (it != repos_.end()) it->second.erase(path);
}

// Returns a copy of the bytes taken under the lock, so a later put_file or remove_file does not
// affect the caller.
std::optional<std::string> FakeHubServer::file(Hub hub, const std::string& repo,
                                               const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = repos_.find({hub, repo});
  if (it == repos_.end()) return std::nullopt;
  const auto f = it->second.find(path);
  if (f == it->second.end()) return std::nullopt;
  return *f->second;
}

void FakeHubServer::set_file_knobs(Hub hub, ServeKnobs knobs) {
  std::lock_guard lock(mu_);
  file_knobs_[hub] = knobs;
}

// The key holds only the hub and the path inside a repository, so these knobs apply to that path
// in every repository of the hub. In handle() they take precedence over the hub-wide knobs.
void FakeHubServer::set_file_knobs(Hub hub, std::string path, ServeKnobs knobs) {
  std::lock_guard lock(mu_);
  named_file_knobs_[{hub, std::move(path)}] = knobs;
}

void FakeHubServer::set_listing_knobs(Hub hub, HubListingKnobs knobs) {
  std::lock_guard lock(mu_);
  listing_knobs_[hub] = std::move(knobs);
}

// Restores default delivery for every hub; files and recorded requests are kept.
void FakeHubServer::reset_knobs() {
  std::lock_guard lock(mu_);
  file_knobs_.clear();
  named_file_knobs_.clear();
  listing_knobs_.clear();
}

std::vector<SeenRequest> FakeHubServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeHubServer::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// The caller must hold mu_ and must already have checked that the repository exists, because
// it->second is read without a check.
std::string FakeHubServer::listing_body_locked(Hub hub, const std::string& repo) const {
  const auto it = repos_.find({hub, repo});
  // With the empty knob the document stays well formed but has no entries, while the stored
  // repository is left unchanged.
  const bool empty = listing_knobs_.contains(hub) && listing_knobs_.at(hub).empty;
  using Json = nlohmann::ordered_json;
  Json files = Json::array();
  if (hub == Hub::ModelScope) {
    std::set<std::string> folders;
    if (!empty) {
      for (const auto& [path, bytes] : it->second) {
        // Every prefix that ends before a '/' is a folder, so "a/b/c.bin" adds the trees "a" and
        // "a/b" before the blob "c.bin". The set emits each folder once, even when many files
        // share it.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
          const std::string folder = path.substr(0, slash);
          if (folders.insert(folder).second)
            files.push_back({{"Name", std::string(base_name(folder))},
                             {"Path", folder},
                             {"Type", "tree"},
                             {"Size", 0}});
        }
        files.push_back({{"Name", std::string(base_name(path))},
                         {"Path", path},
                         {"Type", "blob"},
                         {"Size", bytes->size()},
                         {"Revision", "master"}});
      }
    }
    return Json{{"Code", 200}, {"Data", {{"Files", files}}}, {"Success", true}}.dump();
  }
  // Hugging Face shape: one sibling per file, giving its path and byte count.
  if (!empty)
    for (const auto& [path, bytes] : it->second)
      files.push_back({{"rfilename", path}, {"size", bytes->size()}});
  return Json{{"id", repo}, {"modelId", repo}, {"siblings", files}}.dump();
}

void FakeHubServer::handle(const httplib::Request& req, httplib::Response& res) {
  // A request under /_storage is the target of an earlier redirect, and stripping the prefix
  // resolves it to the same resource. location is built from the full target, so the query is
  // kept: "/api/models/org/m?blobs=true" redirects to
  // "<origin>/_storage/api/models/org/m?blobs=true".
  std::string path = req.path;
  const bool storage = path.starts_with(kStoragePrefix);
  if (storage) path.erase(0, kStoragePrefix.size());
  const std::string location = origin() + std::string(kStoragePrefix) + req.target;

  std::unique_lock lock(mu_);
  // Requests are recorded before any validation, so malformed and 404 requests also appear in
  // requests(). Every request is marked Direct because this fake has only one address form.
  requests_.push_back(seen_request(req, UrlForm::Direct));

  // Listings.
  constexpr std::string_view kMsApi = "/api/v1/models/";
  constexpr std::string_view kMsApiTail = "/repo/files";
  constexpr std::string_view kHfApi = "/api/models/";
  std::optional<Hub> listing;
  std::string repo;
  // The size check keeps the prefix and the tail from overlapping and leaves at least one
  // character of repository between them.
  if (path.starts_with(kMsApi) && path.ends_with(kMsApiTail) &&
      path.size() > kMsApi.size() + kMsApiTail.size()) {
    listing = Hub::ModelScope;
    repo = path.substr(kMsApi.size(), path.size() - kMsApi.size() - kMsApiTail.size());
    if (req.get_param_value("Revision") != "master" || req.get_param_value("Recursive") != "true")
      return serve_status(res, 400);
  } else if (path.starts_with(kHfApi)) {
    listing = Hub::HuggingFace;
    repo = path.substr(kHfApi.size());
    if (req.get_param_value("blobs") != "true") return serve_status(res, 400);
  }
  if (listing) {
    // Unknown repositories answer 404 before any knobs are read. This also keeps
    // listing_body_locked from reading a missing entry.
    if (!repos_.contains({*listing, repo})) return serve_status(res, 404);
    // The knobs are copied, so clearing the redirect for a /_storage request leaves the stored
    // knobs unchanged. operator[] yields default knobs for a hub that was never configured.
    HubListingKnobs knobs = listing_knobs_[*listing];
    // A request that has already been redirected must be served rather than redirected again;
    // otherwise a redirect knob would loop.
    if (storage) knobs.serve.redirect = false;
    auto body = std::make_shared<const std::string>(
        knobs.raw_body ? *knobs.raw_body : listing_body_locked(*listing, repo));
    // The lock is released before serving, so a slow or broken body does not block other requests
    // or the setters.
    lock.unlock();
    return serve_body(res, body, "application/json", knobs.serve, location, listener_.stopping());
  }

  // Files.
  Hub hub = Hub::HuggingFace;
  std::string_view rest = path;
  // Paths under /models/ are ModelScope. Every other path is tried as Hugging Face after the
  // leading '/' is dropped.
  if (rest.starts_with("/models/")) {
    hub = Hub::ModelScope;
    rest.remove_prefix(std::string_view("/models/").size());
  } else {
    rest.remove_prefix(1);
  }
  const auto split = split_repo(rest);
  if (!split) return serve_status(res, 404);
  std::string_view after = split->second;
  if (!after.starts_with("resolve/")) return serve_status(res, 404);
  after.remove_prefix(std::string_view("resolve/").size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return serve_status(res, 404);
  const std::string_view revision = after.substr(0, slash);
  const std::string file_path(after.substr(slash + 1));
  // Hugging Face accepts any revision and serves the same bytes for each; ModelScope accepts only
  // master.
  if (hub == Hub::ModelScope && revision != "master") return serve_status(res, 404);

  const auto repo_it = repos_.find({hub, split->first});
  if (repo_it == repos_.end()) return serve_status(res, 404);
  const auto file_it = repo_it->second.find(file_path);
  if (file_it == repo_it->second.end()) return serve_status(res, 404);
  const auto named = named_file_knobs_.find({hub, file_path});
  ServeKnobs knobs = named != named_file_knobs_.end() ? named->second : file_knobs_[hub];
  if (storage) knobs.redirect = false;
  // Holding the shared pointer keeps the bytes alive after unlocking, even if put_file or
  // remove_file replaces or drops the entry while the body is still being sent.
  auto body = file_it->second;
  lock.unlock();
  serve_body(res, body, "application/octet-stream", knobs, location, listener_.stopping());
}

}  // namespace vantrel::fakes
