/*
 * Unit tests for the history library and its command handlers. Shared helpers build fixed entries,
 * write index text byte for byte, change files in place while keeping their inode or time, and run
 * work on a thread stripped of the file-permission capabilities. The `HistoryTest` fixture gives
 * each test a fresh folder under a temporary directory. Cases cover the text helpers, reading and
 * writing the index, noticing changes made by other writers, failure modes, and the list, get,
 * rename, delete and clear commands, including concurrent use from several threads.
 */
#include "library/history.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "commands/app_state.hpp"
#include "commands/history.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Every field except id, family and text takes a fixed value, so two entries made from the same
// arguments compare equal. Tests rely on this when they rebuild expected index text with
// `index_text`. The digest is computed the same way the library computes it, and the audio file
// name is the id followed by ".wav".
HistoryEntry make_entry(std::string id, std::string family = "qwen3_tts",
                        std::string text = "hello world") {
  HistoryEntry e;
  e.id = id;
  e.createdAt = "2024-01-02T03:04:05Z";
  e.family = std::move(family);
  e.modelId = "model-1";
  e.quant = Quant::F16;
  e.backend = "auto";
  e.text = text;
  e.textDigest = history_text_digest(text);
  e.audioFile = id + ".wav";
  e.audioSec = 2.0;
  e.sampleRate = 24000;
  e.durationMs = 1000;
  e.rtf = 0.5;
  e.params = json::Value::object();
  return e;
}

// Calls `.value()` without a check, so reading a missing or unreadable file ends the test with an
// exception instead of returning an empty string.
std::string read_text(const fs::path& p) {
  return platform::read_file(p).value();
}

// Parent folders are created first, so a test can write an index or an audio file before the
// history folder exists.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::write_file(p, text).has_value());
}

std::vector<std::string> ids_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The entry JSON with one key's value replaced, for reader cases.
std::string entry_json_with(std::string_view key, std::string_view value_json) {
  // An empty `value_json` removes the key instead of replacing it, which is how the case for a
  // missing `params` field is built.
  json::Value v = json::to_value(make_entry("x"));
  if (value_json.empty())
    v.erase(std::string(key));
  else
    v[std::string(key)] = json::parse_value(value_json).value();
  // The entry is written inside a one-element array because the index file holds a JSON array of
  // entries.
  return "[" + json::write_value(v) + "]";
}

// The pretty index text of entries with these ids.
std::string index_text(const std::vector<std::string>& ids) {
  std::vector<HistoryEntry> entries;
  for (const std::string& id : ids) entries.push_back(make_entry(id));
  // Pretty style is the layout the library itself writes. Comparing against this text therefore
  // checks the exact bytes on disk.
  return json::to_text(entries, json::Style::Pretty);
}

