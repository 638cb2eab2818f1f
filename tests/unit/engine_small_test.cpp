/*
 * Tests the FIFO mutex, the LockGuarded wrapper built on it, and the functions that normalise a
 * GitHub mirror setting and put it before direct URLs. The lock tests line up waiting threads by
 * polling waiting() until each one is counted. This makes arrival order deterministic without
 * relying on sleeps.
 */
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fifo_mutex.hpp"
#include "core/lock_guarded.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

TEST(FifoMutex, HandsItselfOutInArrivalOrderAndTryLockNeverWaits) {
  FifoMutex mutex;
  // The main thread holds the mutex through the whole queuing phase, so every waiter has to queue.
  mutex.lock();
  EXPECT_FALSE(mutex.try_lock());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard lock(mutex);
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // The next waiter comes only once this one has its ticket.
    while (mutex.waiting() != static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
  }
  EXPECT_FALSE(mutex.try_lock()) << "a waiter is queued";
  // When the mutex is released, it passes to the waiters in ticket order, and each one records its
  // index while holding it.
  mutex.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // Once every waiter is done, the queue is empty and the mutex can be taken again.
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(LockGuarded, TheValueIsReachedOnlyThroughAHeldGuard) {
  // The constructor arguments are forwarded to the vector, which makes two 7s.
  LockGuarded<std::vector<int>> guarded(2, 7);
  // The guard is kept in an optional so that reset() can release it at a chosen point.
  std::optional<LockGuarded<std::vector<int>>::Guard> held = guarded.lock();
  EXPECT_EQ(**held, (std::vector<int>{7, 7}));
  (*held)->push_back(8);
  EXPECT_FALSE(guarded.try_lock()) << "held";
  std::thread waiter([&] { guarded.lock()->push_back(9); });
  while (guarded.waiting() != 1) std::this_thread::yield();
  // The waiter's push cannot have happened, because the value is reachable only through the held
  // guard.
  EXPECT_EQ((*held)->size(), 3u) << "the waiter waits";
  held.reset();
  waiter.join();
  auto again = guarded.try_lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, (std::vector<int>{7, 7, 8, 9}));
}

TEST(GithubMirror, NormalisesToTheOrigin) {
  struct Case {
    std::string_view setting;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"  mirror.example.net/gh/  ", "https://mirror.example.net"},
      {"http://127.0.0.1:8080/path/", "http://127.0.0.1:8080"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"///", std::nullopt},
      {"://host/x", "://host"},
      {"https:///path", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_github_mirror(c.setting), c.origin) << c.setting;
}

// The mirrored URL is the mirror origin followed by "/" and the whole URL, and it is tried before
// the direct URL. With no mirror, an empty mirror, or a mirror equal to the URL's own origin, only
// the direct URL is returned.
TEST(GithubMirror, MirrorFirstThenDirect) {
  const std::string url = "https://api.github.com/repos/a/b";
  EXPECT_EQ(apply_github_mirror(std::nullopt, url), std::vector<std::string>{url});
  EXPECT_EQ(apply_github_mirror("http://m:1", url),
            (std::vector<std::string>{"http://m:1/" + url, url}));
  EXPECT_EQ(apply_github_mirror("https://api.github.com", url), std::vector<std::string>{url});
  EXPECT_EQ(apply_github_mirror("", url), std::vector<std::string>{url});
}

}  // namespace
}  // namespace vantrel
