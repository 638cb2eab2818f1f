/*
 * Exercises CommandRouter through invoke_handler, which takes a CommandCall made of a command
 * name, JSON argument text, a reply callback and a channel lookup, and returns whether the name
 * was routed. Each test gets a fresh AppState over a temporary root and a fake environment, then a
 * WorkerPool and a router that share it, built over the full command_table or over a small table
 * of the test's own. Calls go through start_on, which turns the reply callback into a future. A
 * test can then check only whether the name was routed, or block on the single reply. The cases
 * cover exact name matching, the refusal text for each kind of argument, placeholder answers, a
 * config round trip and calls that run at the same time.
 */
#include "commands/router.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_tree.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Keeps every message sent on the channel in arrival order, so a streaming handler's output can be
// inspected after the call.
class RecordingChannel : public Channel {
 public:
  void send(std::string message_json) override { sent.push_back(std::move(message_json)); }
  std::vector<std::string> sent;
};

// The plain-text refusal as it goes over the wire.
CommandReply refusal(std::string_view text) {
  // The body is JSON-quoted, so a refusal reply starts with a double quote; the argument test
  // looks for the prefix `"invalid args` for that reason.
  std::string body;
  json::append_quoted(body, text);
  return {false, body};
}

// Member order matters: dir comes before state so its path exists, state comes before pool, and
// the router refers to both of them.
class RouterTest : public ::testing::Test {
 protected:
  // The only id that the lookup in start_on resolves to the recording channel; any other id gets
  // nullptr, which surfaces as "channel 8 is not open".
  static constexpr std::uint64_t kOpenChannel = 7;

  TempDir dir;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  // All settings and data paths are rooted in the temporary dir, so config writes never leave the
  // test's folder.
  AppState state{app_paths_for_root(dir.path()), fake.env, events};
  WorkerPool pool;  // after `state`: finishes its jobs before the state goes
  CommandRouter router{state, pool, command_table()};
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  // reply is only worth reading when routed is true; invoke checks this before it blocks on get().
  struct Started {
    bool routed;
    std::future<CommandReply> reply;
  };

  Started start(std::string command, std::string_view args_json = "{}") {
    return start_on(router, std::move(command), args_json);
  }

  Started start_on(CommandRouter& via, std::string command, std::string_view args_json = "{}") {
    // The promise is shared because the callback is moved into the CommandCall and may run on a
    // pool thread after start_on returns. A second answer would make set_value throw
    // std::future_error.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    CommandCall call{std::move(command), std::string(args_json),
                     [promise](CommandReply r) { promise->set_value(std::move(r)); },
                     [ch = channel](std::uint64_t id) -> std::shared_ptr<Channel> {
                       return id == kOpenChannel ? ch : nullptr;
                     }};
    // Returns false for a name outside the router's table; the reply callback is then never used.
    bool routed = via.invoke_handler(std::move(call));
    return {routed, std::move(future)};
  }

  // Invokes a command and waits for its one reply.
  CommandReply invoke(std::string command, std::string_view args_json = "{}") {
    Started s = start(std::move(command), args_json);
    EXPECT_TRUE(s.routed);
    // Returning an empty reply lets the test fail on the expectation above instead of calling
    // get() on a future that no handler will ever satisfy.
    if (!s.routed) return {};
    return s.reply.get();
  }

  // If the file can't be read, a fixed marker text is returned, so before and after comparisons
  // still run and the failure shows in the output.
  std::string settings_text() const {
    auto text = platform::read_file(state.config_path.path);
    return text ? *text : std::string("<unreadable>");
  }
};

// Matching is exact and case-sensitive: a name one byte short or long, with a trailing space, in
// other case, or empty is not routed.
TEST_F(RouterTest, NamesOutsideTheTableAreNotHandled) {
  const char* names[] = {
      "config_ge",               // 9 bytes
      "tts_synthesize_streamx",  // 22 bytes
      "Config_get",              // case matters
      "CONFIG_GET",
      "config_get ",
      "config_gets",
      "config",
      "",
      "tts_cance",
      "history_get_",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(start(name).routed);
  }
  // A zero thread count shows that a refused name is turned away before any work reaches the pool.
  EXPECT_EQ(pool.thread_count(), 0u);  // nothing was spawned
  // The not-found text repeats the name as given, with no case folding.
  EXPECT_EQ(command_not_found_text("Config_get"), "Command Config_get not found");
}