// Writes `text` over the file itself (same inode), as an editor saving in place does.
void write_in_place(const fs::path& p, std::string_view text) {
  // Truncating and writing through the same descriptor keeps the inode, unlike building a new file
  // and renaming it over the index. This helper therefore shows whether change detection depends
  // on the file's identity.
  const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Nanosecond modification time, so a test can restore it exactly or change it within the same
// second.
timespec mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

void set_mtime(const fs::path& p, timespec t) {
  // The first timespec is the access time, left alone by `UTIME_OMIT`. The second sets the
  // modification time to `t`.
  const timespec times[2] = {{0, UTIME_OMIT}, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Runs `work` on a thread of its own without the capabilities that pass over file permissions,
// so that a file of mode 000 cannot be read there, by root neither.
void without_file_capabilities(const std::function<void()>& work) {
  // On Linux, capabilities set with capset belong to the calling thread. Dropping them on a new
  // thread that is joined at once leaves the test's main thread with its privileges, which later
  // cleanup needs.
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
    // Both capability numbers are below 32, so they sit in the first data word. Clearing them from
    // the effective set makes permission bits apply even to root.
    caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
    work();
  }).join();
}

// Members are initialised in the order they are declared. `tmp` must come before `dir`, and `dir`
// before `index`, because each is built from the previous one.
class HistoryTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp.path() / "history";
  fs::path index = history_index_path(dir);

  // Writes through the library's own writer, so the seeded bytes match what a real write would
  // produce.
  void seed(const std::vector<HistoryEntry>& entries) {
    ASSERT_TRUE(write_history_index(index, entries).has_value());
  }

  // Lists with an empty query, which returns every entry newest first; that is the reverse of the
  // order in the file.
  std::vector<std::string> listed_ids() { return ids_of(history_list(dir, {}).value()); }

  // Each operation's answer ("success" or its error), on a thread without the capabilities that
  // pass over file permissions; history_clear's too when `with_clear`. Nothing when the index can
  // be read there.
  std::optional<std::vector<std::pair<std::string, std::string>>> answers_without_the_index(
      bool with_clear) {
    // Left empty when the index turns out to be readable, so callers can tell that the environment
    // could not hide the file.
    std::optional<std::vector<std::pair<std::string, std::string>>> answers;
    // `answers` has already been engaged by the time this runs, because every call to `record`
    // comes after `answers.emplace()` below.
    const auto record = [&](std::string name, const auto& result) {
      answers->emplace_back(std::move(name), result ? "success" : result.error().debug());
    };
    without_file_capabilities([&] {
      // If the file can still be read, for example because permissions are ignored here, nothing
      // is recorded and the caller decides whether to skip or fail.
      if (platform::read_file(index)) return;
      answers.emplace();
      record("list", history_list(dir, {}));
      record("list json", history_list_json(dir, {}));
      record("get", history_get(dir, "a"));
      record("audio path", history_audio_path(dir, "a"));
      record("rename", history_rename(dir, "a", "b"));
      record("delete", history_delete(dir, {"a"}));
      record("append", append_history_index_entry(dir, make_entry("n")));
      if (with_clear) record("clear", history_clear(dir));
    });
    return answers;
  }

  // What the operations see is what the file holds.
  void expect_entries_of_the_file() {
    // The file is parsed directly with the generic JSON reader, without going through
    // `read_history_index`, so it serves as an independent view of what is on disk.
    const auto on_disk = json::from_text<std::vector<HistoryEntry>>(read_text(index));
    ASSERT_TRUE(on_disk.has_value());
    // Any entries kept in memory between operations must equal the file's content; a stale copy
    // would fail here.
    EXPECT_EQ(read_history_index(index).value(), *on_disk);
  }
};

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(HistoryText, Digest) {
  const std::string thirty(30, 'a');
  // The digest limit is counted in characters, not bytes. In the last case, three bytes of 'x' are
  // replaced by three Chinese characters (nine bytes), giving 31 characters. The result keeps 30
  // characters (3 + 27) and adds an ellipsis. Runs of whitespace, including the ideographic space,
  // collapse to one space and are trimmed at both ends.
  const struct {
    std::string text, digest;
  } cases[] = {
      {std::string(31, 'b'), std::string(30, 'b') + "…"},
      {thirty, thirty},
      {"  " + std::string(14, 'c') + " \n\t " + std::string(15, 'd') + "  ",
       std::string(14, 'c') + " " + std::string(15, 'd')},
      {"a  \n b", "a b"},
      {" \t\n\u3000", ""},
      {std::string(31, 'x').replace(0, 3, "语音合"), "语音合" + std::string(27, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_text_digest(c.text), c.digest) << c.text;
}

TEST(HistoryText, LowerCaseAndLossyText) {
  // Lowercasing covers letters beyond ASCII, such as the Latin-1 and Greek capitals here.
  EXPECT_EQ(to_lower_unicode("ÄÉÖ HeLLo Ωmega"), "äéö hello ωmega");
  EXPECT_EQ(to_lower_unicode("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower_unicode(""), "");
  // Each invalid byte becomes U+FFFD while the valid bytes around it are kept.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE8\xAF"
                       "x"),
            "\uFFFDx");  // a broken sequence is replaced once
  EXPECT_EQ(utf8_lossy("语音"), "语音");
}

TEST(HistoryText, PlainFileNames) {
  // A leading ".." is allowed as part of a longer name. Empty names, "." and "..", either kind of
  // slash, and an embedded NUL byte are all refused.
  const std::pair<std::string, bool> cases[] = {
      {"a.wav", true},
      {"..a", true},
      {"语音.wav", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"../a", false},
      {"a\\b", false},
      {"..\\a", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_file_name(name), plain) << name;
}

// ---------------------------------------------------------------------------------------------
// Index file

TEST_F(HistoryTest, MissingAndBlankIndexReadEmpty) {
  // Reading a missing index succeeds with no entries and does not create the file.
  auto missing = read_history_index(index);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
  EXPECT_FALSE(fs::exists(index));

  // An empty file, or one holding only whitespace, also reads as empty instead of failing to
  // parse.
  for (std::string_view blank : {"", " \n\t\r\n  "}) {
    write_text(index, blank);
    auto r = read_history_index(index);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_TRUE(r->empty());
  }
}

TEST_F(HistoryTest, DamagedIndexIsAConfigErrorAndStaysUntouched) {
  // Parse failures share this prefix. Invalid UTF-8 instead fails at the read stage and gets the
  // read-failure prefix used by the first case.
  const std::string parse_prefix = "解析历史索引失败 " + index.string() + "：";
  // The number 4294967296 is one more than the largest 32-bit unsigned value, so `sampleRate` must
  // fit in 32 bits. A negative `durationMs`, a null where a value is required, an unknown quant
  // name and a duplicate key are all refused as well.
  const struct {
    std::string text, message_start;
  } cases[] = {
      {"[\xFF]", "读取历史索引失败 " + index.string() + "：stream did not contain valid UTF-8"},
      {"{}", parse_prefix},
      {"[] x", parse_prefix},
      {entry_json_with("params", ""), parse_prefix + "missing field `params`"},
      {entry_json_with("quant", R"("Q8")"), parse_prefix},
      {entry_json_with("text", "null"), parse_prefix},
      {entry_json_with("audioSec", "null"), parse_prefix},
      {entry_json_with("sampleRate", "4294967296"), parse_prefix},
      {entry_json_with("durationMs", "-1"), parse_prefix},
      {R"([{"id":"a","id":"b"}])", parse_prefix + "duplicate field `id`"},
  };
  // Each case overwrites the same index, so the commands below see only that case's damage.
  for (const auto& c : cases) {
    write_text(index, c.text);
    auto r = read_history_index(index);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Damage is reported as a configuration error, not as an I/O or JSON error.
    EXPECT_EQ(r.error().kind(), ErrorKind::Config);
    EXPECT_TRUE(r.error().payload().starts_with(c.message_start)) << r.error().payload();

    // Every command that reads the index fails with it and writes nothing.
    EXPECT_EQ(history_list(dir, {}).error(), r.error());
    EXPECT_EQ(history_rename(dir, "x", "y").error(), r.error());
    EXPECT_EQ(history_delete(dir, {"x"}).error(), r.error());
    EXPECT_EQ(history_audio_path(dir, "x").error(), r.error());
    EXPECT_EQ(append_history_index_entry(dir, make_entry("new")).error(), r.error());
    // None of the commands rewrote the damaged file, including append and delete, which would
    // otherwise write a new index.
    EXPECT_EQ(read_text(index), c.text);
  }
}

TEST_F(HistoryTest, ReaderAcceptsNullParamsUnknownKeysAndIntegerFloats) {
  // Nulls in `params`, a lower-case quant name, an integer where a float is expected, and unknown
  // keys are all accepted.
  json::Value v = json::to_value(make_entry("a"));
  v["params"] = nullptr;
  v["quant"] = "q8";
  v["audioSec"] = 3;
  v["extra"] = "dropped";
  write_text(index, "[" + json::write_value(v) + "]");

  auto r = read_history_index(index);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].params.is_null());
  EXPECT_EQ((*r)[0].quant, Quant::Q8);
  EXPECT_EQ((*r)[0].audioSec, 3.0);

  // The rename forces a rewrite, which shows how the accepted values come back out.
  ASSERT_TRUE(history_rename(dir, "a", "renamed").has_value());
  const std::string rewritten = read_text(index);
  // The integer comes back written as a float, and the unknown key is gone because it was never
  // kept.
  EXPECT_NE(rewritten.find("\"audioSec\": 3.0,"), std::string::npos);
  EXPECT_EQ(rewritten.find("extra"), std::string::npos);
}

TEST_F(HistoryTest, WritesExactBytes) {
  // An empty history is written as "[]" with no trailing newline.
  seed({});
  EXPECT_EQ(read_text(index), "[]");

  HistoryEntry e = make_entry("t1", "qwen3_tts", "Hello");
  e.quant = Quant::Q8;
  e.audioSec = 1.5;
  e.rtf = 0.8;
  e.durationMs = 1200;
  e.params = json::Value::object();
  e.params["voice"] = {{"kind", "preset"}, {"audioPath", nullptr}};
  e.params["decode"] = {{"seed", nullptr}};
  e.params["backend"] = "auto";
  // A NaN inside `params` is written as null. Top-level numbers that are not finite are refused
  // instead, as later tests show.
  e.params["speed"] = std::numeric_limits<double>::quiet_NaN();
  seed({e});
  EXPECT_EQ(read_text(index), R"([
  {
    "id": "t1",
    "createdAt": "2024-01-02T03:04:05Z",
    "family": "qwen3_tts",
    "modelId": "model-1",
    "quant": "q8",
    "backend": "auto",
    "text": "Hello",
    "textDigest": "Hello",
    "audioFile": "t1.wav",
    "audioSec": 1.5,
    "sampleRate": 24000,
    "durationMs": 1200,
    "rtf": 0.8,
    "params": {
      "backend": "auto",
      "decode": {
        "seed": null
      },
      "speed": null,
      "voice": {
        "audioPath": null,
        "kind": "preset"
      }
    }
  }
])");
  // After a successful write, nothing is left at the temporary path beside the index.
  EXPECT_FALSE(fs::exists(dir / "index.json.tmp"));
  // The single-entry form is compact, keeps the same field order as the file, and sorts the keys
  // inside `params`.
  EXPECT_EQ(serialize_history_entry(read_history_index(index).value()[0]),
            R"({"id":"t1","createdAt":"2024-01-02T03:04:05Z","family":"qwen3_tts",)"
            R"("modelId":"model-1","quant":"q8","backend":"auto","text":"Hello",)"
            R"("textDigest":"Hello","audioFile":"t1.wav","audioSec":1.5,"sampleRate":24000,)"
            R"("durationMs":1200,"rtf":0.8,"params":{"backend":"auto","decode":{"seed":null},)"
            R"("speed":null,"voice":{"audioPath":null,"kind":"preset"}}})");
}

