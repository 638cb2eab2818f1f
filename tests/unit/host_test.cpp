/*
 * Tests for Host, which takes JSON envelopes from the page and turns them into command calls,
 * window operations, dialogs, events and channel posts, and for the local-file and embedded-asset
 * serving around it. HostTest wires a real CommandRouter over an AppState rooted in a temp
 * directory with a fake environment. Command replies can therefore arrive from pool threads and
 * are gathered by Replies. The window, dialog and page sinks are recording fakes, so each test
 * checks exactly what Host did. Later suites check which paths AssetScope allows, byte-range
 * answers, prepared embedded files, FileReader's refusals and WorkerPool's handling of throwing
 * jobs.
 */
#include "shell/host.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/router.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/worker_pool.hpp"
#include "platform/file_reader.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

// Collects every envelope Host posts to the page under a mutex, because channel sends in the
// threading test post from several threads at once.
class RecordingSink final : public PageSink {
 public:
  void post(std::string envelope) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(envelope));
  }
  // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
  // posting.
  std::vector<std::string> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> posted_;
};

// Records each window operation as its method name; resize drags append the edge's name from
// resize_edge_name so tests can compare against the wire's direction strings.
class RecordingWindow final : public WindowControl {
 public:
  void minimize() override { ops.push_back("minimize"); }
  void toggle_maximize() override { ops.push_back("toggle_maximize"); }
  void close() override { ops.push_back("close"); }
  void start_dragging() override { ops.push_back("start_dragging"); }
  void start_resize_dragging(ResizeEdge edge) override {
    ops.push_back("start_resize_dragging " + std::string(resize_edge_name(edge)));
  }
  std::vector<std::string> ops;
};

// Keeps each dialog's callback for the test to answer, answer twice or drop.
class HeldDialogs final : public DialogProvider {
 public:
  // Stores the options and the callback but never calls it, so the test decides when, whether and
  // how often the dialog answers.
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
  // The callback keeps a raw pointer to this object, so this object must outlive every reply; each
  // reply is appended and all waiters are woken.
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
    // On timeout this returns whatever did arrive, so the following size assertion reports the
    // shortfall instead of hanging the suite.
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    return got_;
  }
  // Snapshot without waiting, used where a reply is expected before handle_message returns.
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> got_;
};

// Unwraps the parse result; text that does not parse makes value() throw and fails the test.
json::Value parse(std::string_view text) {
  return json::parse_value(text).value();
}

// Members are built in declaration order, so state can use dir, fake and events, router can use
// state and pool, and host gets every fake. Destruction runs in reverse, so host and pool go
// before the fakes and replies they call into.
class HostTest : public ::testing::Test {
 protected:
  TempDir dir;
  Replies replies;  // before the pool: late replies land here
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  // Roots all application files in the temp directory, so each test starts from a fresh state.
  AppState state{app_paths_for_root(dir.path()), fake.env, events};
  WorkerPool pool;
  CommandRouter router{state, pool, command_table()};
  RecordingSink sink;
  RecordingWindow window;
  HeldDialogs dialogs;
  Host host{router, sink, window, dialogs};
};

// The command runs on the pool, so the test waits for the reply. A fresh root's config is expected
// to report the dark theme.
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

// The invoke's arguments reach voices_update as the raw text of the envelope, so the command's own
// parser sees both refText keys. Its error names the argument and the duplicate field.
TEST_F(HostTest, ArgumentsReachTheCommandAsWritten) {
  // A tree of the envelope would have kept one `refText`.
  host.handle_message(
      R"({"args":{"name":"v","patch":{"refText":"a","refText":"b"}},"t":"invoke","id":4,)"
      R"("cmd":"voices_update"})",
      replies.fn());
  EXPECT_EQ(replies.wait_for(1),
            std::vector<std::string>{
                R"({"t":"reply","id":4,"ok":false,"error":"invalid args `patch` for command )"
                R"(`voices_update`: duplicate field `refText`"})"});
}

// Each refusal is answered before handle_message returns, so now() without waiting must already
// hold it. A fresh Replies per case keeps each check to one reply. The second case shows a string
// id echoed unchanged.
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

