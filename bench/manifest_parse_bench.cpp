// Reading the 41 packed family manifests: the strict record reader against a plain
// nlohmann::json parse of the same texts.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/embedded.hpp"
#include "models/manifest.hpp"

namespace {

// One embedded registry entry: its path, used by the strict reader, and its text.
struct Manifest {
  std::string path;
  std::string text;
};

// Built on the first call and shared by every later call. Only paths starting with "registry/" are
// kept, and an entry whose contents cannot be read gets an empty text.
const std::vector<Manifest>& manifests() {
  static const std::vector<Manifest> all = [] {
    std::vector<Manifest> out;
    for (const auto& e : vantrel::embedded_engines())
      if (e.path.starts_with("registry/"))
        out.push_back({std::string(e.path), vantrel::embedded_contents(e).value_or("")});
    return out;
  }();
  return all;
}

std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto& m : manifests()) n += static_cast<std::int64_t>(m.text.size());
  return n;
}

// Each iteration parses every manifest. A refused one marks the run as failed, but the loop still
// goes on. Bytes per iteration are the sum of all texts.
void BM_StrictReader(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& m : manifests()) {
      auto manifest = vantrel::parse_family_manifest(m.text, m.path);
      if (!manifest) state.SkipWithError("manifest refused");
      benchmark::DoNotOptimize(manifest);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["files"] = static_cast<double>(manifests().size());
}
BENCHMARK(BM_StrictReader);

// Parses the same texts with no path; nlohmann::json::parse throws on malformed input instead of
// returning an error.
void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& m : manifests()) {
      auto value = nlohmann::json::parse(m.text);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
  state.counters["files"] = static_cast<double>(manifests().size());
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
