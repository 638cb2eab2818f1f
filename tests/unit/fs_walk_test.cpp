/*
 * Tests the platform's tree walk, tree removal and staging folders against a small tree built
 * fresh in a temporary folder for each test. The fixture lays out folders, files, a FIFO and two
 * folder links: one points outside the tree and one points back up to its root. The walk() helper
 * records each visited entry both as a "relative kind size" line and as the entry itself, so tests
 * can compare sorted lines or check visiting order. Tests that need bind mounts skip themselves
 * when no mount can be made. Staging tests create, fill, place, drop or abandon staging folders,
 * then check which hidden names remain beside them.
 */
#include "platform/fs_walk.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/staging_folder.hpp"
#include "platform/unique_fd.hpp"
#include "support/bind_mount.hpp"
#include "support/staging_names.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::WalkEntry;
using platform::WalkNext;

// Creates missing parent folders first, so callers can write at any depth. A failed ASSERT here
// returns only from this helper, not from the calling test.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::write_file(p, bytes).has_value()) << p;
}

// "<relative> <kind> <size>" of each entry visited, in visiting order.
struct Visits {
  std::vector<std::string> lines;
  std::vector<WalkEntry> entries;
  std::expected<void, std::error_code> result;
};

// With no decide callback every entry answers Enter, so the whole tree is walked. Lines and
// entries are pushed together, so index i names the same visit in both vectors.
Visits walk(const fs::path& root, const platform::WalkOptions& options = {},
            WalkNext (*decide)(const WalkEntry&) = nullptr) {
  Visits v;
  v.result = platform::walk_tree(root, options, [&](const WalkEntry& e) {
    // Indexed by the integer value of EntryKind, so these names must follow that enum's order.
    static constexpr const char* kKinds[] = {"folder", "file", "link", "other"};
    v.lines.push_back(e.relative.string() + " " + kKinds[static_cast<int>(e.kind)] + " " +
                      std::to_string(e.size));
    v.entries.push_back(e);
    return decide ? decide(e) : WalkNext::Enter;
  });
  return v;
}

// Takes its argument by value, so the caller's vector keeps its visiting order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

class FsWalkTest : public ::testing::Test {
 protected:
  // Builds eight entries below tree: folder a, a/f.bin (3 bytes), a/sub, a/sub/g.bin (empty),
  // b.bin (5 bytes), a FIFO, and the links a/out and a/up. outside/o.bin lies beside the tree, so
  // a walk that followed a/out would show it.
  void SetUp() override {
    write(at("tree/a/f.bin"), "xyz");
    write(at("tree/a/sub/g.bin"), "");
    write(at("tree/b.bin"), "12345");
    write(at("outside/o.bin"), "o");
    fs::create_directory_symlink(at("outside"), at("tree/a/out"));
    // a/up points back at tree, so a walk following it would revisit the tree without end.
    fs::create_directory_symlink(at("tree"), at("tree/a/up"));
    ::mkfifo(at("tree/pipe").c_str(), 0644);
  }
  // Every path lives in this test's own temporary folder, which TempDir owns.
  fs::path at(std::string_view name) const { return tmp.path() / name; }
  TempDir tmp;
};

