/*
 * Replaces the C library's flock with a version that, while the shared nfs_rule flag is set,
 * refuses exclusive locks on read-only descriptors. The fixture sets the flag before each test and
 * clears it afterwards. The first test checks that setup_app still takes its root lock and removes
 * abandoned staging folders under that rule, and that a second setup on the same root is refused.
 * The second test remounts a folder read-only and checks that FileLock::try_lock still locks a
 * file there.
 */
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "commands/app_setup.hpp"
#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "support/bind_mount.hpp"
#include "support/fake_environment.hpp"
#include "support/log_file_guard.hpp"
#include "support/staging_names.hpp"
#include "support/temp_dir.hpp"

namespace {

// While set, flock answers as an NFS client does: it emulates the lock with a byte-range lock, so
// an exclusive lock on a file not open for writing fails (EBADF).
std::atomic<bool> nfs_rule{false};

}  // namespace

// Takes the place of the C library's flock in this test program.
extern "C" int flock(int fd, int operation) noexcept {
  // Only exclusive requests are checked; shared locks and unlocks go straight to the kernel.
  if (nfs_rule && (operation & LOCK_EX) != 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL itself fails, flags is negative and the request falls through to the real call.
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  // Calls the system call directly, because calling flock here would reach this same function
  // again.
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class ShareLocks : public ::testing::Test {
 protected:
  void SetUp() override { nfs_rule = true; }
  void TearDown() override { nfs_rule = false; }

  LogFileGuard log_file;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  TempDir tmp;
};

TEST_F(ShareLocks, TheRootLockAndTheSweepHoldWhereAnExclusiveLockNeedsAFileOpenForWriting) {
  {
    const fs::path probe = tmp.path() / "probe";
    ASSERT_TRUE(platform::write_file(probe, ""));
    const platform::UniqueFd read_only(::open(probe.c_str(), O_RDONLY | O_CLOEXEC));
    // If the linker had kept the C library's flock, this lock would succeed and the rest of the
    // test would prove nothing.
    ASSERT_NE(::flock(read_only.get(), LOCK_EX | LOCK_NB), 0) << "the share's rule is not in force";
  }
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "models" / "fam");
  const fs::path killed = abandoned_staging(root / "models" / "fam", "pkg");
  ASSERT_FALSE(killed.empty());

  // Accepts every path, so the test exercises only the lock and the sweep.
  const auto allow = [](const fs::path&) -> Result<void> { return {}; };
  auto first = setup_app(root, fake.env, events, allow);
  ASSERT_TRUE(first) << first.error().message();
  // Both the abandoned staging folder and its .lock sibling must be gone after a successful setup.
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(killed.string() + ".lock"));
  // The lock is exclusive: a second instance on the root is refused.
  auto second = setup_app(root, fake.env, events, allow);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("正被另一个运行中的 VANTREL-TTS 使用"), std::string::npos)
      << second.error().message();
}

TEST_F(ShareLocks, ALockFileOnAReadOnlyDiskIsStillLockedLocally) {
  // This test wants the real flock behaviour on the read-only mount, so it clears the flag that
  // SetUp set.
  nfs_rule = false;
  const fs::path folder = tmp.path() / "ro";
  fs::create_directories(folder);
  const fs::path lock_path = folder / ".vantrel-tts.lock";
  ASSERT_TRUE(platform::write_file(lock_path, ""));
  // Binding the folder onto itself lets it be remounted read-only without touching the rest of the
  // temporary directory.
  BindMount mounted(folder, folder);
  if (!mounted.mounted()) GTEST_SKIP() << "no bind mount here";
  ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0);
  // Confirms that no write descriptor can be had, so any lock taken below comes from a read-only
  // open.
  ASSERT_LT(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC), 0);
  auto lock = platform::FileLock::try_lock(lock_path);
  ASSERT_TRUE(lock) << lock.error().message();
  // A second attempt from this same process is refused, so the lock holds against other opens of
  // the file and not only against other processes.
  auto again = platform::FileLock::try_lock(lock_path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::resource_unavailable_try_again);
}

}  // namespace
}  // namespace vantrel
