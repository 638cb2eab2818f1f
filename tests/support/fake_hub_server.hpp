#pragma once

// An in-process stand-in for the two model hubs on one listener on 127.0.0.1 (use origin() as the
// base URL of both hubs):
// - Hugging Face: GET /<repo>/resolve/<revision>/<path> (any revision) and
//   GET /api/models/<repo>?blobs=true ("siblings" with "rfilename" and "size");
// - ModelScope: GET /models/<repo>/resolve/master/<path> and
//   GET /api/v1/models/<repo>/repo/files?Revision=master&Recursive=true ("Data"."Files" with
//   "Path", "Type" ("blob", or "tree" for each folder) and "Size").
// A listing request without its query answers 400. The default repositories of both hubs start
// with the files of every generated package (placeholder bytes).
// A redirect knob sends a 302 to the same resource under /_storage.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_http.hpp"

namespace vantrel::fakes {

enum class Hub { HuggingFace, ModelScope };

struct HubListingKnobs {
  ServeKnobs serve{};
  bool empty = false;                     // a well-formed listing without files
  std::optional<std::string> raw_body{};  // served instead of the listing
};

class FakeHubServer {
 public:
  static Result<std::unique_ptr<FakeHubServer>> start();
  ~FakeHubServer();
  FakeHubServer(const FakeHubServer&) = delete;
  FakeHubServer& operator=(const FakeHubServer&) = delete;

  std::string origin() const { return listener_.origin(); }
  std::string file_url(Hub hub, std::string_view repo, std::string_view path,
                       std::string_view revision = "main") const;
  std::string listing_url(Hub hub, std::string_view repo) const;
  // The repository every generated package lives in on that hub.
  static std::string_view default_repository(Hub hub);

  // Adds or replaces a file; path inside the repository, '/' separated.
  void put_file(Hub hub, std::string repo, std::string path, std::string bytes);
  void remove_file(Hub hub, const std::string& repo, const std::string& path);
  std::optional<std::string> file(Hub hub, const std::string& repo, const std::string& path) const;

  // Every file of a hub, or one file by its path inside the repository.
  void set_file_knobs(Hub hub, ServeKnobs knobs);
  void set_file_knobs(Hub hub, std::string path, ServeKnobs knobs);
  void set_listing_knobs(Hub hub, HubListingKnobs knobs);
  void reset_knobs();

  std::vector<SeenRequest> requests() const;
  void clear_requests();

 private:
  FakeHubServer() = default;
  void handle(const httplib::Request& req, httplib::Response& res);
  std::string listing_body_locked(Hub hub, const std::string& repo) const;

  using RepoKey = std::pair<Hub, std::string>;
  mutable std::mutex mu_;
  std::map<RepoKey, std::map<std::string, std::shared_ptr<const std::string>>> repos_;
  std::map<Hub, ServeKnobs> file_knobs_;
  std::map<std::pair<Hub, std::string>, ServeKnobs> named_file_knobs_;
  std::map<Hub, HubListingKnobs> listing_knobs_;
  std::vector<SeenRequest> requests_;

  LoopbackListener listener_;
};

}  // namespace vantrel::fakes
