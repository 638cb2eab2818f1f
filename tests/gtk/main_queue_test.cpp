// The window's main-thread queue, driven on the default main context without a display.
#include "shell/gtk/main_queue.hpp"

#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

namespace vantrel::shell::gtk {
namespace {

// GTK's redraw priority (GDK_PRIORITY_REDRAW), which an animation keeps pending.
constexpr int kRedrawPriority = G_PRIORITY_HIGH_IDLE + 20;

TEST(MainQueueTest, JobsRunInOrderWhileARedrawIsAlwaysPending) {
  MainQueue queue;
  const guint redraw = g_idle_add_full(
      kRedrawPriority, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) queue.post([&ran, i] { ran.push_back(i); });
  queue.post([&ran, &queue] { queue.post([&ran] { ran.push_back(3); }); });
  for (int i = 0; i < 50 && ran.size() < 4; ++i) g_main_context_iteration(nullptr, FALSE);
  g_source_remove(redraw);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace vantrel::shell::gtk