// ---------------------------------------------------------------------------------------------
// The entries kept between operations

TEST_F(HistoryTest, AnIndexChangedByAnotherWriterIsReadAgain) {
  // Both texts have the same size, so the file's size alone cannot show that its content changed.
  const std::string other = index_text({"x", "y"});
  ASSERT_EQ(other.size(), index_text({"a", "b"}).size());
  const struct {
    std::string name;
    std::function<void(const fs::path&, timespec)> change;  // given the index and its time
    std::vector<std::string> ids;                           // listed afterwards; none: an error
  } cases[] = {
      {"replaced by another file of the same size",
       [&](const fs::path& p, timespec) {
         // The new file replaces the index by rename, so the index gets a different inode.
         write_text(p.parent_path() / "other.json", other);
         fs::rename(p.parent_path() / "other.json", p);
       },
       {"y", "x"}},
      {"written over in place and touched within the same second",
       [&](const fs::path& p, timespec t) {
         // Same inode, and the modification time moves by only one nanosecond. The modulo wraps
         // 999999999 to 0, which still differs from the original time.
         write_in_place(p, other);
         set_mtime(p, {t.tv_sec, (t.tv_nsec + 1) % 1'000'000'000});
       },
       {"y", "x"}},
      {"written over in place with the same size and its time put back",
       [&](const fs::path& p, timespec t) {
         // Same inode, same size and the original time. Only the content differs, so the reread
         // must not be skipped on size and time alone.
         write_in_place(p, other);
         set_mtime(p, t);
       },
       {"y", "x"}},
      {"removed", [](const fs::path& p, timespec) { fs::remove(p); }, {}},
      {"emptied", [](const fs::path& p, timespec) { write_in_place(p, " "); }, {}},
      {"damaged", [](const fs::path& p, timespec) { write_in_place(p, "[{"); }, {"<error>"}},
  };
  // Every case seeds and lists first, so any entries kept from the first read are in place before
  // the file changes under them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed({make_entry("a"), make_entry("b")});
    ASSERT_EQ(listed_ids(), (std::vector<std::string>{"b", "a"}));
    // The time is taken before the change so the in-place cases can restore it, or nudge it,
    // afterwards.
    c.change(index, mtime_of(index));

    // Damage written by another writer is reported as a configuration error by both list and get.
    if (c.ids == std::vector<std::string>{"<error>"}) {
      EXPECT_EQ(history_list(dir, {}).error().kind(), ErrorKind::Config);
      EXPECT_EQ(history_get(dir, "a").error().kind(), ErrorKind::Config);
      continue;
    }
    EXPECT_EQ(listed_ids(), c.ids);
    // Entry "a" is in none of the new contents, so get must miss it. Audio path for "x" succeeds
    // only where "x" is still listed.
    EXPECT_EQ(history_get(dir, "a").has_value(), false);
    EXPECT_EQ(history_audio_path(dir, "x").has_value(), !c.ids.empty());
    // A change starts from the new content.
    ASSERT_TRUE(append_history_index_entry(dir, make_entry("n")).has_value());
    std::vector<std::string> expected{"n"};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(listed_ids(), expected);
    expect_entries_of_the_file();
  }
}

TEST_F(HistoryTest, ALargeIndexChangedFarFromItsStartIsReadAgain) {
  std::vector<std::string> ids;
  // Ids "e10000" to "e12999" all have six characters, so replacing the last one with "e99999"
  // keeps the file size the same.
  for (int i = 0; i < 3000; ++i) ids.push_back("e" + std::to_string(10000 + i));
  const std::string text = index_text(ids);
  // More than 1 MiB, so the changed id sits far from the start of the file.
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  std::vector<std::string> last_changed = ids;
  // The last entry is the one edited, which puts the change near the end of the file.
  last_changed.back() = "e99999";
  std::vector<std::string> longer = ids;
  longer.push_back("more");
  const struct {
    std::string name, text;
    std::vector<std::string> ids;  // in file order; none: an error
  } cases[] = {
      {"the last id changed in place", index_text(last_changed), last_changed},
      {"one entry more", index_text(longer), longer},
      {"cut in half", text.substr(0, text.size() / 2), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(index, text);
    ASSERT_EQ(read_history_index(index)->size(), ids.size());
    const timespec t = mtime_of(index);
    // With the time restored below, only the content can reveal the change, including a file cut
    // to half its size.
    write_in_place(index, c.text);
    set_mtime(index, t);
    auto r = read_history_index(index);
    if (c.ids.empty()) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Config);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(ids_of(*r), c.ids);
  }
}

TEST_F(HistoryTest, AppendsWriteWhatAWholeRewriteWould) {
  // From a missing index, from one written here, and from one written elsewhere.
  std::vector<std::string> ids;
  // Appending starts from a missing index and must give the same bytes as writing the whole list
  // at once, in file order.
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(append_history_index_entry(dir, make_entry(id)).has_value());
    ids.push_back(id);
    EXPECT_EQ(read_text(index), index_text(ids));
  }
  // The index is replaced by text written outside the library, so the next append has to build on
  // "x" rather than on a, b and c.
  write_text(index, index_text({"x"}));
  for (const char* id : {"d", "e"}) {
    ASSERT_TRUE(append_history_index_entry(dir, make_entry(id)).has_value());
    EXPECT_EQ(read_text(index),
              id == std::string("d") ? index_text({"x", "d"}) : index_text({"x", "d", "e"}));
  }
}

