// The choice between CPU and GPU painting of the page.
#include "shell/gtk/painting.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantrel::shell::gtk {
namespace {

// Only a render node in the dri folder enables GPU painting; a missing folder or a card node alone
// means CPU.
TEST(PaintingTest, CpuOnlyWithoutARenderNode) {
  const struct {
    const char* name;
    std::vector<std::string> nodes;
    bool cpu;
  } cases[] = {
      {"no folder", {}, true},
      {"a card without a render node", {"card0"}, true},
      {"a render node", {"card0", "renderD128"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto dri = dir.path() / "dri";
    if (!c.nodes.empty()) std::filesystem::create_directories(dri);
    // Nodes are plain one-byte files here, not devices.
    for (const auto& node : c.nodes) std::ofstream(dri / node).put('\0');
    EXPECT_EQ(paint_on_cpu(dri), c.cpu) << c.name;
  }
}

TEST(PaintingTest, KeepsTheUsersChoice) {
  TempDir dir;
  // A value the user already set is kept; only when it is unset does choose_painting write its own
  // choice, "1" here since the dri folder does not exist.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", TRUE);
  choose_painting(dir.path() / "dri");
  EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  g_unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  choose_painting(dir.path() / "dri");
  EXPECT_STREQ(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
  g_unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

TEST(PaintingTest, SaysWhetherThePageIsPaintedOnTheCpu) {
  const struct {
    const char* chosen;  // the user's WEBKIT_SKIA_ENABLE_CPU_RENDERING, if any
    bool render_node;
    bool cpu;
  } cases[] = {
      {nullptr, false, true},
      {nullptr, true, false},
      {"0", false, false},
      {"1", true, true},
  };
  // The user's value decides regardless of the render node: "0" without a node paints on the GPU,
  // "1" with a node on the CPU.
  for (const auto& c : cases) {
    TempDir dir;
    const auto dri = dir.path() / "dri";
    std::filesystem::create_directories(dri);
    if (c.render_node) std::ofstream(dri / "renderD128").put('\0');
    if (c.chosen != nullptr) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.chosen, TRUE);
    EXPECT_EQ(choose_painting(dri), c.cpu)
        << (c.chosen ? c.chosen : "unset")
        << (c.render_node ? ", render node" : ", no render node");
    // Unset after each case so the next case starts without a user choice.
    g_unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  }
}

}  // namespace
}  // namespace vantrel::shell::gtk
