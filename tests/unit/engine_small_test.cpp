#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fifo_mutex.hpp"
#include "engine/github_mirror.hpp"

namespace vantrel {
namespace {

TEST(FifoMutex, HandsItselfOutInArrivalOrderAndTryLockNeverWaits) {
  FifoMutex mutex;
  mutex.lock();
  EXPECT_FALSE(mutex.try_lock());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  std::atomic<int> queued{0};
  for (int i = 0; i < 4; ++i) {
    // Each waiter queues only after the one before it has.
    while (queued.load() != i) std::this_thread::yield();
    waiters.emplace_back([&, i] {
      queued.fetch_add(1);
      std::lock_guard lock(mutex);
      std::lock_guard record(order_mutex);
      order.push_back(i);
    });
    // lock() takes its ticket right after the increment; give it the moment to do so.
    while (queued.load() != i + 1) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(mutex.try_lock()) << "a waiter is queued";
  mutex.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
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
