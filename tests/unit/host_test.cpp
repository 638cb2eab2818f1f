#include "shell/host.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_tree.hpp"
#include "core/router.hpp"
#include "core/worker_pool.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

class RecordingSink final : public PageSink {
 public:
  void post(std::string envelope) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(envelope));
  }
  std::vector<std::string> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> posted_;
};

class RecordingWindow final : public WindowControl {
 public:
  void minimize() override { ops.push_back("minimize"); }
  void toggle_maximize() override { ops.push_back("toggle_maximize"); }
  void close() override { ops.push_back("close"); }
  void start_dragging() override { ops.push_back("start_dragging"); }
  std::vector<std::string> ops;
};

// Keeps each dialog's callback for the test to answer, answer twice or drop.
class HeldDialogs final : public DialogProvider {
 public:
  void open(const DialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override {
    opened.push_back(options);
    pending.push_back(std::move(done));
  }
  std::vector<DialogOptions> opened;
  std::vector<std::function<void(std::optional<std::string>)>> pending;
};

// Reply envelopes as they arrive, from any thread.
class Replies {
 public:
  Host::ReplyFn fn() {
    return [this](std::string envelope) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(envelope));
      arrived_.notify_all();
    };
  }
  // Waits (generously) until `n` replies are in.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    return got_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> got_;
};

json::Value parse(std::string_view text) {
  return json::parse_value(text).value();
}

class HostTest : public ::testing::Test {
 protected:
  TempDir dir;
  Replies replies;  // before the pool: late replies land here
  AppState state{app_paths_for_root(dir.path())};
  WorkerPool pool;
  CommandRouter router{state, pool};
  RecordingSink sink;
  RecordingWindow window;
  HeldDialogs dialogs;
  Host host{router, sink, window, dialogs};
};

TEST_F(HostTest, InvokeRoutesToTheCommandAndRepliesOnce) {
  host.handle_message(R"({"t":"invoke","id":7,"cmd":"config_get","args":{}})", replies.fn());
  const auto got = replies.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  const json::Value reply = parse(got[0]);
  EXPECT_EQ(reply["t"], "reply");
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"]["theme"], "dark");
}

TEST_F(HostTest, RefusalsAnswerAtOnceWithPlainText) {
  struct Case {
    const char* envelope;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"t":"invoke","id":1,"cmd":"nope","args":{}})",
       R"({"t":"reply","id":1,"ok":false,"error":"Command nope not found"})"},
      {R"({"t":"invoke","id":"a","args":{}})",
       R"({"t":"reply","id":"a","ok":false,"error":"invoke without a command name"})"},
      {R"({"t":"window","id":2,"op":"fly"})",
       R"({"t":"reply","id":2,"ok":false,"error":"unknown window operation: fly"})"},
      {R"({"t":"shout","id":3})",
       R"({"t":"reply","id":3,"ok":false,"error":"unknown message type: shout"})"},
  };
  for (const auto& c : cases) {
    Replies r;
    host.handle_message(c.envelope, r.fn());
    EXPECT_EQ(r.now(), std::vector<std::string>{c.reply}) << c.envelope;
  }
}

TEST_F(HostTest, HelloAndUnreadableMessagesGetNoReply) {
  for (const char* envelope : {R"({"t":"hello"})", "not json", "[1]"})
    host.handle_message(envelope, replies.fn());
  EXPECT_TRUE(replies.now().empty());
}

TEST_F(HostTest, WindowOperations) {
  const char* ops[] = {"minimize", "toggleMaximize", "close", "startDragging"};
  int id = 0;
  for (const char* op : ops)
    host.handle_message(
        R"({"t":"window","id":)" + std::to_string(++id) + R"(,"op":")" + op + R"("})",
        replies.fn());
  EXPECT_EQ(window.ops,
            (std::vector<std::string>{"minimize", "toggle_maximize", "close", "start_dragging"}));
  const auto got = replies.now();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], R"({"t":"reply","id":1,"ok":true,"value":null})");
  EXPECT_EQ(got[3], R"({"t":"reply","id":4,"ok":true,"value":null})");
}

