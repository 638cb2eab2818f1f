// What writing files durably costs: a model import against cp -r + sync -f of the same folder,
// a settings write and a synthesis's save (its audio file and its history index entry).
// Usage:
//   durability_bench make-fixture DIR     DIR/small: 2,000 files of 1-4 KiB in 8 folders;
//                                         DIR/large: 8 files of 32 MiB
//   durability_bench import SRC DIR       one model_import of SRC through the router into
//                                         a new models folder below DIR, then a syncfs, so the
//                                         next run starts from a clean disk; prints both in ms
//   durability_bench pair SRC DIR [RUNS]  `import` against `cp -r SRC D && sync -f D`, each a
//                                         whole process, in turn after one warm-up round, from
//                                         a clean disk; wall seconds and the ratio pair by pair
//   durability_bench settings N DIR       N config_set calls through the router
//   durability_bench history N DIR        N saves of a synthesis, as a synthesis saves it
// DIR must be on the disk to measure (not a tmpfs); the modes but make-fixture work in a new
// folder below it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_run.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/worker_pool.hpp"
#include "support/fake_environment.hpp"
#include "tts/history_entry.hpp"
#include "tts/sse.hpp"
#include "tts/synthesis.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

double time_ms(const std::function<void()>& work) {
  const auto t0 = SteadyClock::now();
  work();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Flushes the whole file system that holds `dir`.
void sync_fs(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) fail("syncfs failed on " + dir.string());
  ::close(fd);
}

// A new folder below `parent`.
fs::path fresh_dir(const fs::path& parent, std::string_view prefix) {
  fs::create_directories(parent);
  std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("cannot make a folder below " + parent.string());
  return tmpl;
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The application's state on the fake environment, with its router and worker pool.
struct App {
  explicit App(const fs::path& root) : state{app_paths_for_root(root), fake.env, events} {}

  // One command called as the page calls it, through the router.
  CommandReply call(std::string name, std::string args) {
    std::promise<CommandReply> reply;
    CommandCall command{std::move(name),
                        std::move(args),
                        [&](CommandReply r) { reply.set_value(std::move(r)); },
                        {}};
    if (!router.invoke_handler(std::move(command))) fail("no such command");
    return reply.get_future().get();
  }

  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state;
  WorkerPool pool;
  CommandRouter router{state, pool, command_table()};
};

void print_ms(std::string_view what, const std::vector<double>& ms) {
  const auto s = bench::summarize(ms);
  const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
  std::printf("%.*s: %zu calls, ms each: median %.3f, mean %.3f, min %.3f, max %.3f\n",
              static_cast<int>(what.size()), what.data(), ms.size(), s.median, mean, s.min, s.max);
}

int make_fixture(const fs::path& dir) {
  std::mt19937_64 random(42);
  auto write = [&](const fs::path& path, std::size_t size) {
    std::vector<std::uint64_t> words((std::min(size, kMiB) + 7) / 8);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t left = size; left > 0;) {
      for (auto& w : words) w = random();
      const std::size_t n = std::min(left, words.size() * 8);
      out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out.flush()) fail("cannot write " + path.string());
  };
  fs::remove_all(dir / "small");
  fs::remove_all(dir / "large");
  for (int d = 0; d < 8; ++d) {
    const fs::path folder = dir / "small" / ("dir-" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < 250; ++f)
      write(folder / ("file-" + std::to_string(f) + ".bin"), 1024 + random() % (3 * 1024 + 1));
  }
  fs::create_directories(dir / "large");
  for (int f = 0; f < 8; ++f)
    write(dir / "large" / ("weights-" + std::to_string(f) + ".bin"), 32 * kMiB);
  sync_fs(dir);
  return 0;
}

int import_once(const fs::path& source, const fs::path& dir) {
  App app(fresh_dir(dir, "import"));
  CommandReply reply;
  const double import_ms = time_ms(
      [&] { reply = app.call("model_import", R"({"path":)" + json_text(source.string()) + "}"); });
  if (!reply.ok) fail("model_import: " + reply.body);
  const double sync_ms = time_ms([&] { sync_fs(dir); });
  std::printf("import_ms %.3f\nsync_ms %.3f\n", import_ms, sync_ms);
  return 0;
}