TEST_F(HistoryTest, AnUnreadableIndexIsAConfigErrorAndStaysUntouched) {
  seed({make_entry("a")});
  ASSERT_EQ(listed_ids(), std::vector<std::string>{"a"});
  const std::string before = read_text(index);
  // Mode 000 on the index. Any reading is done in `answers_without_the_index`, on a thread without
  // capabilities.
  fs::permissions(index, fs::perms::none);

  const auto answers = answers_without_the_index(false);
  // Permissions are put back before a possible skip, so the listing below and the temporary
  // folder's removal can still read the file.
  fs::permissions(index, fs::perms::owner_read | fs::perms::owner_write);
  if (!answers) GTEST_SKIP() << "a file of mode 000 stays readable here";

  // Every operation, append and delete included, reports the same permission-denied error wrapped
  // in the read-failure message.
  const AppError expected =
      AppError::config("读取历史索引失败 " + index.string() + "：Permission denied (os error 13)");
  for (const auto& [name, answer] : *answers) EXPECT_EQ(answer, expected.debug()) << name;
  EXPECT_EQ(read_text(index), before);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
}

// Everything under `root` without following links: each path with its file's bytes, its link's
// target, or a mark for a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // Links are not followed, so a link that points to itself is recorded instead of looped through.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Using `symlink_status` reports the link itself rather than its target.
    const fs::file_status st = e.symlink_status();
    tree[e.path().string()] = fs::is_symlink(st)     ? "-> " + fs::read_symlink(e.path()).string()
                              : fs::is_directory(st) ? "folder"
                                                     : read_text(e.path());
  }
  return tree;
}

