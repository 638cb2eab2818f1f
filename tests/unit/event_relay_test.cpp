/*
 * Tests that EventRelay holds emitted events in order until a target is attached and then forwards
 * each new one at once. At most kMaxWaiting events wait. A further event is dropped and reported
 * on stderr, and so is an event emitted after detach.
 */
#include "core/event_relay.hpp"

#include <gtest/gtest.h>

#include "support/fake_environment.hpp"

namespace vantrel {
namespace {

using Event = fakes::RecordingEvents::Event;

// The first two events are held back, then delivered in order before the live one.
TEST(EventRelay, EventsWaitInOrderUntilATargetIsAttachedThenPassStraightOn) {
  EventRelay relay;
  fakes::RecordingEvents target;
  relay.emit("engine://status", "1");
  relay.emit("engine://bootstrap", "2");
  EXPECT_TRUE(target.events().empty());
  relay.attach(target);
  relay.emit("engine://status", "3");
  EXPECT_EQ(target.events(),
            (std::vector<Event>{
                {"engine://status", "1"}, {"engine://bootstrap", "2"}, {"engine://status", "3"}}));
}

TEST(EventRelay, UndeliverableEventsAreReported) {
  EventRelay relay;
  fakes::RecordingEvents target;
  ::testing::internal::CaptureStderr();
  // One more event than the limit is emitted, so only the last one is dropped.
  for (std::size_t i = 0; i <= EventRelay::kMaxWaiting; ++i)
    relay.emit("e" + std::to_string(i), "null");
  relay.attach(target);
  relay.detach();
  relay.emit("late", "null");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto events = target.events();
  ASSERT_EQ(events.size(), EventRelay::kMaxWaiting);
  // The delivered events end with the last one that fitted, so earlier ones were kept and the
  // newest was dropped.
  EXPECT_EQ(events.back().name, "e" + std::to_string(EventRelay::kMaxWaiting - 1));
  EXPECT_EQ(err, "[events] 等待页面的事件过多，事件 e" + std::to_string(EventRelay::kMaxWaiting) +
                     " 已丢弃\n[events] 页面已关闭，事件 late 未送达\n");
}

}  // namespace
}  // namespace vantrel