TEST_F(FsWalkTest, VisitsEachEntryOnceFolderFirstNeverThroughALink) {
  const Visits v = walk(at("tree"));
  ASSERT_TRUE(v.result.has_value()) << v.result.error().message();
  // Links are reported with size 0 and are not entered: neither outside's file nor a second copy
  // of the tree appears.
  EXPECT_EQ(sorted(v.lines),
            (std::vector<std::string>{"a folder 0", "a/f.bin file 3", "a/out link 0",
                                      "a/sub folder 0", "a/sub/g.bin file 0", "a/up link 0",
                                      "b.bin file 5", "pipe other 0"}));
  for (std::size_t i = 0; i < v.entries.size(); ++i) {
    EXPECT_EQ(v.entries[i].path, at("tree") / v.entries[i].relative);
    // A folder comes before what it holds.
    const fs::path parent = v.entries[i].relative.parent_path();
    if (!parent.empty()) {
      // The parent's position must be lower than i, so each folder is reported before anything it
      // holds.
      EXPECT_LT(std::ranges::find(v.entries, parent, &WalkEntry::relative) - v.entries.begin(),
                static_cast<std::ptrdiff_t>(i));
    }
  }
  // Skip leaves a folder's content out; Stop ends the walk without a failure.
  const Visits skipped = walk(at("tree"), {}, [](const WalkEntry& e) {
    // Skipping every folder still reports a itself, but none of a's content.
    return e.kind == EntryKind::Folder ? WalkNext::Skip : WalkNext::Enter;
  });
  EXPECT_EQ(sorted(skipped.lines),
            (std::vector<std::string>{"a folder 0", "b.bin file 5", "pipe other 0"}));
  const Visits stopped = walk(at("tree"), {}, [](const WalkEntry&) { return WalkNext::Stop; });
  EXPECT_TRUE(stopped.result.has_value());
  // Stop on the very first entry returns success with exactly one line recorded.
  EXPECT_EQ(stopped.lines.size(), 1u);
}

TEST_F(FsWalkTest, RootsThatCannotBeWalked) {
  fs::create_directory_symlink(at("tree"), at("link"));
  // With follow_root_link left at its default, a link given as the root is followed, and all eight
  // fixture entries show.
  EXPECT_EQ(walk(at("link")).lines.size(), 8u);
  const struct {
    fs::path root;
    bool follow;
    std::errc error;
  } cases[] = {
      {at("link"), false, std::errc::not_a_directory},
      // Cut at the NUL, the name would reach the tree.
      {at("tree").native() + std::string("\0x", 2), true, std::errc::invalid_argument},
      {at("tree/b.bin"), true, std::errc::not_a_directory},
      {at("nothing"), true, std::errc::no_such_file_or_directory},
  };
  // Each case must fail before any entry is visited, so no lines are recorded.
  for (const auto& c : cases) {
    const Visits v = walk(c.root, {.follow_root_link = c.follow});
    ASSERT_FALSE(v.result.has_value()) << c.root;
    EXPECT_EQ(v.result.error(), c.error) << c.root;
    EXPECT_TRUE(v.lines.empty()) << c.root;
  }
}

TEST_F(FsWalkTest, NeverDeeperThanTheBound) {
  fs::path deep = at("deep");
  // The loop runs kMaxWalkDepth + 6 times, nesting that many d folders below deep, so the bound is
  // passed.
  for (int i = 0; i <= platform::kMaxWalkDepth + 5; ++i) deep /= "d";
  fs::create_directories(deep);
  for (bool stop : {false, true}) {
    const Visits v = walk(at("deep"), {.stop_at_failure = stop});
    ASSERT_FALSE(v.result.has_value());
    EXPECT_EQ(v.result.error(), std::errc::too_many_symbolic_link_levels);
    // Exactly kMaxWalkDepth entries are visited before the depth error, whether or not
    // stop_at_failure is set.
    EXPECT_EQ(v.lines.size(), static_cast<std::size_t>(platform::kMaxWalkDepth));
  }
}

TEST_F(FsWalkTest, NeverEntersAFolderItIsInside) {
  // A bind mount shows the tree again below itself.
  fs::create_directories(at("tree/a/sub/again"));
  const BindMount again(at("tree"), at("tree/a/sub/again"));
  if (!again.mounted()) GTEST_SKIP() << "no bind mount here";
  // It is a mount point, visited and never gone into.
  const Visits v = walk(at("tree"));
  ASSERT_TRUE(v.result.has_value()) << v.result.error().message();
  // Nine lines: the eight fixture entries plus again, whose content is not walked.
  EXPECT_EQ(v.lines.size(), 9u);
  EXPECT_TRUE(
      std::ranges::find(v.entries, fs::path("a/sub/again"), &WalkEntry::relative)->mount_point);
}

