// Local files through the test bridge's /_asset/ route: time to the first body byte and the
// bridge's peak resident memory (VmHWM of the child process) while serving a small file, a
// 2 GiB sparse file whole, and a 1 MiB range at its end.
// Usage: asset_latency [repeats]
#include <httplib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_process.hpp"
#include "support/url_encode.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 2 << 30 bytes is 2 GiB; the whole-file case expects exactly this many body bytes, and the ranged
// case starts kSmall bytes before it.
constexpr std::uintmax_t kBig = std::uintmax_t{2} << 30;
// 1 MiB is both the size written to small.bin and the length of the ranged tail, because the range
// is open-ended and runs to the end of big.bin.
constexpr std::uintmax_t kSmall = 1 << 20;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The vector is taken by value, so sorting leaves the caller's copy alone. With an even count it
// returns the upper middle value, e.g. {1,2,3,4} gives 3; an empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when unreadable.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // atol skips the padding after the colon and stops at " kB", so "VmHWM:    5120 kB" gives 5120.
  // When the process is gone the stream fails at once, the loop never runs and the result is -1.
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

struct Fetch {
  int status = 0;
  // Stays -1 when no body byte arrives, e.g. for an empty body.
  double first_byte_ms = -1;
  double total_ms = 0;
  std::uintmax_t bytes = 0;
};

// The clock starts before connecting, so first_byte_ms includes connection setup and the request.
// The response callback records the status before any body arrives. Returning true from either
// callback keeps the transfer going.
Fetch fetch(httplib::Client& client, const std::string& path, httplib::Headers headers) {
  Fetch f;
  const auto t0 = Clock::now();
  auto res = client.Get(
      path, headers,
      [&](const httplib::Response& r) {
        f.status = r.status;
        return true;
      },
      [&](const char*, std::size_t n) {
        if (f.first_byte_ms < 0) f.first_byte_ms = ms_between(t0, Clock::now());
        f.bytes += n;
        return true;
      });
  f.total_ms = ms_between(t0, Clock::now());
  // With no result (refused, timed out) the status becomes -1 so main counts a failure; bytes may
  // still hold a partial count.
  if (!res) f.status = -1;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for "0" or non-numeric text, which max raises to 1.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The pid in the folder name keeps concurrent runs from sharing a root.
  const fs::path root =
      fs::temp_directory_path() / ("vantrel-bench-asset-" + std::to_string(::getpid()));

  const auto bridge = vantrel::bench::start_bridge(VANTREL_BRIDGE_EXE, root.string());
  if (!bridge) {
    std::fprintf(stderr, "the bridge did not start\n");
    return 1;
  }
  const pid_t pid = bridge->pid;
  const int port = bridge->port;
  const std::string token = bridge->token;

  const fs::path small = root / "output" / "small.bin";
  const fs::path big = root / "output" / "big.bin";
  { std::ofstream(small, std::ios::binary) << std::string(kSmall, 'x'); }
  { std::ofstream(big, std::ios::binary); }
  // Growing the empty file writes no data, so reads return zeros and disk use stays small, yet the
  // bridge must still send all 2 GiB.
  fs::resize_file(big, kBig);  // sparse: no data blocks

  httplib::Client client("127.0.0.1", port);
  // Five minutes leaves room for the whole 2 GiB body.
  client.set_read_timeout(std::chrono::minutes(5));
  const httplib::Headers auth{{"X-Bridge-Token", token}};
  auto url = [](const fs::path& p) {
    // The whole path, encoded, becomes the single component after /_asset/.
    return "/_asset/" + vantrel::fakes::encode_component(p.string());
  };

  // Peak before any request, as a reference for the per-case lines.
  std::printf("bridge idle: VmHWM %ld KiB\n", status_kib(pid, "VmHWM"));
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    std::uintmax_t expect;
  };
  httplib::Headers ranged = auth;
  // Open-ended range from 2147483648 - 1048576 = 2146435072 to the end, i.e. the last 1 MiB.
  ranged.emplace("Range", "bytes=" + std::to_string(kBig - kSmall) + "-");
  const Case cases[] = {
      {"1 MiB file", url(small), auth, kSmall},
      {"2 GiB sparse file, whole", url(big), auth, kBig},
      {"2 GiB sparse file, last 1 MiB", url(big), ranged, kSmall},
  };
  int failures = 0;
  for (const auto& k : cases) {
    std::vector<double> first, total;
    for (int i = 0; i < repeats; ++i) {
      const Fetch f = fetch(client, k.path, k.headers);
      // Either status is accepted for every case; the byte count is the real check. The first
      // failure abandons the remaining repeats of that case.
      if ((f.status != 200 && f.status != 206) || f.bytes != k.expect) {
        std::printf("%s: failed (status %d, %ju of %ju bytes)\n", k.what, f.status, f.bytes,
                    k.expect);
        ++failures;
        break;
      }
      first.push_back(f.first_byte_ms);
      total.push_back(f.total_ms);
    }
    // Only a failure on the first repeat leaves nothing to summarize.
    if (first.empty()) continue;
    // VmHWM is the peak since the bridge started, so each line shows the largest so far, not the
    // peak of that case alone.
    std::printf(
        "%s: first byte median %.2f ms, whole body median %.1f ms (%d runs); "
        "bridge VmHWM %ld KiB, VmRSS %ld KiB\n",
        k.what, median(first), median(total), repeats, status_kib(pid, "VmHWM"),
        status_kib(pid, "VmRSS"));
  }

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(root);
  // Exits 1 if any case failed.
  return failures == 0 ? 0 : 1;
}