// A history folder that cannot be reached, other than by being missing, fails every operation
// as an unreadable index does, and nothing changes.
TEST_F(HistoryTest, AHistoryFolderThatCannotBeReachedIsAConfigErrorAndStaysUntouched) {
  // Each case has a `make` that puts the folder into a broken state, an `undo` that restores it,
  // and the error code expected as the cause.
  struct Case {
    std::string name;
    std::function<void()> make, undo;
    std::errc cause;
  };
  // A folder without search permission, a plain file in its place, and a link named "history"
  // whose relative target is itself.
  const Case cases[] = {
      {"not searchable",
       [&] { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_write); },
       [&] { fs::permissions(dir, fs::perms::owner_all); }, std::errc::permission_denied},
      {"a file",
       [&] {
         // The real folder is moved aside so `undo` can bring it back with its index and audio
         // unchanged.
         fs::rename(dir, tmp.path() / "moved");
         write_text(dir, "not a folder");
       },
       [&] {
         fs::remove(dir);
         fs::rename(tmp.path() / "moved", dir);
       },
       std::errc::not_a_directory},
      {"a link to itself",
       [&] {
         fs::rename(dir, tmp.path() / "moved");
         fs::create_directory_symlink("history", dir);
       },
       [&] {
         fs::remove(dir);
         fs::rename(tmp.path() / "moved", dir);
       },
       std::errc::too_many_symbolic_link_levels},
  };
  seed({make_entry("a")});
  // An audio file is present so the test can show that neither delete nor clear removes it while
  // the folder cannot be reached.
  write_text(history_audio_file_path(dir, make_entry("a")), "audio");
  for (const Case& c : cases) {
    c.make();
    // The whole temporary tree is captured before any operation, so a file or folder created by a
    // failed operation would show up as a difference.
    const auto before = tree_of(tmp.path());
    const auto answers = answers_without_the_index(true);
    EXPECT_EQ(tree_of(tmp.path()), before) << c.name;
    // The folder is restored before the answers are checked, so a failed check cannot leave it
    // broken for the later cases.
    c.undo();
    // Unlike the mode-000 test, these cases are expected to hide the index even from root, so a
    // readable index counts as a failure here.
    if (!answers) {
      ADD_FAILURE() << c.name << ": the index stays readable here";
      continue;
    }
    const AppError expected =
        AppError::config("读取历史索引失败 " + index.string() + "：" +
                         AppError::io(std::make_error_code(c.cause)).payload());
    for (const auto& [name, answer] : *answers)
      EXPECT_EQ(answer, expected.debug()) << c.name << ", " << name;
  }
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
  EXPECT_TRUE(fs::exists(history_audio_file_path(dir, make_entry("a"))));

  // Beside it: a missing folder is an empty history.
  EXPECT_TRUE(history_list(tmp.path() / "none", {}).value().empty());
  // A missing history folder is simply empty, while a missing id is a configuration error naming
  // that id.
  EXPECT_EQ(history_get(tmp.path() / "none", "a").error().debug(),
            AppError::config("未找到历史记录：a").debug());
}

TEST_F(HistoryTest, AFailedWriteKeepsNothingOfIt) {
  seed({make_entry("a")});
  ASSERT_EQ(listed_ids(), std::vector<std::string>{"a"});
  const std::string before = read_text(index);

  // A folder at the temporary path fails every write.
  fs::create_directory(dir / "index.json.tmp");
  // A folder at the temporary path makes the write fail with an I/O error, and the index itself is
  // left as it was.
  EXPECT_EQ(append_history_index_entry(dir, make_entry("b")).error().kind(), ErrorKind::Io);
  EXPECT_EQ(history_rename(dir, "a", "renamed").error().kind(), ErrorKind::Io);
  EXPECT_EQ(history_delete(dir, {"a"}).error().kind(), ErrorKind::Io);
  HistoryEntry bad = make_entry("c");
  // An infinite `rtf` fails during serialisation, with a JSON error, before anything is written.
  bad.rtf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(append_history_index_entry(dir, bad).error().kind(), ErrorKind::Json);
  EXPECT_EQ(read_text(index), before);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"a"});
  // After the failed writes, the entries read back are still the original ones, so no failed
  // change was kept in memory.
  EXPECT_EQ(history_get(dir, "a")->textDigest, "hello world");
  expect_entries_of_the_file();

  // With the obstacle removed, writing works again and the new entry comes first in the list.
  fs::remove(dir / "index.json.tmp");
  ASSERT_TRUE(append_history_index_entry(dir, make_entry("d")).has_value());
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"d", "a"}));
  expect_entries_of_the_file();
}

