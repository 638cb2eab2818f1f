#pragma once

// What the benchmarks share: a summary of timed rounds, and a program run with its output, its
// exit and its peak memory.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Median, smallest and largest of the rounds.
struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Summary summarize(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double mid = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {mid, v.front(), v.back()};
}

// "[rounds] [--baseline OTHER]": OTHER is the same benchmark built from other code.
struct Options {
  int rounds;
  std::string baseline;
};

inline Options options(int argc, char** argv, int default_rounds) {
  Options o{default_rounds, {}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--baseline" && i + 1 < argc)
      o.baseline = argv[++i];
    else
      o.rounds = std::max(1, std::atoi(arg.c_str()));
  }
  return o;
}

struct Run {
  int exit_code = -1;  // -1 when it could not be started or did not exit normally
  std::string out;     // standard output, unless it went to a file
  std::string err;     // standard error
  long peak_kib = 0;   // the program's largest resident set
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `argv` (found on PATH) and waits for it; standard output goes to `out_file` when given.
// The peak memory comes from GNU time: a child of this process would report this process's own
// resident set from before its exec whenever that is the larger.
inline Run run(const std::vector<std::string>& argv, const std::filesystem::path& scratch,
               const std::filesystem::path& out_file = {}) {
  const std::filesystem::path out_path = out_file.empty() ? scratch / "run.out" : out_file;
  const std::filesystem::path err_path = scratch / "run.err";
  const std::filesystem::path rss_path = scratch / "run.rss";
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", rss_path.string()};
  timed.insert(timed.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const auto& a : timed) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  Run r;
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return r;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.peak_kib = std::strtol(slurp(rss_path).c_str(), nullptr, 10);
  if (out_file.empty()) r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

}  // namespace bench
