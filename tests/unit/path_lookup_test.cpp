/*
 * Checks platform::find_program_in against a search path built from three temporary folders, where
 * the same names appear as a non-executable file, a folder, an executable file, a symbolic link,
 * or not at all. The expected results show the lookup returning the first folder's entry that is
 * an executable file or a link to one, and nothing for absent, empty, slashed or ".." names, or
 * for an empty search path.
 */
#include "platform/path_lookup.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(PathLookup, FindsTheFirstExecutableFileOnTheSearchPath) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  for (const fs::path& dir : {a, b, c}) fs::create_directories(dir);
  auto program = [](const fs::path& p, bool executable) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read);
  };
  program(a / "tool", false);          // not executable
  fs::create_directories(b / "tool");  // a folder
  program(c / "tool", true);
  program(a / "other", true);
  program(b / "other", true);
  fs::create_symlink(c / "tool", b / "linked");

  // Empty entries sit at the start, between a and b, and at the end of the search path, among the
  // three real folders.
  const std::string path = ":" + a.string() + "::" + b.string() + ":" + c.string() + ":";
  struct Case {
    std::string name;
    std::optional<fs::path> found;
  };
  // "tool" passes over a's read-only file and b's folder to reach c; "other" comes from a, the
  // first folder holding it; "linked" is b's link to c's tool.
  const Case cases[] = {
      {"tool", c / "tool"},     {"other", a / "other"}, {"linked", b / "linked"},
      {"absent", std::nullopt}, {"", std::nullopt},     {"b/tool", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::find_program_in(c.name, path), c.found) << c.name;
  EXPECT_EQ(platform::find_program_in("tool", ""), std::nullopt);
}

}  // namespace
}  // namespace vantrel