// When the envelope cannot be read as a whole, Host still looks for a top-level id. It replies
// with an unreadable-envelope error only if that id is a complete number or a readable string;
// otherwise it stays silent.
TEST_F(HostTest, UnreadableEnvelopesAreAnsweredWhenTheirIdCanBeRead) {
  // 200 nested arrays are deep enough to hit the parser's recursion limit, which is named in the
  // error.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string envelope;
    std::optional<json::Value> id;  // nothing: no reply
    std::string cause;              // part of the error text
  };
  // For example, "id after deep nesting" still yields 2 from after the deep array, and "cut short
  // after the id" yields 6 because the id ended before the cut. In "id cut short", 12 might
  // continue, so there is no reply. Nested, object, boolean, unreadable and non-UTF-8 ids also get
  // no reply, and so does a hello without an id.
  const Case cases[] = {
      {"nesting past the limit", R"({"t":"invoke","id":1,"cmd":"config_get","args":)" + deep + "}",
       1, "recursion limit"},
      {"id after deep nesting", R"({"t":"invoke","args":{"a":)" + deep + R"(},"id":2})", 2,
       "recursion limit"},
      {"invalid UTF-8", "{\"t\":\"invoke\",\"id\":3,\"args\":{\"name\":\"\xff\"}}", 3, "UTF-8"},
      {"lone surrogate", R"({"t":"invoke","id":"s-4","args":{"text":"\ud83d"}})", "s-4",
       "surrogate"},
      {"spaces and escapes", R"( { "t" : "in\"v" , "id" : -5.5 , "x" : "\udc00" } )", -5.5, ""},
      {"cut short after the id", R"({"t":"invoke","id":6,"cmd":"con)", 6, ""},
      {"string id with an escape", R"({"id":"a\"b","x":"\ud800"})", "a\"b", ""},
      {"no id", R"({"t":"invoke","args":"\ud800"})", std::nullopt, ""},
      {"id only nested", R"({"args":{"id":7},"x":"\ud800"})", std::nullopt, ""},
      {"object id", R"({"id":{"n":8},"x":"\ud800"})", std::nullopt, ""},
      {"boolean id", R"({"id":true,"x":"\ud800"})", std::nullopt, ""},
      {"unreadable id", R"({"id":"\ud800","t":"invoke"})", std::nullopt, ""},
      {"id not UTF-8", "{\"id\":\"\xc3\",\"t\":\"invoke\"}", std::nullopt, ""},
      {"id cut short", R"({"t":"invoke","id":12)", std::nullopt, ""},
      {"not JSON", "not json", std::nullopt, ""},
      {"not an object", "[1]", std::nullopt, ""},
      {"hello", R"({"t":"hello"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Replies r;
    const Host::Outcome outcome = host.handle_message(c.envelope, r.fn());
    const auto got = r.now();
    if (!c.id) {
      EXPECT_TRUE(got.empty());
      // A silent outcome is anything except Replying, so the caller can tell nobody was answered.
      EXPECT_NE(outcome, Host::Outcome::Replying);
      continue;
    }
    EXPECT_EQ(outcome, Host::Outcome::Replying);
    ASSERT_EQ(got.size(), 1u);
    const json::Value reply = parse(got[0]);
    EXPECT_EQ(reply["t"], "reply");
    EXPECT_EQ(reply["id"], *c.id);
    EXPECT_EQ(reply["ok"], false);
    ASSERT_TRUE(reply["error"].is_string());
    const std::string error = reply["error"];
    EXPECT_TRUE(error.starts_with("unreadable envelope: ")) << error;
    // An empty cause is found at position 0, so those cases check only the prefix.
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
  }
}

// Wire names are camelCase and map to the WindowControl methods. Each operation answers at once
// with ok and a null value, which is why now() already holds four replies.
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

