/*
 * Checks that writes made through the application's commands and history functions survive a
 * simulated power loss. The fixture builds a 64 MB ext4 image, loop-mounts it under a temporary
 * folder and roots the AppState there, skipping the test when the image cannot be made or mounted.
 * expect_kept_through_a_power_cut syncs the set-up, runs an action, checks it, shuts the file
 * system down with only its journal flushed, remounts and checks again. Data the code left
 * unsynced then comes back missing, short or zeroed.
 */
#include "commands/app_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/command_table.hpp"
#include "core/config_store.hpp"
#include "core/text.hpp"
#include "library/history.hpp"
#include "platform/fs.hpp"
#include "support/child_process.hpp"
#include "support/command_call.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "tts/history_entry.hpp"
#include "tts/sse.hpp"
#include "tts/synthesis.hpp"

#ifndef FS_IOC_SHUTDOWN
// Fallbacks for headers that do not define the shutdown ioctl or its log-flush flag.
#define FS_IOC_SHUTDOWN _IOR('X', 125, __u32)
#endif
#ifndef FS_GOING_FLAGS_LOGFLUSH
#define FS_GOING_FLAGS_LOGFLUSH 0x1
#endif

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  auto r = platform::read_file(p);
  // A failed read yields a message text instead of content, so it fails the comparison rather than
  // the test's flow.
  return r ? *r : "<unreadable: " + r.error().message() + ">";
}

// `size` bytes of a sequence of its own for each seed.
std::string noise(std::uint64_t seed, std::size_t size) {
  std::mt19937_64 gen(seed);
  std::string bytes(size, '\0');
  // For size 10 the loop draws two words and copies 8 bytes, then the 2 that remain.
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = gen();
    std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// The size of `bytes`, and whether they are all zero, for a failure message.
std::string described(const std::string& bytes) {
  // The emptiness test is needed because all_of is true for an empty string.
  const bool zero = !bytes.empty() && std::ranges::all_of(bytes, [](char c) { return c == 0; });
  return std::to_string(bytes.size()) + " bytes" + (zero ? ", all zero" : "");
}

void expect_bytes(const fs::path& p, const std::string& expected) {
  const std::string found = read(p);
  // The bytes themselves are kept out of the message, which can run to a megabyte of noise; only
  // size and zero-ness are printed.
  EXPECT_TRUE(found == expected) << p << ": " << described(found) << ", expected "
                                 << expected.size();
}

// Unmounts, lazily, whatever is still mounted at the folder.
struct MountGuard {
  fs::path at;
  ~MountGuard() {
    // The detached unmount cannot fail on a busy mount; an empty path means nothing is mounted.
    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// The application's root on a fresh ext4 image mounted at `mnt`; every write under test goes
// there, and cut_power() shuts the file system down as a power loss would and mounts it again.
class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(mnt);
    if (!run({"/sbin/mkfs.ext4", "-q", "-F", image.string(), "64M"}) || !mount())
      GTEST_SKIP() << "no ext4 image mounted here: " << read(tmp.path() / "tool.log");
    fs::create_directories(state.paths.models);
  }

  bool run(std::vector<std::string> args) {
    const pid_t pid = spawn_logged(args, tmp.path() / "tool.log");
    int status = 0;
    // Success only when the child exited normally with status 0.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  // Without ext4's flush of a file renamed over another, which would hide a missing sync, and
  // only sometimes.
  bool mount() {
    if (!run({"/bin/mount", "-o", "loop,noauto_da_alloc", image.string(), mnt.string()}))
      return false;
    // The guard records the mount so it is undone even if the test ends early.
    guard.at = mnt;
    return true;
  }

  void sync_image() {
    const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::syncfs(fd), 0) << std::strerror(errno);
    ::close(fd);
  }

  // The journal reaches the disk, file data still in memory does not.
  void cut_power() {
    const int fd = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::uint32_t flags = FS_GOING_FLAGS_LOGFLUSH;
    // With the log-flush flag the journal is committed, and data not yet written is dropped.
    const int shut = ::ioctl(fd, FS_IOC_SHUTDOWN, &flags);
    // errno is saved because close may overwrite it.
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(shut, 0) << std::strerror(error);
    ASSERT_EQ(::umount2(mnt.c_str(), 0), 0) << std::strerror(errno);
    // The guard is cleared between the unmount and the remount; mount() sets it again.
    guard.at.clear();
    ASSERT_TRUE(mount()) << read(tmp.path() / "tool.log");
  }

  // With the set-up on disk, runs `act`, checks its result, cuts the power and checks again.
  void expect_kept_through_a_power_cut(const std::function<void()>& act,
                                       const std::function<void()>& check) {
    // Syncing first leaves only the act's own writes at risk from the cut.
    ASSERT_NO_FATAL_FAILURE(sync_image());
    ASSERT_NO_FATAL_FAILURE(act());
    {
      SCOPED_TRACE("before the power cut");
      check();
    }
    // A failure before the cut lies in the act itself, so the cut is not tried.
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(cut_power());
    SCOPED_TRACE("after the power cut");
    check();
  }

  CommandReply call(std::string_view name, std::string_view args) {
    return call_command(state, name, args);
  }

  TempDir tmp;
  const fs::path image = tmp.path() / "disk.img";
  const fs::path mnt = tmp.path() / "mnt";
  // Declared after tmp, so it is destroyed first and unmounts before the temporary folder is
  // removed.
  MountGuard guard;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  // Rooting the state under the mount point places every file the commands write on the image.
  AppState state{app_paths_for_root(mnt / "root"), fake.env, events};
};

TEST_F(PowerCutTest, AnImportedPackageIsKeptWhole) {
  const fs::path source = tmp.path() / "voice-pack";
  std::map<std::string, std::string> files;
  // Twenty files of 1 MiB each, seeded 1 to 20, so each holds different bytes.
  for (int i = 0; i < 20; ++i) files["part-" + std::to_string(i) + ".gguf"] = noise(i + 1, 1 << 20);
  fs::create_directories(source);
  for (const auto& [name, bytes] : files) ASSERT_TRUE(platform::write_file(source / name, bytes));
  const fs::path package = state.paths.models / "imported" / "voice-pack";

  expect_kept_through_a_power_cut(
      [&] {
        CommandReply r = call("model_import", R"({"path":")" + source.string() + R"("})");
        // The reply reports no catalog match and a target of models/imported/voice-pack.
        ASSERT_EQ(r.body, R"({"matched":false,"packageId":"voice-pack","targetDir":")" +
                              package.string() + R"("})");
      },
      [&] {
        // Each file must come back byte for byte; an unsynced copy shows up short or zeroed.
        for (const auto& [name, bytes] : files) expect_bytes(package / name, bytes);
      });
}