TEST_F(HostTest, DialogAnswersAPathOrNull) {
  host.handle_message(
      R"({"t":"dialog","id":1,"options":{"filters":[{"name":"Audio","extensions":["wav","mp3"]}]}})",
      replies.fn());
  host.handle_message(R"({"t":"dialog","id":2})", replies.fn());
  ASSERT_EQ(dialogs.pending.size(), 2u);
  ASSERT_EQ(dialogs.opened[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
  dialogs.pending[0]("/music/a.wav");
  dialogs.pending[1](std::nullopt);
  EXPECT_EQ(replies.now(),
            (std::vector<std::string>{R"({"t":"reply","id":1,"ok":true,"value":"/music/a.wav"})",
                                      R"({"t":"reply","id":2,"ok":true,"value":null})"}));
}

TEST_F(HostTest, ACallIsAnsweredExactlyOnce) {
  host.handle_message(R"({"t":"dialog","id":1})", replies.fn());
  host.handle_message(R"({"t":"dialog","id":2})", replies.fn());
  ASSERT_EQ(dialogs.pending.size(), 2u);
  // Answered twice: only the first counts, and dropping it afterwards adds nothing.
  dialogs.pending[0]("/first");
  dialogs.pending[0]("/second");
  dialogs.pending[0] = nullptr;
  // Never answered: dropping the callback answers for it.
  dialogs.pending[1] = nullptr;
  EXPECT_EQ(replies.now(), (std::vector<std::string>{
                               R"({"t":"reply","id":1,"ok":true,"value":"/first"})",
                               R"({"t":"reply","id":2,"ok":false,"error":"reply dropped"})"}));
}

TEST_F(HostTest, EventEnvelope) {
  host.emit("engine://status", R"({"state":"ready","port":8080})");
  EventEmitter& emitter = host;
  emitter.emit_value("x", parse(R"({"b":[1,2],"a":"\u00e9"})"));
  EXPECT_EQ(
      sink.posted(),
      (std::vector<std::string>{
          R"({"t":"event","event":"engine://status","payload":{"state":"ready","port":8080}})",
          "{\"t\":\"event\",\"event\":\"x\",\"payload\":{\"a\":\"\xc3\xa9\",\"b\":[1,2]}}"}));
}

TEST_F(HostTest, ChannelIndicesFollowPostingOrderAcrossThreads) {
  constexpr int kThreads = 8, kEach = 200;
  auto channel = host.open_channel(42);
  auto other = host.open_channel(43);
  other->send("\"other\"");
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          channel->send(R"({"thread":)" + std::to_string(t) + R"(,"n":)" + std::to_string(i) + "}");
      });
  }
  const auto posted = sink.posted();
  ASSERT_EQ(posted.size(), std::size_t{kThreads * kEach + 1});
  EXPECT_EQ(posted[0], R"({"t":"channel","channel":43,"index":0,"message":"other"})");
  std::vector<int> next_n(kThreads, 0);
  for (std::size_t k = 1; k < posted.size(); ++k) {
    const json::Value env = parse(posted[k]);
    ASSERT_EQ(env["t"], "channel");
    ASSERT_EQ(env["channel"], 42);
    ASSERT_EQ(env["index"], k - 1);  // indices count up in the order the page receives them
    const int t = env["message"]["thread"];
    ASSERT_EQ(env["message"]["n"], next_n[t]++);  // each sender's order is kept
  }
}