TEST_F(FsWalkTest, NeverGoesIntoAMountPoint) {
  // Bind mounts from the same file system: the device alone does not tell them.
  fs::create_directories(at("tree/a/mnt"));
  const BindMount folder(at("outside"), at("tree/a/mnt"));
  // A file can be a mount point too: b.bin is covered by o.bin and must be reported as mounted.
  const BindMount file(at("outside/o.bin"), at("tree/b.bin"));
  if (!folder.mounted() || !file.mounted()) GTEST_SKIP() << "no bind mount here";
  std::vector<std::string> mounted;
  // Same as the default decision; every folder is offered for entering, so only the walk's own
  // rule keeps it out of a/mnt.
  const Visits v = walk(at("tree"), {}, [](const WalkEntry&) { return WalkNext::Enter; });
  ASSERT_TRUE(v.result.has_value()) << v.result.error().message();
  for (const WalkEntry& e : v.entries) {
    if (e.mount_point) mounted.push_back(e.relative.string());
    // Nothing from inside the folder mount may appear.
    EXPECT_FALSE(e.relative.string().starts_with("a/mnt/")) << e.relative;
  }
  EXPECT_EQ(sorted(mounted), (std::vector<std::string>{"a/mnt", "b.bin"}));

  // A removal meeting one removes nothing and names it; the same with the root mounted.
  const BindMount root(at("outside"), at("tree/a/sub"));
  ASSERT_TRUE(root.mounted());
  const std::vector<fs::path> mounts = {at("tree/a/mnt"), at("tree/b.bin"), at("tree/a/sub")};
  // Removing tree meets one of the three mounts; removing a/sub starts at one. Either way the
  // failure names a mount, and neither outside's file nor tree's own f.bin is removed.
  for (const fs::path& removed_path : {at("tree"), at("tree/a/sub")}) {
    const auto removed = platform::remove_tree(removed_path);
    ASSERT_FALSE(removed.has_value()) << removed_path;
    EXPECT_EQ(removed.error().cause, platform::TreeFailure::Cause::MountPoint);
    EXPECT_NE(std::ranges::find(mounts, removed.error().path), mounts.end())
        << removed.error().path;
    EXPECT_TRUE(fs::exists(at("outside/o.bin")));
    EXPECT_TRUE(fs::exists(at("tree/a/f.bin")));
  }
  // With the root itself mounted, the failure names that root.
  EXPECT_EQ(platform::remove_tree(at("tree/a/sub")).error().path, at("tree/a/sub"));
}

TEST_F(FsWalkTest, StagingFolderTakesTheTargetsPlaceOnlyWhole) {
  // Into a missing target, then merged into it: same names replaced, the rest kept.
  for (int round = 0; round < 2; ++round) {
    auto staged = platform::StagingFolder::create(tmp.path(), "copy");
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    ASSERT_TRUE(staged->copy_tree(at("tree")).has_value());
    ASSERT_TRUE(staged->copy_file(at("outside/o.bin"), "o.bin").has_value());
    ASSERT_TRUE(staged->place().has_value());
    write(at("copy/a/f.bin"), "old");
    write(at("copy/a/mine.bin"), "m");
  }
  EXPECT_EQ(*platform::read_file(at("copy/b.bin")), "12345");
  const Visits copied = walk(at("copy"));
  // Links and the FIFO from tree are not in the copy. a/f.bin holds the 3-byte original again,
  // a/mine.bin, which only the target had, is kept, and o.bin was added by copy_file.
  EXPECT_EQ(sorted(copied.lines),
            (std::vector<std::string>{"a folder 0", "a/f.bin file 3", "a/mine.bin file 1",
                                      "a/sub folder 0", "a/sub/g.bin file 0", "b.bin file 5",
                                      "o.bin file 1"}));
  // What stands in a folder's or a file's place fails the whole of it, leaving all as it was.
  const struct {
    std::string target;
    std::function<void(const fs::path&)> plant;
    std::errc error;
  } refused[] = {
      {"t1", [&](const fs::path& t) { fs::create_directory_symlink(at("outside"), t / "a"); },
       std::errc::too_many_symbolic_link_levels},
      {"t2", [](const fs::path& t) { write(t / "a", "file"); }, std::errc::file_exists},
      {"t3", [](const fs::path& t) { fs::create_directories(t / "b.bin"); },
       std::errc::is_a_directory},
  };
  // Each target holds z.bin plus one planted entry that clashes with a staged name: a link where
  // folder a goes, a file where folder a goes, or a folder where file b.bin goes.
  for (const auto& c : refused) {
    const fs::path target = tmp.path() / c.target;
    write(target / "z.bin", "z");
    c.plant(target);
    // The listing is taken before the staging folder exists.
    const std::vector<std::string> before = walk(tmp.path()).lines;
    {
      auto staged = platform::StagingFolder::create(tmp.path(), c.target);
      ASSERT_TRUE(staged->copy_tree(at("tree")).has_value());
      const auto placed = staged->place();
      ASSERT_FALSE(placed.has_value()) << c.target;
      EXPECT_EQ(placed.error().error, c.error) << c.target;
    }
    EXPECT_EQ(walk(tmp.path()).lines, before) << c.target;
  }
}