TEST_F(HostTest, ResizeDraggingTakesAnEdgeByName) {
  const char* directions[] = {"North",     "South",     "East",      "West",
                              "NorthEast", "NorthWest", "SouthEast", "SouthWest"};
  int id = 0;
  for (const char* direction : directions)
    host.handle_message(R"({"t":"window","id":)" + std::to_string(++id) +
                            R"(,"op":"startResizeDragging","direction":")" + direction + R"("})",
                        replies.fn());
  ASSERT_EQ(window.ops.size(), 8u);
  for (std::size_t i = 0; i < window.ops.size(); ++i)
    EXPECT_EQ(window.ops[i], std::string("start_resize_dragging ") + directions[i]);

  // Three rejected forms: an unknown edge name, a non-string direction and no direction at all.
  // None reaches the window, and each gets an ok false reply, making 8 + 3 = 11 replies.
  for (const char* bad : {R"("direction":"Up")", R"("direction":3)", ""}) {
    // The empty entry stands for leaving the direction field out entirely.
    const std::string tail = *bad ? std::string(",") + bad : "";
    host.handle_message(R"({"t":"window","id":99,"op":"startResizeDragging")" + tail + "}",
                        replies.fn());
  }
  EXPECT_EQ(window.ops.size(), 8u);
  const auto got = replies.now();
  ASSERT_EQ(got.size(), 11u);
  for (std::size_t i = 8; i < 11; ++i) {
    const auto reply = parse(got[i]);
    EXPECT_EQ(reply["ok"], false) << got[i];
  }
}

// The options' filters are parsed into DialogOptions. No reply is sent until a held callback runs:
// a path becomes a string value and nullopt becomes null.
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

// The callback Host hands out replies on its first call only; later calls and its destruction add
// nothing. If it is destroyed without ever being called, it answers with a "reply dropped" error.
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

// emit embeds the payload text as given. emit_value, reached through the EventEmitter base,
// serialises a Value: keys come out in key order (a before b, not input order) and the escaped
// character is written as raw UTF-8.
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

// Each channel keeps its own index counter from 0, so channel 43's one message gets index 0
// whatever 42 sends. The message text is parsed and embedded, so "\"other\"" arrives as the string
// other. The jthreads join when their block closes, before the sink is read.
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
  // 8 threads × 200 sends + 1 other = 1601 envelopes.
  ASSERT_EQ(posted.size(), std::size_t{kThreads * kEach + 1});
  EXPECT_EQ(posted[0], R"({"t":"channel","channel":43,"index":0,"message":"other"})");
  std::vector<int> next_n(kThreads, 0);
  for (std::size_t k = 1; k < posted.size(); ++k) {
    const json::Value env = parse(posted[k]);
    ASSERT_EQ(env["t"], "channel");
    ASSERT_EQ(env["channel"], 42);
    // k - 1 because posted[0] belongs to channel 43. Indices match the sink's order, so numbering
    // and posting happen in one order even under contention.
    ASSERT_EQ(env["index"], k - 1);  // indices count up in the order the page receives them
    const int t = env["message"]["thread"];
    ASSERT_EQ(env["message"]["n"], next_n[t]++);  // each sender's order is kept
  }
}

// --- the local-file scope and server ---------------------------------------------------------

class AssetScopeTest : public ::testing::Test {
 protected:
  // Builds an allowed output folder with a 10-byte a.wav and a subfolder, a sibling outputs
  // sharing its name as a prefix, and secret.txt outside. It adds a link pointing out, a link
  // pointing back inside, and an up link looping to the root. Only output is allowed.
  void SetUp() override {
    fs::create_directories(root / "output" / "sub");
    fs::create_directories(root / "outputs");
    write(root / "output" / "a.wav", "0123456789");
    write(root / "output" / "sub" / "b.txt", "b");
    write(root / "outputs" / "c.wav", "c");
    write(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", root / "output" / "link-out.txt");
    fs::create_symlink(root / "output" / "a.wav", root / "output" / "link-in.wav");
    fs::create_directory_symlink(root, root / "output" / "up");
    scope.allow_directory(root / "output");
  }

  static void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }

  TempDir tmp;
  // Canonical, so expected paths compare equal to what resolve returns even if the temp directory
  // sits behind a symlink.
  const fs::path root = fs::canonical(tmp.path());
  AssetScope scope;
};

