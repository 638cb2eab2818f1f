/*
 * Tests lookups in the tables of files packed into the program. find_embedded_node resolves a path
 * to a file or a directory node, and embedded_directory_files lists the files directly under a
 * directory node. The helpers turn both results into strings so that the cases compare as text.
 * The test runs against the packed engine table and against a small hand-made table.
 */
#include "core/embedded.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// "dir:<path>", "file:<path>" or "none".
std::string lookup(EmbeddedTable table, std::string_view path) {
  // The result shows the node's canonical path, so it reveals how the requested spelling was
  // normalised.
  auto node = find_embedded_node(table, path);
  if (!node) return "none";
  return (node->is_directory() ? "dir:" : "file:") + std::string(node->path);
}

std::vector<std::string> files_in(EmbeddedTable table, std::string_view dir) {
  std::vector<std::string> out;
  auto node = find_embedded_node(table, dir);
  // Both a missing path and a file give an empty list.
  if (!node || !node->is_directory()) return out;
  for (const EmbeddedEntry* e : embedded_directory_files(table, *node)) out.emplace_back(e->path);
  return out;
}

TEST(EmbeddedTree, PackedEnginesHoldTheRegistryDirectory) {
  const EmbeddedTable engines = embedded_engines();
  const struct {
    std::string path;
    std::string found;
  } cases[] = {
      {"registry", "dir:registry"},
      {"registry/", "dir:registry"},
      {"registry//", "dir:registry"},
      {"registry\\", "dir:registry"},
      {"registry/kokoro_tts.json", "file:registry/kokoro_tts.json"},
      {"registry\\\\kokoro_tts.json/", "file:registry/kokoro_tts.json"},
      {"server.template.json", "file:server.template.json"},
      {"engines/registry", "none"},
      {"/registry", "none"},
      {"regis", "none"},
      {"registry/kokoro_tts", "none"},
      {"", "none"},
      {"/", "none"},
  };
  // Trailing and doubled separators are collapsed, and "\\" counts as "/". A leading "/", an outer
  // prefix, a partial name, a name without its extension, or an empty path match nothing.
  for (const auto& c : cases) EXPECT_EQ(lookup(engines, c.path), c.found) << c.path;

  const auto families = files_in(engines, "registry/");
  // Files are returned in table order, so the first and last names pin down that order along with
  // the count.
  ASSERT_EQ(families.size(), 41u);
  EXPECT_EQ(families.front(), "registry/audio8_tts.json");
  EXPECT_EQ(families.back(), "registry/zipvoice.json");
}

TEST(EmbeddedTree, DirectoryFilesAreItsDirectChildren) {
  static constexpr unsigned char kByte[] = {'x'};
  // The order is deliberately unsorted, and the list includes the sibling "ab/", which shares a
  // prefix with "a", as well as files nested deeper.
  const EmbeddedEntry table[] = {
      {"a/z.json", kByte, 1, 1, false},       {"a/sub/y.json", kByte, 1, 1, false},
      {"ab/w.json", kByte, 1, 1, false},      {"a/b.json", kByte, 1, 1, false},
      {"a/sub/deeper/v", kByte, 1, 1, false},
  };
  // Only direct children are listed, and in table order. A directory exists only because files lie
  // below it, as "a/sub/deeper" shows.
  EXPECT_EQ(files_in(table, "a"), (std::vector<std::string>{"a/z.json", "a/b.json"}));
  EXPECT_EQ(files_in(table, "a/sub"), (std::vector<std::string>{"a/sub/y.json"}));
  EXPECT_EQ(lookup(table, "a/sub/deeper/"), "dir:a/sub/deeper");
}

}  // namespace
}  // namespace vantrel
