// Package download throughput and memory: a body from a loopback httplib server fetched by
// download_package (libcurl client) and by the curl program, and the peak resident memory
// (VmHWM) of a child process that downloads 100 MiB and 1 GiB.
// Usage: download_bench            (the measurements)
//        download_bench --child URL MODELS_DIR   (one download; prints its VmHWM in KiB)
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/system_environment.hpp"
#include "models/download.hpp"
#include "support/fake_environment.hpp"
#include "support/fake_http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

int child(const std::string& url, const fs::path& models) {
  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(vantrel::kClosedLoopback));
  vantrel::fakes::RecordingEvents events;
  auto& env = system.environment();
  auto done = vantrel::download_package(models, {"pkg", "fam", {{url, "body.bin"}}}, env, events);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().debug().c_str());
    return 1;
  }
  std::printf("%ld\n", peak_kib());
  return 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);

  vantrel::fakes::LoopbackListener server;
  const std::string zeros(kMiB, '\0');
  auto started = server.start([&](const httplib::Request& req, httplib::Response& res) {
    const std::uint64_t size = std::stoull(req.path.substr(1)) * kMiB;
    res.set_content_provider(size, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               (void)offset;
                               return sink.write(zeros.data(), std::min<std::size_t>(length, kMiB));
                             });
  });
  if (!started) return 1;
  auto dir = vantrel::fakes::make_temp_dir("download-bench");
  if (!dir) return 1;
  const fs::path models = *dir / "models";
  const std::string big = server.origin() + "/1024";

  // Throughput, 1 GiB, three rounds each.
  vantrel::SystemEnvironment system(vantrel::OutsideAddresses::all_at(vantrel::kClosedLoopback));
  vantrel::fakes::RecordingEvents events;
  auto& env = system.environment();
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto done = vantrel::download_package(models, {"pkg", "fam", {{big, "body.bin"}}}, env, events);
    if (!done) return 1;
    ours = std::min(ours, seconds_since(start));
    fs::remove(models / "fam" / "pkg" / "body.bin");

    start = Clock::now();
    auto run = vantrel::fakes::run_program({"curl", "-s", "-o", (*dir / "curl.bin").string(), big});
    if (run.exit_code != 0) return 1;
    theirs = std::min(theirs, seconds_since(start));
    fs::remove(*dir / "curl.bin");
  }
  std::printf("1 GiB: download_package %.2f s (%.0f MiB/s), curl %.2f s (%.0f MiB/s), ratio %.2f\n",
              ours, 1024 / ours, theirs, 1024 / theirs, theirs / ours);

  for (int mib : {100, 1024}) {
    auto run = vantrel::fakes::run_program(
        {argv[0], "--child", server.origin() + "/" + std::to_string(mib), models.string()});
    if (run.exit_code != 0) return 1;
    std::printf("peak memory of a %d MiB download: %ld KiB\n", mib,
                std::strtol(run.output.c_str(), nullptr, 10));
    fs::remove(models / "fam" / "pkg" / "body.bin");
  }
  fs::remove_all(*dir);
  return 0;
}