TEST_F(RouterTest, EveryCommandIsRouted) {
  const std::vector<std::string> names = {
      "config_get",         "config_set",
      "history_list",       "history_get",
      "history_audio_path", "history_rename",
      "history_delete",     "history_clear",
      "tts_list_models",    "tts_list_families",
      "tts_list_voices",    "tts_model_load",
      "tts_model_unload",   "tts_model_unload_all",
      "tts_synthesize",     "tts_synthesize_stream",
      "tts_cancel",         "runtime_status",
      "engine_bootstrap",   "engine_is_complete",
      "engine_platform",    "engine_kernel_install",
      "engine_kernels",     "engine_backends",
      "engine_server_log",  "engine_runtime_info",
      "engine_restart",     "engine_stop",
      "engine_start",       "open_in_explorer",
      "system_env_check",   "get_app_paths",
      "voices_list",        "voices_save",
      "voices_update",      "voices_delete",
      "voices_sync",        "audio_probe",
      "audio_resample",     "audio_save",
      "model_import",       "model_verify",
      "model_remove",       "model_cancel",
      "model_download",     "models_set_dir",
      "models_dir_info",    "models_remote_sizes",
      "models_catalog",
  };
  // The set size guards the list against a repeated name, so 49 distinct commands really are
  // exercised.
  ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 49u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Each is answered once, whatever the answer (most refuse the empty argument object).
    invoke(name);
  }
}

// A complete synthesis request, each record in its array form.
#define SYNTHESIS_REQUEST_ARRAY R"(["f","m","t","zh",["base"],[1],[],null,["wav",0],["cpu",0]])"

// One argument case: the command, its argument JSON, and the exact refusal text expected, if any.
struct ArgCase {
  const char* command;
  const char* args;
  const char* refusal;  // nullptr: accepted, so the handler answers
};