// --- the local-file scope and server ---------------------------------------------------------

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "output" / "sub");
    fs::create_directories(root / "outputs");
    write(root / "output" / "a.wav", "0123456789");
    write(root / "output" / "sub" / "b.txt", "b");
    write(root / "outputs" / "c.wav", "c");
    write(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", root / "output" / "link-out.txt");
    fs::create_symlink(root / "output" / "a.wav", root / "output" / "link-in.wav");
    scope.allow_directory(root / "output");
  }

  static void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }

  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  AssetScope scope;
};

TEST_F(AssetScopeTest, ResolveKeepsToTheAllowedFolders) {
  struct Case {
    std::string path;
    std::optional<fs::path> resolved;
  };
  const std::string out = (root / "output").string();
  const Case cases[] = {
      {out + "/a.wav", root / "output" / "a.wav"},
      {out + "/sub/../sub/b.txt", root / "output" / "sub" / "b.txt"},
      {out + "/link-in.wav", root / "output" / "a.wav"},
      {out + "/../secret.txt", std::nullopt},
      {out + "/link-out.txt", std::nullopt},
      {out + "/sub", std::nullopt},
      {out, std::nullopt},
      {(root / "outputs" / "c.wav").string(), std::nullopt},  // shares a prefix only
      {out + "/missing.wav", std::nullopt},
      {out + std::string("/a.wav\0x", 8), std::nullopt},
      {"output/a.wav", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path), c.resolved) << c.path;
}

TEST_F(AssetScopeTest, PercentDecode) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/path+x", "plain/path+x"},
      {"%2Ftmp%2fa%20b.wav", "/tmp/a b.wav"},
      {"%E4%B8%AD", "\xe4\xb8\xad"},
      {"a%00b", std::string("a\0b", 3)},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"x%G1", std::nullopt},
      {"%%41", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST_F(AssetScopeTest, ServeLocalFile) {
  std::string enc;  // every byte escaped, as the page may send it
  for (unsigned char ch : (root / "output" / "a.wav").string())
    enc += "%" + std::string(1, "0123456789ABCDEF"[ch >> 4]) + "0123456789ABCDEF"[ch & 15];
  struct Case {
    std::string path;
    std::string method;
    std::optional<std::string> range;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  const std::string plain = (root / "output" / "a.wav").string();
  const Case cases[] = {
      {enc, "GET", std::nullopt, 200, "0123456789", std::nullopt},
      {plain, "GET", std::nullopt, 200, "0123456789", std::nullopt},
      {enc, "GET", "bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {enc, "GET", "bytes=7-", 206, "789", "bytes 7-9/10"},
      {enc, "GET", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {enc, "GET", "bytes=8-100", 206, "89", "bytes 8-9/10"},
      {enc, "GET", "bytes=10-", 416, "", "bytes */10"},
      {enc, "GET", "bytes=5-2", 416, "", "bytes */10"},
      {enc, "GET", "bytes=0-1,4-5", 416, "", "bytes */10"},
      {enc, "GET", "items=0-1", 416, "", "bytes */10"},
      {enc, "HEAD", "bytes=2-5", 206, "", "bytes 2-5/10"},
      {enc, "POST", std::nullopt, 405, "", std::nullopt},
      {(root / "secret.txt").string(), "GET", std::nullopt, 403, "", std::nullopt},
      {plain + "%00", "GET", std::nullopt, 403, "", std::nullopt},
      {(root / "output").string(), "GET", std::nullopt, 403, "", std::nullopt},
      {"%2Ftmp%zz", "GET", std::nullopt, 400, "", std::nullopt},
  };
  auto header = [](const AssetResponse& r, std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : r.headers)
      if (k == key) return v;
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.range.value_or("-"));
    const AssetResponse r = serve_local_file(scope, c.path, c.method, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(r.content_type, "audio/wav");
    }
  }
  const AssetResponse head = serve_local_file(scope, enc, "HEAD", std::nullopt);
  EXPECT_EQ(header(head, "Content-Length"), "10");
  EXPECT_EQ(header(head, "Accept-Ranges"), "bytes");
}

}  // namespace
}  // namespace vantrel::shell
