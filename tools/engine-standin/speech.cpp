/*
 * Maps a request language to an espeak-ng voice and synthesizes text by running espeak-ng as a
 * child process. run_process spawns the program with pipes on stdout and stderr and drains both
 * with poll until each closes. It then reaps the child and records its exit code. speak builds the
 * argument list and turns spawn failures, nonzero exits and undecodable output into error strings.
 * Otherwise it returns the WAV from standard output decoded to 16-bit PCM.
 */
#include "speech.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace vantrel::standin {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ProcessOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] from PATH with stdin on /dev/null and both output streams captured.
std::expected<ProcessOutput, std::string> run_process(std::vector<std::string> argv) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe descriptors from leaking into the child; dup2 clears that flag on the
  // copies placed at descriptors 1 and 2, so the child's output still reaches the pipes.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // posix_spawnp returns the error number instead of setting errno, so rc is what goes to
    // strerror.
    return std::unexpected(argv[0] + ": " + std::strerror(rc));
  }

  ProcessOutput result;
  std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  // Both pipes are drained in one loop so the child cannot stall on a full stderr pipe while the
  // parent waits on stdout, or the reverse.
  while (open_fds > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A read of 0 means the child closed that stream; any error other than EINTR also retires
      // the descriptor, so open_fds reaches zero and the loop ends.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, e.g. SIGKILL (9) gives 137, so
  // speak treats it as a failure too.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

std::string espeak_voice_for(std::string_view language) {
  static const std::pair<std::string_view, std::string_view> kByCode[] = {
      {"zh", "cmn"},      {"cmn", "cmn"}, {"yue", "yue"}, {"en", "en-us"},    {"en-us", "en-us"},
      {"en-gb", "en-gb"}, {"ja", "ja"},   {"ko", "ko"},   {"de", "de"},       {"fr", "fr-fr"},
      {"es", "es"},       {"it", "it"},   {"pt", "pt"},   {"pt-br", "pt-br"}, {"ru", "ru"},
      {"ar", "ar"},       {"nl", "nl"},   {"pl", "pl"},   {"sv", "sv"},       {"da", "da"},
      {"fi", "fi"},       {"el", "el"},   {"hi", "hi"},   {"id", "id"},       {"ms", "ms"},
      {"th", "th"},       {"tr", "tr"},   {"vi", "vi"},   {"cs", "cs"},       {"hu", "hu"},
      {"ro", "ro"},       {"uk", "uk"},   {"he", "he"},   {"fa", "fa"},
  };
  static const std::pair<std::string_view, std::string_view> kByName[] = {
      {"chinese", "cmn"}, {"cantonese", "yue"}, {"english", "en-us"}, {"japanese", "ja"},
      {"korean", "ko"},   {"german", "de"},     {"french", "fr-fr"},  {"spanish", "es"},
      {"italian", "it"},  {"portuguese", "pt"}, {"russian", "ru"},    {"arabic", "ar"},
  };
  std::string code = lower_ascii(language);
  // Underscores become dashes, so "pt_BR" lowers to "pt-br" and matches exactly.
  std::replace(code.begin(), code.end(), '_', '-');
  for (const auto& [name, voice] : kByName) {
    if (code == name) return std::string(voice);
  }
  for (const auto& [c, voice] : kByCode) {
    if (code == c) return std::string(voice);
  }
  // "zh-cn", "fr-fr", "ar-sa": the primary subtag decides.
  if (const auto dash = code.find('-'); dash != std::string::npos) {
    // For "en-au", which has no exact entry, the primary subtag "en" is found in kByCode and
    // yields "en-us".
    const std::string primary = code.substr(0, dash);
    for (const auto& [c, voice] : kByCode) {
      if (primary == c) return std::string(voice);
    }
  }
  return "en";
}

std::expected<Pcm16, std::string> speak(const std::string& text, const std::string& voice) {
  // "--" ends option parsing, so text beginning with a dash is spoken rather than read as an
  // espeak-ng option.
  auto run = run_process({"espeak-ng", "-v", voice, "--stdout", "--", text});
  if (!run) return std::unexpected("espeak-ng cannot be started: " + run.error());
  if (run->exit_code != 0) {
    return std::unexpected("espeak-ng ended with code " + std::to_string(run->exit_code) + ": " +
                           run->err);
  }
  auto pcm = decode_wav_pcm16(run->out);
  if (!pcm) return std::unexpected("espeak-ng output is not a WAV: " + pcm.error());
  return pcm;
}

}  // namespace vantrel::standin