// The hidden names in `folder`, sorted.
std::vector<std::string> hidden_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Lists direct entries only, never the content of hidden folders.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().native().starts_with('.')) names.push_back(e.path().filename());
  return sorted(names);
}

// The child gathers each failed check into wrong, prints it and exits 1 if any check failed. The
// parent expects exit code 0 and nothing on stderr.
TEST_F(FsWalkTest, StagingFoldersGoAtTheExit) {
  // The exit clean-up ends this process's staging for good, so it runs in a child.
  EXPECT_EXIT(
      {
        std::string wrong;
        auto staged = platform::StagingFolder::create(tmp.path(), "copy");
        if (!staged || !staged->copy_tree(at("tree"))) wrong += "no copy; ";
        if (hidden_in(tmp.path()).size() != 2) wrong += "no folder and mark; ";
        platform::StagingFolder::remove_own();
        if (!hidden_in(tmp.path()).empty()) wrong += "left after the exit; ";
        if (staged->copy_file(at("outside/o.bin"), "o.bin").error().error !=
                std::errc::operation_canceled ||
            staged->place().error().error != std::errc::operation_canceled ||
            platform::StagingFolder::create(tmp.path(), "again").error() !=
                std::errc::operation_canceled)
          wrong += "not ended; ";
        if (fs::exists(at("copy")) || !hidden_in(tmp.path()).empty()) wrong += "placed; ";
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST_F(FsWalkTest, OnlyTheProgramsStagingFoldersWhoseImportIsOverAreSwept) {
  // An import killed while it copied, in another process: its folder and mark go.
  const fs::path killed = abandoned_staging(tmp.path(), "pkg");
  ASSERT_FALSE(killed.empty());
  // The mark sits beside its folder, under the folder's name plus .lock.
  ASSERT_TRUE(fs::exists(killed.string() + ".lock"));
  // An import this process runs holds its mark locked: it stays.
  auto running = platform::StagingFolder::create(tmp.path(), "mine");
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(running->copy_file(at("tree/b.bin"), "b.bin").has_value());
  const std::vector<std::string> running_names = [&] {
    std::vector<std::string> names;
    for (const std::string& name : hidden_in(tmp.path()))
      if (name.starts_with(".mine.")) names.push_back(name);
    return names;
  }();
  // Two names start with .mine.: the running import's folder and its mark.
  ASSERT_EQ(running_names.size(), 2u);
  // The user's folders with staging names but no mark stay, whatever process the name gives.
  const std::vector<std::string> users = {staging_name("thesis", gone_process_id()),
                                          staging_name("notes", 0), staging_name("old", ::getpid()),
                                          ".pkg.hidden"};
  for (const std::string& name : users) write(tmp.path() / name / "mine.txt", "m");
  // A mark that is not the program's stays, and so does the folder it stands beside.
  const std::string foreign = staging_name("list", gone_process_id());
  write(tmp.path() / foreign / "mine.txt", "m");
  // This text is not what the program writes, so the sweep keeps both the mark and its folder.
  write(tmp.path() / (foreign + ".lock"), "my own lock file\n");
  // A killed import's folder and mark on a copy of the disk (new inode numbers and birth times)
  // go by their names.
  fs::create_directory(at("disk"));
  // The staging folder is made in disk and copied into tmp, so the copy has fresh inodes and birth
  // times; only the names carry over. disk is then removed, so only the copy is swept.
  const fs::path copied = tmp.path() / abandoned_staging(at("disk"), "moved").filename();
  fs::copy(at("disk"), tmp.path(), fs::copy_options::recursive);
  fs::remove_all(at("disk"));
  ASSERT_TRUE(fs::exists(copied / "part.gguf"));
  // A mark a kill left before it said anything goes when nothing has its folder's name; beside a
  // folder of the user's, both stay.
  const std::string unfinished = staging_name("half", gone_process_id()) + ".lock";
  const std::string draft = staging_name("draft", gone_process_id());
  // A lone empty mark: no folder has its name, so the sweep removes it.
  write(tmp.path() / unfinished, "");
  write(tmp.path() / draft / "mine.txt", "m");
  // The same empty mark, but beside a user's folder; per the expected list, both stay.
  write(tmp.path() / (draft + ".lock"), "");
  // A mark names its own folder: what holds more or other text, or names another folder, is not
  // the program's, and the user's folder beside it stays.
  const fs::path other = abandoned_staging(tmp.path(), "other");
  ASSERT_FALSE(other.empty());
  // Holds the mark text naming other's folder; it is copied below under a different name.
  const std::string other_mark = *platform::read_file(other.string() + ".lock");
  // The exact mark text for a folder: a fixed first line and the folder's name, each ending in a
  // newline. Each foreign case departs from it by trailing notes, trailing spaces, a wrong second
  // line, or naming other.
  const auto mark_of = [](const std::string& name) {
    return "vantrel-tts staging folder\n" + name + "\n";
  };
  const struct {
    std::string name;
    std::function<void(const fs::path& mark, const std::string& name)> plant;
  } foreign_marks[] = {
      {staging_name("notes-after", gone_process_id()),
       [&](const fs::path& m, const std::string& n) { write(m, mark_of(n) + "my notes\n"); }},
      {staging_name("padded", gone_process_id()),
       [&](const fs::path& m, const std::string& n) { write(m, mark_of(n) + "    "); }},
      {staging_name("line-and-notes", gone_process_id()),
       [&](const fs::path& m, const std::string&) {
         write(m, "vantrel-tts staging folder\nmy notes\n");
       }},
      {staging_name("copied", gone_process_id()),
       [&](const fs::path& m, const std::string&) { write(m, other_mark); }},
      {staging_name("linked", gone_process_id()),
       [&](const fs::path& m, const std::string&) {
         // Shares other's mark inode, so its text names other, not linked.
         fs::create_hard_link(other.string() + ".lock", m);
       }},
  };
  for (const auto& c : foreign_marks) {
    write(tmp.path() / c.name / "mine.txt", "m");
    c.plant(tmp.path() / (c.name + ".lock"), c.name);
  }
  // A FIFO named as a mark is neither opened nor removed.
  const std::string fifo = staging_name("pipe", gone_process_id()) + ".lock";
  ASSERT_EQ(::mkfifo((tmp.path() / fifo).c_str(), 0644), 0);
  const platform::UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // An IN_OPEN watch on the FIFO: any open by the sweep queues an event.
  ASSERT_GE(::inotify_add_watch(opens.get(), (tmp.path() / fifo).c_str(), IN_OPEN), 0);

  platform::StagingFolder::remove_abandoned(tmp.path());
  // Everything below stays: the user's folders, the running import, the foreign marks with their
  // folders, draft and its mark, and the FIFO. killed, the copy of moved and the lone half mark
  // are gone.
  std::vector<std::string> expected = users;
  expected.insert(expected.end(), running_names.begin(), running_names.end());
  expected.insert(expected.end(), {foreign, foreign + ".lock", draft, draft + ".lock", fifo});
  for (const auto& c : foreign_marks) expected.insert(expected.end(), {c.name, c.name + ".lock"});
  EXPECT_EQ(hidden_in(tmp.path()), sorted(expected));
  char event[256];
  // The non-blocking read fails when no event is queued, which shows the sweep never opened the
  // FIFO.
  EXPECT_LT(::read(opens.get(), event, sizeof event), 0) << "the FIFO was opened";

  // The user's folder given the name of the one swept stays at the next sweep.
  write(killed / "mine.txt", "m");
  platform::StagingFolder::remove_abandoned(tmp.path());
  expected.push_back(killed.filename().string());
  EXPECT_EQ(hidden_in(tmp.path()), sorted(expected));
  // Placing the running import still works after two sweeps, and it moves both of its hidden names
  // away.
  ASSERT_TRUE(running->place().has_value());
  EXPECT_EQ(*platform::read_file(at("mine/b.bin")), "12345");
  for (const std::string& name : running_names) EXPECT_FALSE(fs::exists(tmp.path() / name));
  for (const std::string& name : running_names)
    EXPECT_TRUE(platform::StagingFolder::is_staging_name(name)) << name;
  EXPECT_FALSE(platform::StagingFolder::is_staging_name(".pkg.hidden"));
}

TEST_F(FsWalkTest, AStagingFolderThatCannotBeRemovedKeepsItsMarkForALaterStart) {
  // A disk mounted inside the folder of an import that failed: the folder stays, and so does its
  // mark, so that a start after the disk is gone removes both.
  std::optional<BindMount> inside;
  fs::path folder;
  {
    auto staged = platform::StagingFolder::create(tmp.path(), "copy");
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(staged->copy_tree(at("tree")).has_value());
    // The only hidden names are the staging folder and its mark; the folder is the one not ending
    // in .lock.
    for (const std::string& name : hidden_in(tmp.path()))
      if (!name.ends_with(".lock")) folder = tmp.path() / name;
    inside.emplace(at("outside"), folder / "a" / "sub");
    if (!inside->mounted()) GTEST_SKIP() << "no bind mount here";
  }
  const std::vector<std::string> left = {folder.filename(), folder.filename().string() + ".lock"};
  EXPECT_EQ(hidden_in(tmp.path()), left);
  platform::StagingFolder::remove_abandoned(tmp.path());
  EXPECT_EQ(hidden_in(tmp.path()), left);
  // Neither the drop nor the sweep reached into the mounted content.
  EXPECT_EQ(*platform::read_file(at("outside/o.bin")), "o");
  // Unmounting lets the next sweep remove both the folder and its mark.
  inside.reset();
  platform::StagingFolder::remove_abandoned(tmp.path());
  EXPECT_TRUE(hidden_in(tmp.path()).empty());
  EXPECT_FALSE(fs::exists(at("copy")));
}

TEST_F(FsWalkTest, AStagingFolderThatLostWhatWasCopiedIsNotPutInPlace) {
  const struct {
    std::string what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"a file gone", [](const fs::path& s) { fs::remove(s / "a" / "f.bin"); }},
      {"a file cut short", [](const fs::path& s) { fs::resize_file(s / "b.bin", 2); }},
      {"a folder gone", [](const fs::path& s) { fs::remove_all(s / "a" / "sub"); }},
      {"a file added", [](const fs::path& s) { write(s / "a" / "new.bin", "n"); }},
  };
  // Each case alters the staged copy after copy_tree. place must refuse with Incomplete, the
  // target must never appear, and the staging entries must be gone once the block ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto staged = platform::StagingFolder::create(tmp.path(), "copy");
      ASSERT_TRUE(staged.has_value());
      ASSERT_TRUE(staged->copy_tree(at("tree")).has_value());
      fs::path folder;
      for (const std::string& name : hidden_in(tmp.path()))
        if (!name.ends_with(".lock")) folder = tmp.path() / name;
      c.change(folder);
      const auto placed = staged->place();
      ASSERT_FALSE(placed.has_value());
      EXPECT_EQ(placed.error().cause, platform::TreeFailure::Cause::Incomplete);
    }
    EXPECT_FALSE(fs::exists(at("copy")));
    EXPECT_TRUE(hidden_in(tmp.path()).empty());
  }
}

