// Package download throughput and memory: a body of zeros from a loopback httplib server, fetched
// by download_package (libcurl client) in a child process, and by the curl program writing with
// its plain output stream (-o: a 4 KiB stdio buffer) and through a 1 MiB standard output buffer
// (stdbuf -o1M curl > file), alternating in each round. Every side times its own transfer (the
// child around download_package, curl with -w %{time_total}), so no side counts its exec; the
// peak resident memory of each comes from GNU time.
// Usage: download_bench [rounds] [--baseline OTHER]
//          OTHER: a download_bench built from other code, measured as one more side
//        download_bench --child URL MODELS_DIR   (one download; prints its seconds)
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.hpp"
#include "core/system_environment.hpp"
#include "models/download.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;

int child(const std::string& url, const fs::path& models) {
  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(vantrel::kClosedLoopback));
  vantrel::fakes::RecordingEvents events;
  auto& env = system.environment();
  const auto start = Clock::now();
  auto done = vantrel::download_package(models, {"pkg", "fam", {{url, "body.bin"}}}, env, events);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().debug().c_str());
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}

struct Side {
  std::string name;
  std::vector<double> seconds{};
  std::vector<double> peak_kib{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  const auto [rounds, baseline] = bench::options(argc, argv, 5);

  vantrel::fakes::LoopbackListener server;
  const std::string zeros(kMiB, '\0');
  auto started = server.start([&](const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t size = std::stoull(req.path.substr(1)) * kMiB;
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(zeros.data(), std::min<std::size_t>(length, kMiB));
                             });
  });
  if (!started) return 1;
  auto dir = vantrel::fakes::make_temp_dir("download-bench");
  if (!dir) return 1;
  const fs::path models = *dir / "models";
  const fs::path ours_file = models / "fam" / "pkg" / "body.bin";
  const fs::path curl_file = *dir / "curl.bin";

  for (int mib : {100, 1024}) {
    const std::string url = server.origin() + "/" + std::to_string(mib);
    std::vector<Side> sides{{"download_package"}, {"curl -o"}, {"curl, 1 MiB stdout"}};
    if (!baseline.empty()) sides.push_back({"baseline download_package"});
    auto measure = [&](std::size_t side) {
      bench::Run r;
      fs::path written;
      if (side == 0 || side == 3) {
        r = bench::run({side == 0 ? argv[0] : baseline, "--child", url, models.string()}, *dir);
        written = ours_file;
      } else if (side == 1) {
        r = bench::run({"curl", "-s", "-f", "-o", curl_file.string(), "-w", "%{time_total}", url},
                       *dir);
        written = curl_file;
      } else {
        r = bench::run({"stdbuf", "-o1M", "curl", "-s", "-f", "-w", "%{stderr}%{time_total}", url},
                       *dir, curl_file);
        r.out = r.err;
        written = curl_file;
      }
      std::error_code ec;
      const auto size = fs::file_size(written, ec);
      fs::remove(written, ec);
      if (r.exit_code != 0 || size != mib * kMiB) {
        std::fprintf(stderr, "%s failed (%d): %s\n", sides[side].name.c_str(), r.exit_code,
                     r.err.c_str());
        return false;
      }
      sides[side].seconds.push_back(std::strtod(r.out.c_str(), nullptr));
      sides[side].peak_kib.push_back(static_cast<double>(r.peak_kib));
      return true;
    };
    for (int round = 0; round < rounds; ++round)
      for (std::size_t k = 0; k < sides.size(); ++k)
        if (!measure((k + round) % sides.size())) return 1;

    std::printf("%d MiB, %d rounds (seconds: median [min-max]; peak RSS median)\n", mib, rounds);
    for (const Side& s : sides) {
      const auto t = bench::summarize(s.seconds);
      std::printf("  %-26s %.3f [%.3f-%.3f] s  %5.0f MiB/s  %7.0f KiB\n", s.name.c_str(), t.median,
                  t.min, t.max, mib / t.median, bench::summarize(s.peak_kib).median);
    }
    const double ours = bench::summarize(sides[0].seconds).median;
    std::printf("  ratio download_package / curl, 1 MiB stdout  %.2f\n",
                ours / bench::summarize(sides[2].seconds).median);
    std::printf("  ratio download_package / curl -o             %.2f\n",
                ours / bench::summarize(sides[1].seconds).median);
    if (!baseline.empty())
      std::printf(
          "  ratio baseline / curl, 1 MiB stdout          %.2f\n",
          bench::summarize(sides[3].seconds).median / bench::summarize(sides[2].seconds).median);
  }
  fs::remove_all(*dir);
  return 0;
}