TEST_F(HistoryTest, NonFiniteTopLevelNumbersAreRefused) {
  seed({make_entry("a")});
  const std::string before = read_text(index);
  // NaN and infinity are tried in `audioSec`, and their negatives in `rtf`. Every attempt must be
  // refused and leave the file unchanged.
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    HistoryEntry e1 = make_entry("b");
    e1.audioSec = bad;
    HistoryEntry e2 = make_entry("c");
    e2.rtf = -bad;
    for (const HistoryEntry& e : {e1, e2}) {
      auto r = append_history_index_entry(dir, e);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::Json);
      EXPECT_EQ(read_text(index), before);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(HistoryTest, ListFiltersNewestFirst) {
  // Five entries are seeded directly and a sixth is appended, so the list order reflects file
  // position (newest last in the file) and not the fixed `createdAt`.
  seed({make_entry("1", "qwen3_tts", "Guten Tag, Ärger im Büro"),
        make_entry("2", "index_tts", "HELLO there"), make_entry("3", "qwen3_tts", "hello again"),
        make_entry("4", "qwen3_tts", "École de musique"),
        make_entry("5", "voxcpm2", "nothing to see")});
  // The keyword appears only in `params`, so the "stylePrompt" case and the "hello" case show that
  // `params` is not searched.
  HistoryEntry in_params = make_entry("6", "voxcpm2", "plain");
  in_params.params = {{"stylePrompt", "hello"}};
  ASSERT_TRUE(append_history_index_entry(dir, in_params).has_value());

  // Queries that are null, empty or an array, and keywords that are not strings, leave the list
  // unfiltered. Keywords are trimmed and compared with Unicode lowercasing, while the engine
  // filter must match exactly, including case.
  const struct {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"null", {"6", "5", "4", "3", "2", "1"}},
      {"{}", {"6", "5", "4", "3", "2", "1"}},
      {"[]", {"6", "5", "4", "3", "2", "1"}},
      {R"({"engineFilter":""})", {"6", "5", "4", "3", "2", "1"}},
      {R"({"engineFilter":null,"keyword":7})", {"6", "5", "4", "3", "2", "1"}},
      {R"({"keyword":"  Hello \n"})", {"3", "2"}},
      {R"({"keyword":"hello"})", {"3", "2"}},
      {R"({"keyword":"HELLO","engineFilter":"qwen3_tts"})", {"3"}},
      {R"({"keyword":"ÄRGER"})", {"1"}},
      {R"({"keyword":"é"})", {"4"}},
      {R"({"keyword":"É"})", {"4"}},
      {R"({"keyword":"stylePrompt"})", {}},
      {R"({"engineFilter":"QWEN3_TTS"})", {}},
      {R"({"engineFilter":"voxcpm2"})", {"6", "5"}},
  };
  for (const auto& c : cases) {
    auto r = history_list(dir, history_query_from_json(json::parse_value(c.query).value()));
    ASSERT_TRUE(r.has_value()) << c.query;
    EXPECT_EQ(ids_of(*r), c.ids) << c.query;
  }

  // The keyword also searches the digest, which a rename may have changed.
  ASSERT_TRUE(history_rename(dir, "5", "Größe").has_value());
  // Lowercasing "GRÖSSE" gives "grösse", which is not a substring of "größe", so there is no
  // match. "GRÖ" lowercases to "grö", which is.
  EXPECT_EQ(ids_of(history_list(dir, {.keyword = "GRÖSSE"}).value()), std::vector<std::string>{});
  EXPECT_EQ(ids_of(history_list(dir, {.keyword = "GRÖ"}).value()), std::vector<std::string>{"5"});
}

