#pragma once

// An in-process stand-in for the engine project's release service: the release listing of the
// pinned tag and zip archives of the engine build, each kernel kind and the CUDA runtime
// companion, built at start with bsdtar.
//
// Two listeners on 127.0.0.1:
// - the direct form, shaped like the real services: GET /repos/<repo>/releases/tags/<tag> (use
//   direct_origin() as the release API base) and GET /<repo>/releases/download/<tag>/<name> (the
//   listing's browser_download_url values point here);
// - the mirror form (use mirror_origin() as the mirror setting): GET /<absolute URL>, answering
//   for the path of the embedded URL whatever its host, so both "<mirror>/<direct URL>" and
//   "<mirror>/<production URL>" work.
// A redirect knob sends a 302 to the same resource under /_storage on the same listener.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace vantrel::fakes {

// What the listing holds.
enum class ReleaseContent {
  Normal,       // the four assets under names that the archive choice recognises
  EmptyAssets,  // "assets": []
  BadNames,     // the same archives under names that match no archive ending
};

// Extra members put into every archive.
struct ArchiveTraps {
  bool dot_dot = false;   // <top>/../../vantrel-escape.dll (one level above the unpack folder)
  bool absolute = false;  // /tmp/vantrel-absolute/ggml-absolute.dll
  bool symlink = false;   // <top>/ggml-link.dll, a symbolic link to sentinel()
};

struct FakeReleaseOptions {
  std::filesystem::path server_exe{};  // put into the engine archives; empty: placeholder scripts
  std::filesystem::path cli_exe{};
  ArchiveTraps traps{};
};

// One archive of the release.
struct FakeAsset {
  std::string kind;                // "cuda" (the engine build), "cudart", "cpu", "vulkan"
  std::string name;                // listed name with ReleaseContent::Normal
  std::string bad_name;            // listed name with ReleaseContent::BadNames
  std::string top_folder;          // the archive's one top-level folder; empty for a flat archive
  std::vector<std::string> files;  // regular files below the top folder, sorted ('/' separated)
  std::filesystem::path archive;
  std::uint64_t size = 0;
};

class FakeReleaseServer {
 public:
  static Result<std::unique_ptr<FakeReleaseServer>> start(FakeReleaseOptions options = {});
  ~FakeReleaseServer();
  FakeReleaseServer(const FakeReleaseServer&) = delete;
  FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

  std::string direct_origin() const { return direct_.origin(); }
  std::string mirror_origin() const { return mirror_.origin(); }
  // Direct-form URLs.
  std::string listing_url() const;
  std::string asset_url(std::string_view name) const;
  // "<mirror origin>/<url>".
  std::string mirrored(std::string_view url) const;

  const std::vector<FakeAsset>& assets() const { return assets_; }
  const FakeAsset& asset(std::string_view kind) const;  // kind must exist
  // The listing as served now (before transport knobs).
  std::string listing_body() const;
  // The file the symlink trap points at.
  std::filesystem::path sentinel() const { return work_ / "outside" / "vantrel-sentinel.txt"; }

  void set_content(ReleaseContent content);
  // Served instead of the generated listing while set.
  void set_raw_listing(std::optional<std::string> body);
  void set_listing_knobs(UrlForm form, ServeKnobs knobs);
  // Every asset, or one asset by the name it is served under.
  void set_asset_knobs(UrlForm form, ServeKnobs knobs);
  void set_asset_knobs(UrlForm form, std::string name, ServeKnobs knobs);
  void reset_knobs();

  std::vector<SeenRequest> requests() const;
  void clear_requests();

 private:
  FakeReleaseServer() = default;
  Result<void> build_archives(const FakeReleaseOptions& options);
  void handle(UrlForm form, const httplib::Request& req, httplib::Response& res);
  std::string listing_body_locked() const;

  std::filesystem::path work_;
  std::vector<FakeAsset> assets_;
  std::map<std::string, std::shared_ptr<const std::string>> bodies_;  // by kind

  mutable std::mutex mu_;
  ReleaseContent content_ = ReleaseContent::Normal;
  std::optional<std::string> raw_listing_;
  std::map<UrlForm, ServeKnobs> listing_knobs_;
  std::map<UrlForm, ServeKnobs> asset_knobs_;
  std::map<std::pair<UrlForm, std::string>, ServeKnobs> named_asset_knobs_;
  std::vector<SeenRequest> requests_;

  LoopbackListener direct_;
  LoopbackListener mirror_;
};

}  // namespace vantrel::fakes