// Refusals read "invalid args `<key>` for command `<name>`: <reason>". A null argument object is
// treated like {}. sampleRate 4294967295 (the u32 maximum) is accepted, while 4294967296 and -1
// are refused. A key given twice keeps its later value at the top level but is refused inside a
// record.
TEST_F(RouterTest, ArgumentsAreTakenOrRefusedByKind) {
  const ArgCase cases[] = {
      // Missing keys, the first in table order winning.
      {"config_set", "{}",
       "invalid args `patch` for command `config_set`: command config_set missing required key "
       "patch"},
      {"config_set", "null",
       "invalid args `patch` for command `config_set`: command config_set missing required key "
       "patch"},
      {"audio_resample", R"({"sampleRate":"x"})",
       "invalid args `sourcePath` for command `audio_resample`: command audio_resample missing "
       "required key sourcePath"},
      {"audio_save", R"({"sourcePaths":[]})",
       "invalid args `options` for command `audio_save`: command audio_save missing required key "
       "options"},
      {"model_cancel", "{}",
       "invalid args `taskId` for command `model_cancel`: command model_cancel missing required "
       "key taskId"},
      // Text.
      {"history_get", R"({"id":5})",
       "invalid args `id` for command `history_get`: invalid type: integer `5`, expected a string"},
      {"history_get", R"({"id":null})",
       "invalid args `id` for command `history_get`: invalid type: null, expected a string"},
      {"history_get", R"({"id":"h1","extra":1})", nullptr},
      // Optional count.
      {"engine_server_log", "{}", nullptr},
      {"engine_server_log", R"({"lines":null})", nullptr},
      {"engine_server_log", R"({"lines":0})", nullptr},
      {"engine_server_log", R"({"lines":-1})",
       "invalid args `lines` for command `engine_server_log`: invalid value: integer `-1`, "
       "expected u64"},
      {"engine_server_log", R"({"lines":2.5})",
       "invalid args `lines` for command `engine_server_log`: invalid type: floating point `2.5`, "
       "expected u64"},
      // Optional text.
      {"models_set_dir", R"({"path":null})", nullptr},
      {"models_set_dir", "{}", nullptr},
      {"models_set_dir", R"({"path":1})",
       "invalid args `path` for command `models_set_dir`: invalid type: integer `1`, expected a "
       "string"},
      {"model_import", R"({"path":"a.zip"})", nullptr},
      // List of texts.
      {"history_delete", R"({"ids":[]})", nullptr},
      {"history_delete", R"({"ids":["a",1]})",
       "invalid args `ids` for command `history_delete`: invalid type: integer `1`, expected a "
       "string"},
      {"history_delete", R"({"ids":"a"})",
       "invalid args `ids` for command `history_delete`: invalid type: string \"a\", expected a "
       "sequence"},
      // Number.
      {"audio_resample", R"({"sourcePath":"a","sampleRate":4294967295,"format":"wav"})", nullptr},
      {"audio_resample", R"({"sourcePath":"a","sampleRate":4294967296,"format":"wav"})",
       "invalid args `sampleRate` for command `audio_resample`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"audio_resample", R"({"sourcePath":"a","sampleRate":-1,"format":"wav"})",
       "invalid args `sampleRate` for command `audio_resample`: invalid value: integer `-1`, "
       "expected u32"},
      // Any JSON value.
      {"audio_save", R"({"sourcePaths":["a"],"options":null})", nullptr},
      {"history_list", R"({"query":{"keyword":"x"}})", nullptr},
      // A key given twice: the later value counts at the top level; inside a record argument it
      // is refused, as in a file.
      {"history_get", R"({"id":5,"id":"h1"})", nullptr},
      {"voices_update", R"({"name":"v","patch":{"refText":"a","language":"zh","refText":"b"}})",
       "invalid args `patch` for command `voices_update`: duplicate field `refText`"},
      {"voices_save", R"({"payload":{"name":"a","name":"b"}})",
       "invalid args `payload` for command `voices_save`: duplicate field `name`"},
      {"voices_save", R"({"payload":{"name":"a",
        "refText":7}})",
       "invalid args `payload` for command `voices_save`: invalid type: integer `7`, expected a "
       "string"},
      {"model_download", R"({"request":{"packageId":"p","family":"f","files":[],"family":"g"}})",
       "invalid args `request` for command `model_download`: duplicate field `family`"},
      {"model_download", R"({"request":["p","f",[["u"]]]})",
       "invalid args `request` for command `model_download`: invalid length 1, expected struct "
       "DownloadFile with 2 elements"},
      {"tts_synthesize", R"({"request":null})",
       "invalid args `request` for command `tts_synthesize`: invalid type: null, expected struct "
       "SynthesisRequest"},
      // Records whose types are not described: their shape only.
      {"voices_update", R"({"name":"v","patch":"x"})",
       "invalid args `patch` for command `voices_update`: invalid type: string \"x\", expected "
       "struct VoiceUpdatePayload"},
      // Channel.
      {"tts_synthesize_stream",
       R"({"request":)" SYNTHESIS_REQUEST_ARRAY R"(,"channel":{"__channel__":7}})", nullptr},
      {"tts_synthesize_stream", R"({"request":)" SYNTHESIS_REQUEST_ARRAY R"(,"channel":7})",
       "invalid args `channel` for command `tts_synthesize_stream`: invalid type: integer `7`, "
       "expected a channel"},
      {"tts_synthesize_stream", R"({"request":)" SYNTHESIS_REQUEST_ARRAY R"(,"channel":{"id":7}})",
       "invalid args `channel` for command `tts_synthesize_stream`: invalid type: map, expected a "
       "channel"},
      {"tts_synthesize_stream",
       R"({"request":)" SYNTHESIS_REQUEST_ARRAY R"(,"channel":{"__channel__":"7"}})",
       "invalid args `channel` for command `tts_synthesize_stream`: invalid type: string \"7\", "
       "expected u64"},
      {"tts_synthesize_stream",
       R"({"request":)" SYNTHESIS_REQUEST_ARRAY R"(,"channel":{"__channel__":8}})",
       "invalid args `channel` for command `tts_synthesize_stream`: channel 8 is not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
    const CommandReply reply = invoke(c.command, c.args);
    // For an accepted case only the refusal prefix is ruled out, because the handler's own answer
    // may be a success or an error of its own.
    if (c.refusal)
      EXPECT_EQ(reply, refusal(c.refusal));
    else
      EXPECT_FALSE(reply.body.starts_with("\"invalid args")) << reply.body;
  }
}

// Unfinished commands still check their arguments, then answer ok=false with a not_implemented
// error object whose message ends with the command's name.
TEST_F(RouterTest, PlaceholdersAnswerNotImplementedWithTheirName) {
  const std::pair<const char*, const char*> placeholders[] = {
      {"voices_sync", "{}"},
      {"audio_resample", R"({"sourcePath":"a.wav","sampleRate":24000,"format":"wav"})"},
      {"audio_save", R"({"sourcePaths":["a.wav"],"options":{}})"},
      {"model_cancel", R"({"taskId":"t1"})"},
  };
  for (const auto& [command, args] : placeholders) {
    SCOPED_TRACE(command);
    // The doubled braces are fmt escapes for the literal braces of the JSON object; {} takes the
    // command name.
    EXPECT_EQ(invoke(command, args),
              (CommandReply{false, fmt::format(R"({{"code":"not_implemented","message":)"
                                               R"("功能尚未实现（骨架阶段）：{}","detail":null}})",
                                               command)}));
  }
}

// The missing patch is refused while the arguments are checked, so the settings file's text must
// come out byte for byte the same.
TEST_F(RouterTest, ConfigSetWithoutPatchLeavesTheSettingsUntouched) {
  ASSERT_TRUE(invoke("config_get").ok);
  const std::string before = settings_text();
  EXPECT_EQ(invoke("config_set", R"({"theme":"light"})"),
            refusal("invalid args `patch` for command `config_set`: command config_set missing "
                    "required key patch"));
  EXPECT_EQ(settings_text(), before);
}