TEST_F(HistoryTest, HandlerReplies) {
  // An `AppState` rooted at the temporary folder. Its `history_dir` is where the handlers read and
  // write.
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state{app_paths_for_root(tmp.path()), fake.env, events};
  HistoryDir& hd = state.history_dir;
  // Builds the named command's arguments from the given key/value pairs and calls the handler with
  // them.
  const auto call = [&](auto handler, std::string_view command,
                        std::vector<std::pair<std::string_view, std::any>> values) {
    CommandArgs args(command);
    for (auto& [k, v] : values) args.add(k, std::move(v));
    return handler(state, args);
  };

  // Missing index.
  EXPECT_EQ(call(handle_history_list, "history_list", {{"query", json::Value()}}),
            (CommandReply{true, "[]"}));
  // With no index, get, audio path and rename all give the same not-found reply.
  const CommandReply missing = call(handle_history_get, "history_get", {{"id", std::string("zz")}});
  EXPECT_EQ(missing, error_reply(AppError::config("未找到历史记录：zz")));
  EXPECT_EQ(call(handle_history_audio_path, "history_audio_path", {{"id", std::string("zz")}}),
            missing);
  EXPECT_EQ(call(handle_history_rename, "history_rename",
                 {{"id", std::string("zz")}, {"textDigest", std::string("n")}}),
            missing);
  // None of those handlers created an index while the history was empty.
  EXPECT_FALSE(fs::exists(history_index_path(hd.path)));

  ASSERT_TRUE(write_history_index(history_index_path(hd.path), {make_entry("a"), make_entry("b")})
                  .has_value());
  const CommandReply list = call(handle_history_list, "history_list", {{"query", json::Value()}});
  // The list body is a JSON array of compact entries, newest first.
  EXPECT_EQ(list.body, "[" + serialize_history_entry(make_entry("b")) + "," +
                           serialize_history_entry(make_entry("a")) + "]");
  EXPECT_EQ(call(handle_history_get, "history_get", {{"id", std::string("a")}}).body,
            serialize_history_entry(make_entry("a")));

  // The audio path is answered whether or not the file exists.
  std::string expected_path;
  // The expected reply is the path quoted as a JSON string, under the "audio" folder of the
  // history. No file exists there.
  json::append_quoted(expected_path, (hd.path / "audio" / "a.wav").string());
  EXPECT_EQ(call(handle_history_audio_path, "history_audio_path", {{"id", std::string("a")}}),
            (CommandReply{true, expected_path}));

  // An empty string is accepted as a new digest and stored as it is.
  EXPECT_EQ(call(handle_history_rename, "history_rename",
                 {{"id", std::string("a")}, {"textDigest", std::string()}}),
            (CommandReply{true, R"({"success":true})"}));
  EXPECT_EQ(history_get(hd.path, "a")->textDigest, "");

  // The reply echoes the ids that were asked for, including duplicates and ids that were never
  // present.
  EXPECT_EQ(call(handle_history_delete, "history_delete",
                 {{"ids", std::vector<std::string>{"b", "nope", "b"}}}),
            (CommandReply{true, R"({"deleted":["b","nope","b"]})"}));
  // Clear answers success and leaves an empty index behind.
  EXPECT_EQ(call(handle_history_clear, "history_clear", {}),
            (CommandReply{true, R"({"success":true})"}));
  EXPECT_EQ(read_text(history_index_path(hd.path)), "[]");
}

TEST_F(HistoryTest, DeleteRemovesEveryMatchAndOnlyPlainAudioNames) {
  const fs::path audio = history_audio_dir(dir);
  fs::create_directories(audio / "sub");
  for (std::string_view name : {"a.wav", "c.wav", "keep.wav"}) write_text(audio / name, "x");
  write_text(dir / "outside.wav", "x");
  write_text(audio / "sub" / "inner.wav", "x");

  // Two entries share the id "a" but have different audio files. Delete must remove both entries
  // and both files.
  HistoryEntry dup = make_entry("a");
  dup.audioFile = "c.wav";
  // Entries whose audio names are missing, escape the audio folder, are "..", or are empty: the
  // entries go, but no file outside the audio folder is touched.
  HistoryEntry gone = make_entry("g");  // its audio is already gone
  HistoryEntry escape = make_entry("e");
  escape.audioFile = "../outside.wav";
  HistoryEntry folder = make_entry("f");
  folder.audioFile = "sub";
  HistoryEntry dots = make_entry("d");
  dots.audioFile = "..";
  HistoryEntry empty = make_entry("n");
  empty.audioFile = "";
  seed({make_entry("a"), make_entry("keep"), dup, gone, escape, folder, dots, empty});

  testing::internal::CaptureStderr();
  // Deleting these entries writes nothing to stderr: an audio file that is already gone, a name
  // that is not plain, or an id that is not present is passed over quietly.
  ASSERT_TRUE(history_delete(dir, {"a", "g", "e", "d", "n", "zzz"}).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ids_of(read_history_index(index).value()), (std::vector<std::string>{"keep", "f"}));
  EXPECT_FALSE(fs::exists(audio / "a.wav"));
  EXPECT_FALSE(fs::exists(audio / "c.wav"));
  EXPECT_TRUE(fs::exists(audio / "keep.wav"));
  EXPECT_TRUE(fs::exists(dir / "outside.wav"));
  // The audio folder itself survives even when the entries that used it are deleted.
  EXPECT_TRUE(fs::exists(audio));

  // A name that is a folder cannot be removed as a file: one line, and the entry still goes.
  testing::internal::CaptureStderr();
  // Here "sub" is a plain name but names a folder. Removing it as a file fails, which is logged,
  // but the entry is still deleted.
  ASSERT_TRUE(history_delete(dir, {"f"}).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[history] 删除音频文件失败 " +
                                                        (audio / "sub").string() +
                                                        "：Is a directory (os error 21)\n");
  // The folder's content is untouched, because deletion never removes folders.
  EXPECT_TRUE(fs::exists(audio / "sub" / "inner.wav"));
  EXPECT_EQ(ids_of(read_history_index(index).value()), (std::vector<std::string>{"keep"}));
}

TEST_F(HistoryTest, DeleteOnMissingIndexWritesAnEmptyOne) {
  ASSERT_TRUE(history_delete(dir, {"x"}).has_value());
  EXPECT_EQ(read_text(index), "[]");
}

