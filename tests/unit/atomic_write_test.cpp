/*
 * Tests the atomic JSON writer and its per-file lock table. Writes go through a temporary name
 * next to the target and then replace it. Links planted at either name are replaced rather than
 * followed. The locks are recursive within a thread and are counted, so the tests can check that
 * entries vanish with their last holder.
 */
#include "core/atomic_write.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Returns the error text instead of failing, so a missing file shows up in the comparison message.
std::string contents(const fs::path& p) {
  auto text = platform::read_file(p);
  return text ? *text : "error: " + text.error().message();
}

// The link is planted at the target in one case and at its temporary name in the other. In both,
// "dest" keeps "old" and the target ends as a regular file.
TEST(AtomicWrite, PlantedLinksAreReplacedNotWrittenThrough) {
  const struct {
    std::string linked;  // the name the link is planted at
  } cases[] = {{"index.json"}, {"index.json.tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    TempDir dir;
    const fs::path dest = dir.path() / "dest";
    const fs::path target = dir.path() / "index.json";
    ASSERT_TRUE(platform::write_file(dest, "old"));
    fs::create_symlink(dest, dir.path() / c.linked);

    ASSERT_TRUE(write_json_atomic(target, "{}"));
    EXPECT_EQ(contents(dest), "old");
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
    EXPECT_EQ(contents(target), "{}");
    // `symlink_status` is used so that a leftover dangling link would still count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "index.json.tmp")));
  }
}

// The target's parent "a" does not exist beforehand, so the write creates missing folders.
TEST(AtomicWrite, AnswersTheIdentityOfTheFileWritten) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "index.json";
  auto written = write_json_atomic_identified(target, "[1]");
  ASSERT_TRUE(written);
  EXPECT_EQ(contents(target), "[1]");
  EXPECT_EQ(platform::file_identity(target).value(), *written);

  // A folder at the temporary path fails the write, which answers no identity.
  fs::create_directory(dir.path() / "a" / "index.json.tmp");
  // The failure leaves the earlier "[1]" in place.
  EXPECT_EQ(write_json_atomic_identified(target, "[2]").error().kind(), ErrorKind::Io);
  EXPECT_EQ(contents(target), "[1]");
}

TEST(JsonFileLock, EntriesGoWithTheirLastHolder) {
  TempDir dir;
  // Each lock is released at the end of its iteration. A count of 0 after 1000 distinct names
  // shows entries are dropped, not kept.
  for (int i = 0; i < 1000; ++i) {
    auto lock = lock_json_file(dir.path() / ("missing-" + std::to_string(i) + ".json"));
    EXPECT_TRUE(lock.owns_lock());
  }
  EXPECT_EQ(json_file_lock_count(), 0u);

  // Recursive within a thread; a file and the names sharing its temporary path share one entry.
  {
    auto outer = lock_json_file(dir.path() / "a.json");
    auto inner = lock_json_file(dir.path() / "a.json");
    auto same_tmp = lock_json_file(dir.path() / "a.txt");
    // Three holders but one entry: a.txt is counted under the same entry as a.json, and the second
    // a.json lock reuses it.
    EXPECT_EQ(json_file_lock_count(), 1u);
    // The write takes the same lock again on this thread, and it succeeds because the lock is
    // recursive.
    ASSERT_TRUE(write_json_atomic(dir.path() / "a.json", "[]"));
  }
  EXPECT_EQ(json_file_lock_count(), 0u);
}

// Four threads take the lock 500 times each. Any thread that finds `inside` nonzero on entry
// counts an overlap, and yield widens the window for one.
TEST(JsonFileLock, HoldersOfOneNameExcludeEachOther) {
  TempDir dir;
  const fs::path target = dir.path() / "index.json";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        auto lock = lock_json_file(target);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(json_file_lock_count(), 0u);
}

}  // namespace
}  // namespace vantrel