TEST_F(RouterTest, ConfigSetTakesANullPatch) {
  CommandReply reply = invoke("config_set", R"({"patch":null})");
  ASSERT_FALSE(reply.body.empty());
  // A handler answer is a JSON object, while a refusal is a quoted string that starts with '"', so
  // the first character tells them apart.
  EXPECT_EQ(reply.body.front(), '{');  // the handler's answer, not a refusal text
}

// config_get first returns the serialized defaults. A patch of candidates=2 and theme="light"
// returns the whole config with just those two fields changed, and a later config_get returns that
// same text.
TEST_F(RouterTest, ConfigRoundTrip) {
  CommandReply first = invoke("config_get");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.body, serialize_app_config(default_app_config()));

  CommandReply set = invoke("config_set", R"({"patch":{"candidates":2,"theme":"light"}})");
  ASSERT_TRUE(set.ok) << set.body;
  AppConfig expected = default_app_config();
  expected.candidates = 2;
  expected.theme = "light";
  EXPECT_EQ(set.body, serialize_app_config(expected));
  EXPECT_EQ(invoke("config_get").body, set.body);
}

// Both calls are started before either reply is awaited, so both are in flight at once; they must
// answer with equal bodies.
TEST_F(RouterTest, ConcurrentCallsAreBothAnswered) {
  Started a = start("config_get");
  Started b = start("config_get");
  ASSERT_TRUE(a.routed);
  ASSERT_TRUE(b.routed);
  CommandReply ra = a.reply.get();
  CommandReply rb = b.reply.get();
  EXPECT_TRUE(ra.ok);
  EXPECT_EQ(ra, rb);
}

// The gate that `held_command` waits on; the test opens it.
struct Gate {
  // Guards entered and open; the test and held_command each change them only while holding this
  // lock.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};
// Handlers are plain functions with a fixed signature and can't capture anything, so the gate is
// reached through this global; the test sets it before it routes "held".
Gate* held_gate = nullptr;

CommandReply held_command(AppState&, const CommandArgs&) {
  std::unique_lock lock(held_gate->mutex);
  held_gate->entered = true;
  held_gate->changed.notify_all();
  // The predicate guards against spurious wakeups; the handler returns only once the test has set
  // open.
  held_gate->changed.wait(lock, [] { return held_gate->open; });
  return {true, R"("held")"};
}

CommandReply quick_command(AppState&, const CommandArgs&) {
  return {true, R"("quick")"};
}

// Both entries take no arguments ({}), so the empty default object is accepted.
constexpr Command kHeldAndQuick[] = {
    {"held", {}, held_command},
    {"quick", {}, quick_command},
};

// Shows that the router doesn't run commands one at a time: "held" keeps a pool worker blocked
// until released, and "quick" must still be answered in the meantime.
TEST_F(RouterTest, AQuickCommandAnswersWhileAnotherIsHeld) {
  // Generous bounds: they only keep a broken router from hanging the suite.
  constexpr auto kBound = std::chrono::seconds(60);
  Gate gate;
  held_gate = &gate;
  CommandRouter small{state, pool, kHeldAndQuick};
  // A router routes only its own table, so a name from the full table is turned away here.
  EXPECT_FALSE(start_on(small, "config_get").routed);  // only the given table is routed

  Started held = start_on(small, "held");
  ASSERT_TRUE(held.routed);
  // Every path after "held" is routed must open the gate; otherwise the pool, which finishes its
  // jobs before the state goes, would wait for ever during teardown.
  const auto release = [&] {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
  };
  {
    std::unique_lock lock(gate.mutex);
    const bool entered = gate.changed.wait_for(lock, kBound, [&] { return gate.entered; });
    lock.unlock();
    // If the handler never started, the gate is still opened before the failing assertion returns,
    // so teardown can't hang.
    if (!entered) release();
    ASSERT_TRUE(entered);
  }

  Started quick = start_on(small, "quick");
  ASSERT_TRUE(quick.routed);
  const bool answered = quick.reply.wait_for(kBound) == std::future_status::ready;
  // A zero-length poll taken before release shows that "held" was still pending at the moment
  // "quick" had already answered.
  const bool still_held = held.reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // Released before any ASSERT can return early, so the blocked worker is always freed.
  release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(quick.reply.get(), (CommandReply{true, R"("quick")"}));
  EXPECT_TRUE(still_held);
  EXPECT_EQ(held.reply.get(), (CommandReply{true, R"("held")"}));
}

}  // namespace
}  // namespace vantrel
