// The start-up wiring shared by the window and the bridge, with the real environment on a root
// whose engine folder is empty: the start-up install fails against a closed loopback port.
#include "shell/app_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/stand_ins.hpp"
#include "commands/app_state.hpp"
#include "platform/staging_folder.hpp"
#include "support/log_file_guard.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::shell {
namespace {

// Envelopes as the host posts them, and replies, from any thread.
class Inbox final : public PageSink {
 public:
  void post(std::string envelope) override { add(std::move(envelope)); }
  Host::ReplyFn reply_fn() {
    return [this](std::string envelope) { add(std::move(envelope)); };
  }
  // Waits (generously) until an envelope holding `text` is in.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& e : got_)
        if (e.find(text) != std::string::npos) return true;
      return false;
    });
  }

 private:
  void add(std::string envelope) {
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(envelope));
    arrived_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> got_;
};

TEST(AppRuntime, ServesCommandsAndPassesOnTheEventsThatWaited) {
  const LogFileGuard log_file;  // outlives the runtime
  TempDir tmp;
  Inbox inbox;
  bridge::RecordingWindow window;
  bridge::QueuedDialogs dialogs;
  AppRuntime runtime(OutsideAddresses::all_at(kClosedLoopback), {tmp.path() / "fixed"});
  ASSERT_TRUE(runtime.start(tmp.path()));
  EXPECT_EQ(runtime.state().paths.root, tmp.path());
  // The fixed scope first, then the folders set-up adds.
  const auto allowed = runtime.scope().allowed();
  ASSERT_GT(allowed.size(), 1u);
  EXPECT_EQ(allowed.front(), tmp.path() / "fixed");
  runtime.events().emit("test://early", "1");

  Host& host = runtime.serve(inbox, window, dialogs);
  EXPECT_TRUE(inbox.wait_for(R"("event":"test://early","payload":1)"));
  host.handle_message(R"({"t":"invoke","id":7,"cmd":"config_get","args":{}})", inbox.reply_fn());
  EXPECT_TRUE(inbox.wait_for(R"({"t":"reply","id":7,"ok":true)"));
  // The exit takes the staging folder of an import still running.
  const std::filesystem::path imported = tmp.path() / "models" / "imported";
  std::filesystem::create_directories(imported);
  auto staged = platform::StagingFolder::create(imported, "x");
  ASSERT_TRUE(staged.has_value());
  runtime.stop();
  EXPECT_TRUE(std::filesystem::is_empty(imported));
}

TEST(AppRuntime, ASecondStartOnARootInUseFailsWithSetUpsError) {
  const LogFileGuard log_file;  // outlives the runtimes
  TempDir tmp;
  AppRuntime first(OutsideAddresses::all_at(kClosedLoopback), {});
  ASSERT_TRUE(first.start(tmp.path()));

  AppRuntime second(OutsideAddresses::all_at(kClosedLoopback), {});
  auto started = second.start(tmp.path());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code(), "io_error");
  EXPECT_NE(started.error().message().find(".vantrel-tts.lock"), std::string::npos);
  second.stop();  // nothing to stop
}

}  // namespace
}  // namespace vantrel::shell