TEST_F(HistoryTest, ClearRemovesFilesKeepsFoldersAndRepairsTheIndex) {
  const fs::path audio = history_audio_dir(dir);
  // A partial audio file counts as an ordinary file here and is removed as well.
  write_text(audio / "a.wav", "x");
  write_text(audio / "b.partial.wav", "x");
  write_text(audio / "sub" / "inner.wav", "x");
  write_text(index, "[{ damaged");

  // Clear succeeds although the index is damaged, because it writes a new empty index without
  // reading the old one.
  ASSERT_TRUE(history_clear(dir).has_value());
  EXPECT_EQ(read_text(index), "[]");
  EXPECT_FALSE(fs::exists(audio / "a.wav"));
  EXPECT_FALSE(fs::exists(audio / "b.partial.wav"));
  EXPECT_TRUE(fs::exists(audio / "sub" / "inner.wav"));

  // No audio folder at all.
  TempDir other;
  // Clear on a folder that does not exist creates it and writes an empty index there.
  ASSERT_TRUE(history_clear(other.path() / "h").has_value());
  EXPECT_EQ(read_text(other.path() / "h" / "index.json"), "[]");
}

// Clear never reads the index: one that cannot be read or examined is replaced by an empty one,
// without the capabilities that pass over file permissions, and the history goes on from there.
TEST_F(HistoryTest, ClearRepairsAnIndexItCannotRead) {
  // A self-referencing link, invalid JSON, and mode 000. Reading fails in each case, but clear
  // must still succeed.
  const struct {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"a link to itself",
       [&] {
         fs::remove(index);
         // The link's target is its own name, so opening it fails with too many levels of links.
         fs::create_symlink("index.json", index);
       }},
      {"not JSON", [&] { write_text(index, "\x01 not json"); }},
      {"unreadable", [&] { fs::permissions(index, fs::perms::none); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed({make_entry("a")});
    ASSERT_EQ(listed_ids(), std::vector<std::string>{"a"});
    c.damage();
    // All of the checks run without the capabilities, so the mode-000 case is really unreadable
    // and the new index must be readable by an ordinary user.
    without_file_capabilities([&] {
      const Result<void> cleared = history_clear(dir);
      ASSERT_TRUE(cleared.has_value()) << cleared.error().debug();
      // If the file cannot be read, the text "unreadable" takes its place, so the comparison fails
      // instead of the test throwing.
      EXPECT_EQ(platform::read_file(index).value_or("unreadable"), "[]");
      EXPECT_TRUE(listed_ids().empty());
      EXPECT_TRUE(append_history_index_entry(dir, make_entry("b")).has_value());
      EXPECT_EQ(listed_ids(), std::vector<std::string>{"b"});
    });
  }
}

TEST_F(HistoryTest, ConcurrentAppendsAndDeletesLoseNothing) {
  // 40 old entries and one "stay" are seeded. Four writers append 25 entries each, two deleters
  // remove the old ones, and one renamer renames "stay" 20 times.
  constexpr int kSeeded = 40;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 25;
  std::vector<HistoryEntry> seeded{make_entry("stay")};
  for (int i = 0; i < kSeeded; ++i) seeded.push_back(make_entry("old-" + std::to_string(i)));
  seed(seeded);

  std::vector<std::thread> threads;
  // Each writer appends its own ids in increasing order, which the final check relies on.
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i)
        EXPECT_TRUE(append_history_index_entry(
                        dir, make_entry("new-" + std::to_string(w) + "-" + std::to_string(i)))
                        .has_value());
    });
  }
  for (int d = 0; d < 2; ++d) {
    threads.emplace_back([&, d] {
      // The deleters start at 0 and 1 and step by 2, so between them they remove every old entry
      // exactly once.
      for (int i = d; i < kSeeded; i += 2)
        EXPECT_TRUE(history_delete(dir, {"old-" + std::to_string(i)}).has_value());
    });
  }
  // The renames run in sequence on one thread, so the last one, "r19", must be the value left.
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i)
      EXPECT_TRUE(history_rename(dir, "stay", "r" + std::to_string(i)).has_value());
  });
  for (auto& t : threads) t.join();

  // 100 appended entries plus "stay" gives 101. Any lost append, or any old entry that was not
  // deleted, changes the count.
  const std::vector<HistoryEntry> entries = read_history_index(index).value();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kWriters * kPerWriter + 1));
  // Appends go to the end of the file and every other seeded entry was deleted, so "stay" must be
  // first in file order.
  EXPECT_EQ(entries[0].id, "stay");
  EXPECT_EQ(entries[0].textDigest, "r19");
  const std::vector<std::string> ids = ids_of(entries);
  // No id may appear twice, which would happen if a rewrite started from stale entries.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // Each writer's entries keep their order.
  for (int w = 0; w < kWriters; ++w) {
    // Walks the whole list for one writer's prefix and checks that its suffixes run 0, 1, 2 … up
    // to 24, with none missing.
    int next = 0;
    const std::string prefix = "new-" + std::to_string(w) + "-";
    for (const std::string& id : ids)
      if (id.starts_with(prefix)) {
        EXPECT_EQ(id, prefix + std::to_string(next++));
      }
    EXPECT_EQ(next, kPerWriter);
  }
}

}  // namespace
}  // namespace vantrel