TEST_F(FsWalkTest, RemoveTreeBeneathFollowsNoLinkBelowItsRoot) {
  fs::create_directory_symlink(at("tree/a"), at("tree/link"));
  const struct {
    std::string relative;
    std::errc error;
  } refused[] = {{"link/sub", std::errc::not_a_directory},
                 {"a/../b.bin", std::errc::invalid_argument},
                 {"./b.bin", std::errc::invalid_argument},
                 {"", std::errc::invalid_argument}};
  // link/sub passes through a link below the root and fails with not_a_directory. A .. or .
  // component, or an empty path, is invalid. None of these removes anything.
  for (const auto& c : refused) {
    const auto removed = platform::remove_tree_beneath(at("tree"), c.relative);
    ASSERT_FALSE(removed.has_value()) << c.relative;
    EXPECT_EQ(removed.error().error, c.error) << c.relative;
  }
  EXPECT_TRUE(fs::exists(at("tree/a/sub/g.bin")));
  EXPECT_TRUE(fs::exists(at("tree/b.bin")));
  // link as the last component is removed as a link itself, leaving a and its content in place.
  EXPECT_TRUE(platform::remove_tree_beneath(at("tree"), "link").has_value());
  EXPECT_TRUE(platform::remove_tree_beneath(at("tree"), "a/sub").has_value());
  // A path that does not exist counts as removed.
  EXPECT_TRUE(platform::remove_tree_beneath(at("tree"), "gone/sub").has_value());
  // symlink_status is used so that even a dangling link left behind would count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree/link"))));
  EXPECT_FALSE(fs::exists(at("tree/a/sub")));
  EXPECT_TRUE(fs::exists(at("tree/a/f.bin")));
}

