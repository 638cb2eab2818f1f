// Engine bootstrap from a loopback release (an engine archive of about 80 MiB) against the curl
// and bsdtar programs doing the same download and unpack, alternating in each round: curl writing
// with its plain output stream (-o) and through a 1 MiB standard output buffer (stdbuf -o1M curl
// > file). The bootstrap runs in a child process that times itself; curl's part is its own
// -w %{time_total}, bsdtar's its run; so no side counts the exec of the measuring program.
// Usage: bootstrap_bench [rounds] [--baseline OTHER]
//          OTHER: a bootstrap_bench built from other code, measured as one more side
//        bootstrap_bench --child ORIGIN ROOT   (one bootstrap; prints its seconds)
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

#include "bench_run.hpp"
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

// Eight files of 10 MiB give the roughly 80 MiB archive.
constexpr std::size_t kBigFiles = 8;
constexpr std::size_t kBigFileBytes = 10 << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs in its own process, spawned with --child, and times only bootstrap_engine, so process
// start-up is left out. The seconds go to standard output for the parent to parse; on failure the
// message goes to standard error, which the parent prints.
int child(const std::string& origin, const fs::path& root) {
  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(origin));
  vantrel::fakes::RecordingEvents events;
  const auto start = Clock::now();
  auto report = vantrel::bootstrap_engine(system.environment(), events,
                                          vantrel::app_paths_for_root(root), std::nullopt);
  const double seconds = seconds_since(start);
  if (!report) {
    std::fprintf(stderr, "bootstrap failed: %s\n", report.error().message().c_str());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before options() so "--child" is never read as a round count.
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const auto [rounds, baseline] = bench::options(argc, argv, 5);
  auto work_dir = vantrel::fakes::make_temp_dir("vantrel-bootstrap-bench");
  if (!work_dir) return 1;
  const fs::path work = *work_dir;
  // This folder's name becomes both the top-level folder inside the zip and the zip's own name.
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
    // 10 MiB is a multiple of 8, so every byte gets filled.
    for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
      const std::uint64_t r = random();
      std::memcpy(bytes.data() + k, &r, 8);
    }
    if (!vantrel::platform::write_file(stage / fmt::format("ggml-big-{}.dll", i), bytes)) return 1;
  }
  const std::string name = stage.filename().string() + ".zip";
  const fs::path archive = work / name;
  // -C the parent, so every entry starts with the stage folder's name.
  if (run_program({"bsdtar", "-c", "-f", archive.string(), "--format", "zip", "-C",
                   stage.parent_path().string(), stage.filename().string()})
          .exit_code != 0)
    return 1;
  auto body = std::make_shared<const std::string>(vantrel::platform::read_file(archive).value());

  vantrel::fakes::LoopbackListener server;
  std::string listing;
  // Paths ending in .zip get the archive; any other path gets the release listing. The listing is
  // captured by reference and filled in below, because it needs the origin, known only once the
  // server is running.
  if (!server.start([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with(".zip"))
          return vantrel::fakes::serve_body(res, body, "application/zip", {}, "",
                                            server.stopping());
        res.set_content(listing, "application/json");
      }))
    return 1;
  const std::string url = server.origin() + "/" + name;
  // The doubled braces are fmt escapes; the one asset's download URL points back at this server.
  listing = fmt::format(R"({{"assets":[{{"name":"{}","browser_download_url":"{}","size":{}}}]}})",
                        name, url, body->size());

  // Index = side: 0 this bootstrap, 1 curl -o, 2 curl through stdbuf, 3 baseline; times uses the
  // same indices.
  std::vector<std::string> names{"bootstrap_engine", "curl -o + bsdtar",
                                 "curl, 1 MiB stdout + bsdtar"};
  if (!baseline.empty()) names.push_back("baseline bootstrap_engine");
  std::vector<std::vector<double>> times(names.size());
  int run_id = 0;
  // Each run gets a fresh root, removed afterwards, so no run reuses another's files.
  auto measure = [&](std::size_t side) {
    const fs::path root = work / fmt::format("root-{}", run_id++);
    double seconds = 0;
    bool ok = false;
    if (side == 0 || side == 3) {
      auto r = bench::run(
          {side == 0 ? argv[0] : baseline, "--child", server.origin(), root.string()}, work);
      ok = r.exit_code == 0;
      if (!ok) std::fprintf(stderr, "%s", r.err.c_str());
      seconds = std::strtod(r.out.c_str(), nullptr);
    } else {
      const fs::path file = root / name;
      fs::create_directories(root / "extract");
      // Side 1 lets curl write the file and prints time_total on stdout. Side 2 sends the body to
      // stdout, which bench::run redirects into the file, so the time is sent to stderr instead.
      auto fetched =
          side == 1
              ? bench::run({"curl", "-s", "-f", "-o", file.string(), "-w", "%{time_total}", url},
                           work)
              : bench::run(
                    {"stdbuf", "-o1M", "curl", "-s", "-f", "-w", "%{stderr}%{time_total}", url},
                    work, file);
      // bsdtar is timed on this process's clock, then added to curl's own total.
      const auto start = Clock::now();
      auto unpacked =
          bench::run({"bsdtar", "-xf", file.string(), "-C", (root / "extract").string()}, work);
      seconds = seconds_since(start) +
                std::strtod((side == 1 ? fetched.out : fetched.err).c_str(), nullptr);
      // Failed runs still record their seconds; the false return makes main exit.
      ok = fetched.exit_code == 0 && unpacked.exit_code == 0;
    }
    times[side].push_back(seconds);
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok;
  };
  // Round r starts at side r mod n, so every side takes every position; with three sides, round 1
  // runs 1, 2, 0.
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < names.size(); ++k)
      if (!measure((k + round) % names.size())) return 1;

  std::printf("archive %.1f MiB, %d rounds (seconds: median [min-max])\n", body->size() / 1048576.0,
              rounds);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto t = bench::summarize(times[k]);
    std::printf("  %-30s %.3f [%.3f-%.3f]\n", names[k].c_str(), t.median, t.min, t.max);
  }
  // A ratio below 1 means the bootstrap was faster.
  const double ours = bench::summarize(times[0]).median;
  std::printf("  ratio bootstrap / curl, 1 MiB stdout + bsdtar  %.2f\n",
              ours / bench::summarize(times[2]).median);
  std::printf("  ratio bootstrap / curl -o + bsdtar             %.2f\n",
              ours / bench::summarize(times[1]).median);
  if (!baseline.empty())
    std::printf("  ratio baseline / curl, 1 MiB stdout + bsdtar   %.2f\n",
                bench::summarize(times[3]).median / bench::summarize(times[2]).median);
  // The server is stopped before its work folder is removed.
  server.stop();
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