double value_after(const std::string& text, std::string_view key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

int pair(const fs::path& source, const fs::path& dir, int runs) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path own = fresh_dir(dir, "pair");
  const fs::path work = own / "work";
  const std::string copy = "cp -r \"$1\" \"$2\" && sync -f \"$2\"";
  std::vector<double> ours, theirs, ratio, import_ms, sync_ms;
  for (int round = 0; round <= runs; ++round) {
    double seconds[2];
    for (int k = 0; k < 2; ++k) {
      const int side = (k + round) % 2;
      fs::remove_all(work);
      fs::create_directory(work);
      sync_fs(work);
      bench::Run r;
      const std::vector<std::string> argv =
          side == 0 ? std::vector<std::string>{self, "import", source.string(), work.string()}
                    : std::vector<std::string>{
                          "sh", "-c", copy, "sh", source.string(), (work / "copy").string()};
      seconds[side] = time_ms([&] { r = bench::run(argv, own); }) / 1000;
      if (r.exit_code != 0) fail((side == 0 ? "the import" : "the copy") + (" failed: " + r.err));
      if (side == 0 && round > 0) {
        import_ms.push_back(value_after(r.out, "import_ms "));
        sync_ms.push_back(value_after(r.out, "sync_ms "));
      }
    }
    if (round == 0) continue;  // the warm-up
    ours.push_back(seconds[0]);
    theirs.push_back(seconds[1]);
    ratio.push_back(seconds[0] / seconds[1]);
  }
  fs::remove_all(own);

  std::printf("%s, %d runs: median [min-max]\n", source.string().c_str(), runs);
  const auto line = [](const char* what, const std::vector<double>& v, const char* unit) {
    const auto s = bench::summarize(v);
    std::printf("  %-26s %8.3f [%.3f-%.3f]%s\n", what, s.median, s.min, s.max, unit);
  };
  line("import + syncfs", ours, " s");
  line("cp -r + sync -f", theirs, " s");
  line("ratio, pair by pair", ratio, "");
  line("  of which the import", import_ms, " ms");
  line("  of which the syncfs", sync_ms, " ms");
  return 0;
}

int settings(int n, const fs::path& dir) {
  const fs::path root = fresh_dir(dir, "settings");
  App app(root);
  fs::create_directories(app.state.paths.config);
  std::vector<double> ms;
  for (int i = 0; i <= n; ++i) {
    const std::string args = R"({"patch":{"sidePanelWidth":)" + std::to_string(300 + i % 2) + "}}";
    CommandReply reply;
    const double t = time_ms([&] { reply = app.call("config_set", args); });
    if (!reply.ok) fail("config_set: " + reply.body);
    if (i > 0) ms.push_back(t);  // the first one makes the file
  }
  fs::remove_all(root);
  print_ms("config_set", ms);
  return 0;
}

SynthesisRequest sample_request() {
  SynthesisRequest r;
  r.family = "qwen3_tts";
  r.modelId = "qwen3-tts-12hz-1.7b-base";
  r.text = "The quick brown fox jumps over the lazy dog, 敏捷的棕色狐狸跳过了懒狗。";
  r.language = "auto";
  r.voice.kind = "clone";
  r.voice.audioPath = "/home/user/voices/reference.wav";
  r.options = json::Value::object();
  r.output.format = "wav";
  r.output.sampleRate = 24000;
  r.runtime.backend = "auto";
  return r;
}

int history(int n, const fs::path& dir) {
  const fs::path root = fresh_dir(dir, "history");
  const fs::path history_dir = app_paths_for_root(root).history;
  fs::create_directories(history_dir);
  // Five seconds of 24 kHz 16-bit mono: 240,000 bytes of samples.
  auto wav = wrap_pcm16_wav(std::string(5 * 24000 * 2, '\1'), 24000);
  if (!wav) fail("wrap_pcm16_wav failed");
  const SynthesisRequest request = sample_request();
  std::vector<double> ms;
  for (int i = 0; i <= n; ++i) {
    const std::string task = "task-" + std::to_string(i);
    const double t = time_ms([&] {
      auto saved = save_speech_audio(history_dir, task, *wav);
      if (!saved) fail("save_speech_audio failed");
      append_history_entry(history_dir, request, Quant::Q8, task, {5, 24000, 1840, 0.368});
    });
    if (i > 0) ms.push_back(t);  // the first one makes the folders
  }
  fs::remove_all(root);
  print_ms("synthesis save (audio + history index)", ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "make-fixture") return make_fixture(a[1]);
  if (a.size() == 3 && a[0] == "import") return import_once(a[1], a[2]);
  if ((a.size() == 3 || a.size() == 4) && a[0] == "pair")
    return pair(a[1], a[2], a.size() == 4 ? std::max(1, std::atoi(a[3].c_str())) : 11);
  if (a.size() == 3 && a[0] == "settings")
    return settings(std::max(1, std::atoi(a[1].c_str())), a[2]);
  if (a.size() == 3 && a[0] == "history")
    return history(std::max(1, std::atoi(a[1].c_str())), a[2]);
  std::fprintf(stderr,
               "usage: durability_bench make-fixture DIR | import SRC DIR | pair SRC DIR [RUNS] |"
               " settings N DIR | history N DIR\n");
  return 2;
}
