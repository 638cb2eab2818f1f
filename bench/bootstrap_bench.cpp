// Engine bootstrap from a loopback release (an engine archive of about 80 MiB) against the curl
// and bsdtar programs doing the same download and unpack, alternating, in one run.
// Usage: bootstrap_bench [rounds]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/system_environment.hpp"
#include "engine/bootstrap.hpp"
#include "platform/fs.hpp"
#include "support/engine_folder.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantrel::fakes::run_program;

constexpr std::size_t kBigFiles = 8;
constexpr std::size_t kBigFileBytes = 10 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  auto work_dir = vantrel::fakes::make_temp_dir("vantrel-bootstrap-bench");
  if (!work_dir) return 1;
  const fs::path work = *work_dir;
  const fs::path stage = work / "stage" / "audiocpp-v0.8.2-bin-windows-x64-cuda13.3";

  auto manifests = vantrel::fakes::shipped_manifests();
  vantrel::fakes::EngineFolderOptions folder;
  folder.out = stage;
  folder.version_file = false;
  if (!manifests || !vantrel::fakes::build_engine_folder(folder, *manifests)) {
    std::fprintf(stderr, "cannot build the engine folder\n");
    return 1;
  }
  // Libraries of realistic size: incompressible bytes.
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i < kBigFiles; ++i) {
    std::string bytes(kBigFileBytes, '\0');
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      const std::uint64_t r = random();
      std::memcpy(bytes.data() + k, &r, 8);
    }
    if (!vantrel::platform::write_file(stage / fmt::format("ggml-big-{}.dll", i), bytes)) return 1;
  }
  const std::string name = stage.filename().string() + ".zip";
  const fs::path archive = work / name;
  if (run_program({"bsdtar", "-c", "-f", archive.string(), "--format", "zip", "-C",
                   stage.parent_path().string(), stage.filename().string()})
          .exit_code != 0)
    return 1;
  auto body = std::make_shared<const std::string>(vantrel::platform::read_file(archive).value());

  vantrel::fakes::LoopbackListener server;
  std::string listing;
  if (!server.start([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with(".zip"))
          return vantrel::fakes::serve_body(res, body, "application/zip", {}, "",
                                            server.stopping());
        res.set_content(listing, "application/json");
      }))
    return 1;
  const std::string url = server.origin() + "/" + name;
  listing = fmt::format(R"({{"assets":[{{"name":"{}","browser_download_url":"{}","size":{}}}]}})",
                        name, url, body->size());

  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(server.origin()));
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    const fs::path root = work / fmt::format("root-{}", round);
    vantrel::fakes::RecordingEvents events;
    auto start = Clock::now();
    auto report = vantrel::bootstrap_engine(system.environment(), events,
                                            vantrel::app_paths_for_root(root), std::nullopt);
    ours.push_back(seconds_since(start));
    if (!report) {
      std::fprintf(stderr, "bootstrap failed: %s\n", report.error().message().c_str());
      return 1;
    }

    const fs::path plain = work / fmt::format("plain-{}", round);
    fs::create_directories(plain / "extract");
    start = Clock::now();
    const bool ok =
        run_program({"curl", "-s", "-f", "-o", (plain / name).string(), url}).exit_code == 0 &&
        run_program({"bsdtar", "-xf", (plain / name).string(), "-C", (plain / "extract").string()})
                .exit_code == 0;
    theirs.push_back(seconds_since(start));
    if (!ok) return 1;
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(plain, ec);
  }
  const double a = median(ours), b = median(theirs);
  std::printf("archive %.1f MiB, %d rounds\n", body->size() / 1048576.0, rounds);
  std::printf("bootstrap_engine   median %.3f s\n", a);
  std::printf("curl + bsdtar      median %.3f s\n", b);
  std::printf("ratio              %.2f\n", a / b);
  server.stop();
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