TEST_F(AssetScopeTest, ResolveKeepsToTheAllowedFolders) {
  struct Case {
    std::string path;
    std::optional<fs::path> resolved;
  };
  const std::string out = (root / "output").string();
  // Only an existing regular file that still lies under an allowed folder after .. and symlinks
  // are followed resolves, to its canonical path. Directories, the folder itself, prefix-only
  // siblings, missing files, an embedded NUL, relative paths and the empty string give nullopt.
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

// %XX decodes with hex digits in either case and %00 yields a NUL byte; + stays as it is. A % with
// fewer than two hex digits after it fails; in "%%41" the first % is followed by "%4".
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

// The whole body, read from the file span in pieces as the transports do.
std::string body_of(const AssetResponse& r) {
  // In-memory responses carry their body directly; a file span must leave body empty.
  if (!r.file) return r.body;
  EXPECT_TRUE(r.body.empty());
  std::string out, piece(kFileChunkBytes, '\0');
  while (out.size() < r.file->length) {
    // Reads at most one chunk and never past the span's length.
    const std::uint64_t want = std::min<std::uint64_t>(piece.size(), r.file->length - out.size());
    auto n = r.file->file->read_at(r.file->offset + out.size(), {piece.data(), want});
    // A failed or zero-length read ends early with a marker, so a short file shows up as a body
    // mismatch rather than a loop.
    if (!n || *n == 0) return out + "<cut short>";
    out.append(piece, 0, *n);
  }
  return out;
}

// enc escapes every byte of the absolute path as uppercase %XX, so the server must decode the
// whole path before resolving.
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
      // Gone from the scope: 404; missing outside it, however it is reached: 403.
      {plain + ".gone", "GET", std::nullopt, 404, "", std::nullopt},
      {(root / "output" / "sub" / "gone" / ".." / "x.wav").string(), "HEAD", std::nullopt, 404, "",
       std::nullopt},
      {(root / "gone.wav").string(), "GET", std::nullopt, 403, "", std::nullopt},
      {(root / "output" / ".." / "gone.wav").string(), "GET", std::nullopt, 403, "", std::nullopt},
      {(root / "output" / "up" / "gone.wav").string(), "GET", std::nullopt, 403, "", std::nullopt},
  };
  // Returns the first header with that exact key, or nullopt.
  auto header = [](const AssetResponse& r, std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : r.headers)
      if (k == key) return v;
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.range.value_or("-"));
    const AssetResponse r = serve_local_file(scope, c.path, c.method, c.range);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(body_of(r), c.body);
    EXPECT_EQ(header(r, "Content-Range"), c.content_range);
    if (c.status == 200 || c.status == 206) {
      // The type follows the .wav extension for every successful answer.
      EXPECT_EQ(r.content_type, "audio/wav");
    }
  }
  // HEAD without a range still reports the full length and that ranges are accepted.
  const AssetResponse head = serve_local_file(scope, enc, "HEAD", std::nullopt);
  EXPECT_EQ(header(head, "Content-Length"), "10");
  EXPECT_EQ(header(head, "Accept-Ranges"), "bytes");
}

TEST_F(AssetScopeTest, FilesOfAnySizeStayOnDisk) {
  // Sparse: no data blocks, far more than memory.
  constexpr std::uint64_t kSize = std::uint64_t{256} << 30;
  const fs::path big = root / "output" / "big.bin";
  { std::ofstream(big, std::ios::binary) << "head"; }
  // kSize - 4 bytes then 4 appended gives exactly kSize, with zero bytes between head and tail.
  fs::resize_file(big, kSize - 4);
  { std::ofstream(big, std::ios::binary | std::ios::app) << "tail"; }

  AssetResponse whole = serve_local_file(scope, big.string(), "GET", std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body.empty());
  EXPECT_EQ(whole.body_length(), kSize);
  ASSERT_TRUE(whole.file.has_value());
  EXPECT_EQ(whole.file->offset, 0u);
  char first[4];
  EXPECT_EQ(whole.file->file->read_at(0, first), 4u);
  EXPECT_EQ(std::string_view(first, 4), "head");

  const AssetResponse end = serve_local_file(scope, big.string(), "GET", "bytes=-6");
  EXPECT_EQ(end.status, 206);
  // The last six bytes are two zero bytes from the gap, then tail.
  EXPECT_EQ(body_of(end), std::string(2, '\0') + "tail");

  const AssetResponse head = serve_local_file(scope, big.string(), "HEAD", std::nullopt);
  // HEAD carries no file span, since no body will be sent.
  EXPECT_FALSE(head.file.has_value());
  EXPECT_TRUE(head.body.empty());
}