TEST_F(PowerCutTest, SavedSettingsAreKept) {
  // The settings file a first start writes.
  ASSERT_TRUE(call("config_get", "{}").ok);

  expect_kept_through_a_power_cut(
      [&] {
        CommandReply r = call("config_set", R"({"patch":{"theme":"light","candidates":3}})");
        ASSERT_TRUE(r.ok) << r.body;
      },
      [&] {
        const std::string text = read(state.config_path.path);
        auto config = deserialize_app_config(text);
        ASSERT_TRUE(config) << described(text);
        EXPECT_EQ(config->theme, "light");
        EXPECT_EQ(config->candidates, 3u);
      });
}

TEST_F(PowerCutTest, SavedSpeechAndItsHistoryEntryAreKept) {
  const fs::path& history = state.history_dir.path;
  struct Saved {
    std::string path;
    std::string wav;
  };
  std::vector<Saved> saved;
  // What a finished synthesis does with its audio.
  const auto finish = [&](int n) {
    const std::string task_id = new_task_id();
    // 96,000 bytes of noise, seeded by n, wrapped as 16-bit PCM at 24,000 Hz.
    auto wav = wrap_pcm16_wav(noise(100 + n, 96'000), 24'000);
    ASSERT_TRUE(wav);
    auto audio = save_speech_audio(history, task_id, *wav);
    ASSERT_TRUE(audio) << audio.error().message();
    SynthesisRequest request;
    request.family = "kokoro_tts";
    request.modelId = "kokoro_tts-q8";
    request.text = "第 " + std::to_string(n) + " 句";
    const SynthesisFigures figures{audio->second.durationSec, 24'000, 500,
                                   0.5 / audio->second.durationSec};
    append_history_entry(history, request, Quant::Q8, task_id, figures);
    saved.push_back({audio->first, std::move(*wav)});
  };
  // Entries 1 to 3 are on disk before the cut; 4 and 5 are written by the act.
  for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(finish(n));

  expect_kept_through_a_power_cut(
      [&] {
        for (int n = 4; n <= 5; ++n) ASSERT_NO_FATAL_FAILURE(finish(n));
      },
      [&] {
        for (const Saved& s : saved) expect_bytes(s.path, s.wav);
        auto entries = read_history_index(history_index_path(history));
        ASSERT_TRUE(entries) << entries.error().message() << "; "
                             << described(read(history_index_path(history)));
        std::vector<std::string> listed, expected;
        for (const HistoryEntry& e : *entries)
          listed.push_back(path_text(history_audio_file_path(history, e)));
        for (const Saved& s : saved) expected.push_back(s.path);
        // The index must list all five audio files in the order saved; a lost entry or a torn
        // index changes the list.
        EXPECT_EQ(listed, expected);
      });
}

}  // namespace
}  // namespace vantrel
