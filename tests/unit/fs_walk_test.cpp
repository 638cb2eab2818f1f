#include "platform/fs_walk.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.hpp"
#include "support/bind_mount.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::WalkEntry;
using platform::WalkNext;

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

Visits walk(const fs::path& root, const platform::WalkOptions& options = {},
            WalkNext (*decide)(const WalkEntry&) = nullptr) {
  Visits v;
  v.result = platform::walk_tree(root, options, [&](const WalkEntry& e) {
    static constexpr const char* kKinds[] = {"folder", "file", "link", "other"};
    v.lines.push_back(e.relative.string() + " " + kKinds[static_cast<int>(e.kind)] + " " +
                      std::to_string(e.size));
    v.entries.push_back(e);
    return decide ? decide(e) : WalkNext::Enter;
  });
  return v;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

class FsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(at("tree/a/f.bin"), "xyz");
    write(at("tree/a/sub/g.bin"), "");
    write(at("tree/b.bin"), "12345");
    write(at("outside/o.bin"), "o");
    fs::create_directory_symlink(at("outside"), at("tree/a/out"));
    fs::create_directory_symlink(at("tree"), at("tree/a/up"));
    ::mkfifo(at("tree/pipe").c_str(), 0644);
  }
  fs::path at(std::string_view name) const { return tmp.path() / name; }
  TempDir tmp;
};

TEST_F(FsWalkTest, VisitsEachEntryOnceFolderFirstNeverThroughALink) {
  const Visits v = walk(at("tree"));
  ASSERT_TRUE(v.result.has_value()) << v.result.error().message();
  EXPECT_EQ(sorted(v.lines),
            (std::vector<std::string>{"a folder 0", "a/f.bin file 3", "a/out link 0",
                                      "a/sub folder 0", "a/sub/g.bin file 0", "a/up link 0",
                                      "b.bin file 5", "pipe other 0"}));
  for (std::size_t i = 0; i < v.entries.size(); ++i) {
    EXPECT_EQ(v.entries[i].path, at("tree") / v.entries[i].relative);
    // A folder comes before what it holds.
    const fs::path parent = v.entries[i].relative.parent_path();
    if (!parent.empty()) {
      EXPECT_LT(std::ranges::find(v.entries, parent, &WalkEntry::relative) - v.entries.begin(),
                static_cast<std::ptrdiff_t>(i));
    }
  }
  // Skip leaves a folder's content out; Stop ends the walk without a failure.
  const Visits skipped = walk(at("tree"), {}, [](const WalkEntry& e) {
    return e.kind == EntryKind::Folder ? WalkNext::Skip : WalkNext::Enter;
  });
  EXPECT_EQ(sorted(skipped.lines),
            (std::vector<std::string>{"a folder 0", "b.bin file 5", "pipe other 0"}));
  const Visits stopped = walk(at("tree"), {}, [](const WalkEntry&) { return WalkNext::Stop; });
  EXPECT_TRUE(stopped.result.has_value());
  EXPECT_EQ(stopped.lines.size(), 1u);
}

TEST_F(FsWalkTest, RootsThatCannotBeWalked) {
  fs::create_directory_symlink(at("tree"), at("link"));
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
  for (const auto& c : cases) {
    const Visits v = walk(c.root, {.follow_root_link = c.follow});
    ASSERT_FALSE(v.result.has_value()) << c.root;
    EXPECT_EQ(v.result.error(), c.error) << c.root;
    EXPECT_TRUE(v.lines.empty()) << c.root;
  }
}

TEST_F(FsWalkTest, NeverDeeperThanTheBound) {
  fs::path deep = at("deep");
  for (int i = 0; i <= platform::kMaxWalkDepth + 5; ++i) deep /= "d";
  fs::create_directories(deep);
  for (bool stop : {false, true}) {
    const Visits v = walk(at("deep"), {.stop_at_failure = stop});
    ASSERT_FALSE(v.result.has_value());
    EXPECT_EQ(v.result.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(v.lines.size(), static_cast<std::size_t>(platform::kMaxWalkDepth));
  }
}

TEST_F(FsWalkTest, NeverEntersAFolderItIsInside) {
  // A bind mount shows the tree again below itself.
  fs::create_directories(at("tree/a/sub/again"));
  const BindMount again(at("tree"), at("tree/a/sub/again"));
  if (!again.mounted()) GTEST_SKIP() << "no bind mount here";
  const Visits v = walk(at("tree"));
  ASSERT_FALSE(v.result.has_value());
  EXPECT_EQ(v.result.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(v.lines.size(), 9u);
}

TEST_F(FsWalkTest, RemoveTreeTakesLinksByThemselves) {
  fs::create_directory_symlink(at("outside"), at("link"));
  EXPECT_TRUE(platform::remove_tree(at("link")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  EXPECT_TRUE(platform::remove_tree(at("tree")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
  EXPECT_TRUE(platform::remove_tree(at("tree")).has_value());  // nothing there
  const auto nul = platform::remove_tree(at("outside").native() + std::string("\0x", 2));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
}

TEST_F(FsWalkTest, RemoveTreeTakesATreeOfAnyDepth) {
  fs::path deep = at("deep");
  for (int i = 0; i < 3 * platform::kMaxWalkDepth; ++i) deep /= "d";
  write(deep / "f.bin", "f");
  fs::create_directory_symlink(at("outside"), deep / "out");
  fs::create_directories(at("deep/.deep-0/x"));  // a name a folder moved up would take
  EXPECT_TRUE(platform::remove_tree(at("deep")).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("deep"))));
  EXPECT_TRUE(fs::exists(at("outside/o.bin")));
}

}  // namespace
}  // namespace vantrel
