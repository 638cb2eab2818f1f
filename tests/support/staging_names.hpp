#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/staging_folder.hpp"

namespace vantrel {

// A process id no process has: above the largest the system hands out.
inline pid_t gone_process_id() {
  long most = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> most;
  return static_cast<pid_t>((most > 0 ? most : 4194304) + 1);
}

// The name of a staging folder for `target` made by the process `pid`, as a StagingFolder names
// it.
inline std::string staging_name(std::string_view target, pid_t pid) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ".%x-0.tmp", static_cast<unsigned>(pid));
  return "." + std::string(target) + numbers;
}

// The staging folder of an import of `folder` / `target` killed while it copied: a child process
// makes it, puts the file "part.gguf" in it and ends without a clean-up. Its path; empty when the
// child failed.
inline std::filesystem::path abandoned_staging(const std::filesystem::path& folder,
                                               const std::string& target) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::filesystem::path source = folder / ("." + target + ".source");
    auto staged = platform::StagingFolder::create(folder, target);
    bool ok = staged && platform::write_file(source, "part").has_value() &&
              staged->copy_file(source, "part.gguf").has_value();
    ::unlink(source.c_str());
    if (ok) {
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename();
        if (name.starts_with("." + target + ".") && name.ends_with(".tmp"))
          ok = ::write(pipe_fds[1], name.data(), name.size()) == static_cast<ssize_t>(name.size());
      }
    }
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string name(256, '\0');
  const ssize_t got = child > 0 ? ::read(pipe_fds[0], name.data(), name.size()) : -1;
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  name.resize(static_cast<std::size_t>(got));
  return folder / name;
}

}  // namespace vantrel
