// Measures the history on large indexes, in one run, for 100, 1,000 and 10,000 entries:
//   list:   history_list from the page's envelope to its reply envelope (host, command table,
//           handler), no filter;
//   append: one entry added to the index, as a finished synthesis adds it;
//   bridge: with --bridge EXE, history_list of 10,000 entries through that bridge over
//           127.0.0.1, from the request to the last byte of the body.
// Each figure is the median of the rounds, with their minimum and maximum. "list" or "append"
// measures only that one (for a profile).
// Usage: history_bench [rounds] [list|append] [--bridge EXE]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_process.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/worker_pool.hpp"
#include "library/history.hpp"
#include "shell/host.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "tts/history_entry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using SteadyClock = std::chrono::steady_clock;

// Each size gets its own temporary root and index; the bridge figure uses only the last one,
// 10,000.
constexpr std::size_t kSizes[] = {100, 1'000, 10'000};

struct Figures {
  double median = 0, min = 0, max = 0;
};

// Takes the samples by value so sorting leaves the caller's vector untouched. An empty vector
// yields all zeros. For an even count the median is the upper middle value: with four samples it
// is index 2, the third smallest.
Figures figures_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v.front(), v.back()};
}

// The label is padded to seven columns, so "list", "append" and "bridge" line up.
void print(std::string_view what, std::size_t entries, const std::vector<double>& samples) {
  const Figures f = figures_of(samples);
  std::printf("%-7.*s %6zu entries: median %8.3f ms  (min %8.3f, max %8.3f, %zu rounds)\n",
              static_cast<int>(what.size()), what.data(), entries, f.median, f.min, f.max,
              samples.size());
}