TEST_F(FsWalkTest, RemoveTreeTakesLinksByThemselves) {
  fs::create_directory_symlink(at("outside"), at("link"));
  // Only the link goes; outside keeps o.bin.
  EXPECT_TRUE(platform::remove_tree(at("link")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  // tree holds the links a/out and a/up; both are removed as links without following them.
  EXPECT_TRUE(platform::remove_tree(at("tree")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
  EXPECT_TRUE(platform::remove_tree(at("tree")).has_value());  // nothing there
  // Cut at the NUL, the name would reach outside, so the call must fail and remove nothing.
  const auto nul = platform::remove_tree(at("outside").native() + std::string("\0x", 2));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().error, std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
}

TEST_F(FsWalkTest, RemoveTreeTakesATreeOfAnyDepth) {
  fs::path deep = at("deep");
  // Three times the walk's depth bound, so removal must not stop where the walk does.
  for (int i = 0; i < 3 * platform::kMaxWalkDepth; ++i) deep /= "d";
  write(deep / "f.bin", "f");
  // A link at the bottom that must be removed without following it into outside.
  fs::create_directory_symlink(at("outside"), deep / "out");
  fs::create_directories(at("deep/.deep-0/x"));  // a name a folder moved up would take
  EXPECT_TRUE(platform::remove_tree(at("deep")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("deep"))));
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
}

}  // namespace
}  // namespace vantrel