// The entry page and what it names are decoded ahead, each handed out once; other files are not.
TEST(PreparedFilesTest, TheEntryPageAndTheFilesItNames) {
  // Builds an entry that points at the text's bytes without copying; the literals outlive the
  // table.
  const auto stored = [](std::string_view path, std::string_view text) {
    return EmbeddedEntry{path, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         text.size(), false};
  };
  const std::string_view page =
      R"(<script type="module" src="/assets/index.js"></script><link href="/icons/a.svg">)";
  const EmbeddedEntry table[] = {
      stored("/index.html", page),
      stored("/assets/index.js", "main();"),
      stored("/assets/lazy.js", "later();"),
      stored("/icons/a.svg", "<svg/>"),
  };
  WorkerPool pool;
  // Given the entry page's path, PreparedFiles prepares that page and the files its script src and
  // link href name; lazy.js is named nowhere, so it is not prepared.
  PreparedFiles prepared(table, "/index.html", pool);
  // "/" takes the entry page. A second take of index.js finds nothing, and "/index.html" also
  // finds nothing because "/" already took the page.
  const struct {
    std::string_view path;
    bool prepared;
  } takes[] = {
      {"/", true},
      {"/assets/index.js", true},
      {"/assets/index.js", false},
      {"/assets/lazy.js", false},
      {"/icons/a.svg", true},
      {"/index.html", false},
  };
  for (const auto& t : takes) {
    const auto r = prepared.take(t.path);
    ASSERT_EQ(r.has_value(), t.prepared) << t.path;
    if (!r) continue;
    // A prepared answer must match serve_embedded for the same path in status, body and content
    // type.
    const AssetResponse served = serve_embedded(table, t.path);
    EXPECT_EQ(r->status, 200) << t.path;
    EXPECT_EQ(r->body, served.body) << t.path;
    EXPECT_EQ(r->content_type, served.content_type) << t.path;
  }
}

// open accepts only regular files. A symlink fails with too_many_symbolic_link_levels, a FIFO or a
// directory with invalid_argument, and a missing file with no_such_file_or_directory.
TEST(FileReaderTest, OpensRegularFilesOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  { std::ofstream(dir / "file.txt") << "0123456789"; }
  fs::create_symlink(dir / "file.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  auto file = platform::FileReader::open(dir / "file.txt");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 10u);
  char buf[4];
  // read_at returns the count read: offset 7 of 10 bytes yields 3, and offset 10 yields 0.
  EXPECT_EQ(file->read_at(7, buf), 3u);
  EXPECT_EQ(std::string_view(buf, 3), "789");
  EXPECT_EQ(file->read_at(10, buf), 0u);

  struct Case {
    const char* name;
    std::errc error;
  };
  for (const Case& c :
       {Case{"link.txt", std::errc::too_many_symbolic_link_levels},
        Case{"fifo", std::errc::invalid_argument}, Case{".", std::errc::invalid_argument},
        Case{"missing", std::errc::no_such_file_or_directory}}) {
    auto r = platform::FileReader::open(dir / c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), std::make_error_code(c.error)) << c.name;
  }
}

// --- the worker pool ---------------------------------------------------------------------------

TEST(WorkerPoolTest, AnExceptionEndsOnlyItsJob) {
  // Two jobs throw, a std::bad_alloc and a non-standard int, then three jobs count. All three
  // still run, so a throw ends only its own job. Each throw writes one log line to stderr: what()
  // for std exceptions, fixed text otherwise. The pool is destroyed at the block's end, before
  // stderr is read.
  testing::internal::CaptureStderr();
  std::string err;
  {
    WorkerPool pool;
    pool.spawn([] { throw std::bad_alloc(); });
    pool.spawn([] { throw 42; });
    std::mutex m;
    std::condition_variable cv;
    int done = 0;
    for (int i = 0; i < 3; ++i)
      pool.spawn([&] {
        std::lock_guard lock(m);
        ++done;
        cv.notify_all();
      });
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return done == 3; });
    EXPECT_EQ(done, 3);
  }
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[worker] 任务异常退出：std::bad_alloc\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[worker] 任务异常退出：未知异常\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantrel::shell