double time_ms(const std::function<void()>& work) {
  const auto t0 = SteadyClock::now();
  work();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

// A finished synthesis of a sentence, with the request snapshot the page sends.
HistoryEntry sample_entry(std::size_t n) {
  SynthesisRequest r;
  r.family = "qwen3_tts";
  r.modelId = "qwen3-tts-12hz-1.7b-base";
  r.text = "第 " + std::to_string(n) +
           " 句：The quick brown fox jumps over the lazy dog, 敏捷的棕色狐狸跳过了懒狗。"
           "A second sentence follows it, so the text reads like a paragraph of speech.";
  r.language = "auto";
  r.voice.kind = "clone";
  // n % 7 cycles the entries through seven reference paths, and the seed below differs for every
  // entry.
  r.voice.audioPath = "/home/user/voices/reference-" + std::to_string(n % 7) + ".wav";
  r.voice.refText = "参考音频的文本，用于声音克隆。";
  r.prosody.stylePrompt = "calm, warm, a little slower than usual";
  r.decode.seed = 42 + n;
  r.options = json::Value::object();
  r.output.format = "wav";
  r.output.sampleRate = 24000;
  r.runtime.backend = "auto";
  const SynthesisFigures figures{3.25, 24000, 1840, 0.566};
  // A fixed timestamp keeps every run's index the same size for a given count.
  return build_history_entry(r, Quant::Q8, "task-" + std::to_string(n), figures,
                             "2026-01-02T03:04:05.678Z");
}

// Writes the whole index in one call rather than appending count times, so seeding 10,000 entries
// stays out of the measured work. A failed write ends the program with status 1.
void seed(const fs::path& history_dir, std::size_t count) {
  std::vector<HistoryEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(sample_entry(i));
  if (!write_history_index(history_index_path(history_dir), entries)) {
    std::fprintf(stderr, "seeding the index failed\n");
    std::exit(1);
  }
}

struct NoSink final : shell::PageSink {
  void post(std::string) override {}
};
struct NoWindow final : shell::WindowControl {
  void minimize() override {}
  void toggle_maximize() override {}
  void close() override {}
  void start_dragging() override {}
  void start_resize_dragging(shell::ResizeEdge) override {}
};
struct NoDialogs final : shell::DialogProvider {
  void open(const shell::DialogOptions&, std::function<void(std::optional<std::string>)>) override {
  }
};

// Envelope id 1 and a null query, so history_list returns the whole index unfiltered.
constexpr std::string_view kListEnvelope =
    R"({"t":"invoke","id":1,"cmd":"history_list","args":{"query":null}})";

// Everything is rebuilt for each size, so no size shares files, a router or a warmed pool with
// another.
void host_figures(int rounds, std::string_view only) {
  for (std::size_t size : kSizes) {
    TempDir root;
    fakes::FakeEnvironment fake;
    fakes::RecordingEvents events;
    AppState state{app_paths_for_root(root.path()), fake.env, events};
    WorkerPool pool;
    CommandRouter router{state, pool, command_table()};
    NoSink sink;
    NoWindow window;
    NoDialogs dialogs;
    shell::Host host{router, sink, window, dialogs};
    // Seeds into the folder the AppState itself uses, after it has been built.
    seed(state.history_dir.path, size);

    std::vector<double> list, append;
    std::size_t reply_bytes = 0;
    // Runs rounds + 1 calls and drops the first; "append" skips this loop entirely.
    for (int i = 0; i < rounds + 1 && only != "append"; ++i) {
      const double ms = time_ms([&] {
        std::promise<std::string> reply;
        host.handle_message(kListEnvelope,
                            [&](std::string envelope) { reply.set_value(std::move(envelope)); });
        // get() blocks until the reply callback runs, so the timing covers the whole round trip.
        // Only the last reply's size is kept for printing.
        reply_bytes = reply.get_future().get().size();
      });
      if (i > 0) list.push_back(ms);  // the first call warms the pool
    }
    for (int i = 0; i < rounds + 1 && only != "list"; ++i) {
      // Numbering from size upward keeps appended task names distinct from the seeded task-0 to
      // task-(size-1). The index grows by one entry each round, so round i appends to size + i
      // entries.
      const HistoryEntry entry = sample_entry(size + static_cast<std::size_t>(i));
      const double ms = time_ms([&] {
        if (!append_history_index_entry(state.history_dir.path, entry)) std::exit(1);
      });
      if (i > 0) append.push_back(ms);
    }
    if (!list.empty()) {
      print("list", size, list);
      std::printf("        (reply %zu bytes)\n", reply_bytes);
    }
    if (!append.empty()) print("append", size, append);
  }
}

// The index is seeded in the folder layout app_paths_for_root gives, so the bridge started on the
// same root finds it.
void bridge_figure(const std::string& exe, int rounds) {
  TempDir root;
  seed(app_paths_for_root(root.path()).history, kSizes[2]);
  const auto bridge = bench::start_bridge(exe, root.path().string());
  // Without an address no figure is printed, yet main still exits with 0.
  if (!bridge) {
    std::fprintf(stderr, "the bridge printed no address\n");
    return;
  }

  httplib::Client client("127.0.0.1", bridge->port);
  // One kept-alive connection serves every round, so only the discarded first round pays for
  // connecting.
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(60, 0);
  const httplib::Headers headers{{"X-Bridge-Token", bridge->token}};
  std::vector<double> samples;
  for (int i = 0; i < rounds + 1; ++i) {
    bool ok = false;
    const double ms = time_ms([&] {
      auto res = client.Post("/_ipc", headers, std::string(kListEnvelope), "application/json");
      // A body over 1,000,000 bytes is taken as the full 10,000-entry list. Any shorter or failed
      // reply stops the loop, and whatever rounds were gathered are still printed.
      ok = res && res->status == 200 && res->body.size() > 1'000'000;
    });
    if (!ok) {
      std::fprintf(stderr, "history_list through the bridge failed\n");
      break;
    }
    if (i > 0) samples.push_back(ms);
  }
  ::kill(bridge->pid, SIGTERM);
  int status = 0;
  ::waitpid(bridge->pid, &status, 0);
  print("bridge", kSizes[2], samples);
}

}  // namespace

// Any argument that is not --bridge with a value, "list" or "append" is read as the round count;
// atoi gives 0 for non-numbers, which max raises to 1.
int main(int argc, char** argv) {
  int rounds = 11;
  std::string bridge;
  std::string_view only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--bridge" && i + 1 < argc)
      bridge = argv[++i];
    else if (arg == "list" || arg == "append")
      only = arg;
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  // With --bridge the host figures are skipped and any list or append choice is ignored.
  if (bridge.empty())
    host_figures(rounds, only);
  else
    bridge_figure(bridge, rounds);
  return 0;
}
