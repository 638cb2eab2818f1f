/*
 * Tests the voice library: name validation, storing a reference recording into a voice folder, the
 * index.json record, and the list, save, update and delete commands with their handlers. Every
 * test works in a temporary directory. Helpers build silent WAV bytes, read and write files, and
 * snapshot a whole tree so a refused command can be shown to leave every file unchanged. Store
 * tests call store_voice_audio directly; command tests go through voices_save, voices_update,
 * voices_list and voices_delete, and last through the argument-taking handlers. Errors are
 * compared whole, kind and text, so wording is part of each check.
 */
#include "commands/voices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "library/base64.hpp"
#include "library/voice_store.hpp"
#include "platform/fs.hpp"
#include "support/bind_mount.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Little-endian, low byte first, as the WAV header fields need.
void put_u16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A 16-bit mono PCM WAV of `seconds` at `rate`, silent.
std::string wav_bytes(std::uint32_t rate, std::uint32_t seconds) {
  // Two bytes per sample, one channel: 16000 Hz for 1 s gives 32000 data bytes.
  const std::uint32_t data = rate * 2 * seconds;
  std::string s = "RIFF";
  // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
  // data.
  put_u32(s, 36 + data);
  s += "WAVEfmt ";
  // A 16-byte fmt chunk: format 1 (PCM), one channel, the rate, byte rate rate*2, block align 2,
  // 16 bits per sample.
  put_u32(s, 16);
  put_u16(s, 1);
  put_u16(s, 1);
  put_u32(s, rate);
  put_u32(s, rate * 2);
  put_u16(s, 2);
  put_u16(s, 16);
  s += "data";
  put_u32(s, data);
  s.append(data, '\0');
  return s;
}

// An unreadable file maps to a marker text, so snapshots and comparisons still get a value instead
// of failing.
std::string read_text(const fs::path& p) {
  auto text = platform::read_file(p);
  return text ? *text : std::string("<unreadable>");
}

// Parent folders are made first, so callers can write anywhere under the temporary root.
void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(platform::write_file(p, text).has_value()) << p;
}

// Every file and folder under `root`, by relative path, with file contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative paths in a sorted map, so two snapshots compare equal only when the same
  // entries hold the same contents.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "<dir>" : read_text(e.path());
  }
  return out;
}

AppError bad_request(std::string text) {
  return {ErrorKind::BadRequest, std::move(text)};
}

// The one message every forbidden-character case shares.
const std::string kBadChars = "音色名不能包含 / \\ : * ? \" < > | 等字符";

// ---------------------------------------------------------------------------------------------
// Name rules

TEST(VoiceName, RulesInOrder) {
  // The character is multi-byte, and han64 passes while han65 fails, so the limit of 64 counts
  // characters, not bytes.
  std::string han64, han65;
  for (int i = 0; i < 64; ++i) han64 += "音";
  han65 = han64 + "音";
  struct Case {
    std::string in;
    Result<std::string> out;
  };
  // Blanks are trimmed first, tab, ideographic and no-break spaces included, so a blank-only name
  // counts as empty. Then come length, the bare . and .. names, forbidden characters (separators,
  // colon, NUL, DEL, U+0085 and the like), and device names matched without case. Names that only
  // start like a device name (con1, con.txt) or only contain dots otherwise are allowed.
  const Case cases[] = {
      {"  小明  ", "小明"},
      {"\u3000a b\t", "a b"},
      {han64, han64},
      {"con1", "con1"},
      {"com0", "com0"},
      {"con.txt", "con.txt"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"", std::unexpected(bad_request("音色名不能为空"))},
      {" \t\n\u00a0 ", std::unexpected(bad_request("音色名不能为空"))},
      {han65, std::unexpected(bad_request("音色名过长（最多 64 字符）"))},
      {".", std::unexpected(bad_request("音色名不可用：."))},
      {" .. ", std::unexpected(bad_request("音色名不可用：.."))},
      {"a/b", std::unexpected(bad_request(kBadChars))},
      {"../x", std::unexpected(bad_request(kBadChars))},
      {"a\\b", std::unexpected(bad_request(kBadChars))},
      {"C:", std::unexpected(bad_request(kBadChars))},
      {"a|b", std::unexpected(bad_request(kBadChars))},
      {"a\tb", std::unexpected(bad_request(kBadChars))},
      {std::string("a\0b", 3), std::unexpected(bad_request(kBadChars))},
      {"a\x7f", std::unexpected(bad_request(kBadChars))},
      {"a\u0085b", std::unexpected(bad_request(kBadChars))},
      {"a\"*<>?", std::unexpected(bad_request(kBadChars))},
      {"CON", std::unexpected(bad_request("音色名 CON 是系统保留名"))},
      {" Lpt9 ", std::unexpected(bad_request("音色名 Lpt9 是系统保留名"))},
      {"nul", std::unexpected(bad_request("音色名 nul 是系统保留名"))},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_voice_name(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------------------------
// Store

TEST(VoiceStore, ExtensionRule) {
  // The part after the last dot of the file name is lower-cased and kept when it is at most eight
  // ASCII letters or digits; otherwise wav is used. A trailing dot gives an empty extension, not
  // wav, and a dot in a folder name does not count.
  const std::pair<std::string, std::string> cases[] = {
      {"/in/Take.MP3", "mp3"}, {"x.Opus", "opus"},         {"x.tar-gz", "wav"},
      {"x.abcdefghi", "wav"},  {"x.abcdefgh", "abcdefgh"}, {"a.b.FLAC", "flac"},
      {"noext", "wav"},        {"/in/.wav", "wav"},        {"x.", ""},
      {"dir.d/file", "wav"},   {"x.\xff", "wav"},          {"x.m4a", "m4a"},
  };
  for (const auto& [source, ext] : cases) EXPECT_EQ(voice_audio_extension(source), ext) << source;
}

// voices is the store root passed to each call; in holds the source files.
class VoiceStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path voices = dir.path() / "voices";
  fs::path in = dir.path() / "in";

  // Writes a source file with the given bytes and returns its path.
  fs::path source(std::string_view name, std::string_view bytes) {
    write_text(in / name, bytes);
    return in / name;
  }
};

// Files land as ref plus their lower-cased extension, and a name without one becomes ref.wav. Only
// WAV content is probed for duration and rate; a .wav that does not parse is still stored, with
// zeros.
TEST_F(VoiceStoreTest, CopiesByExtensionAndProbesOnlyWav) {
  const std::string wav = wav_bytes(16000, 1);
  struct Case {
    std::string file;
    std::string bytes;
    std::string audio_file;
    double duration;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"voice.FLAC", "fLaC....", "ref.flac", 0, 0},
      {"plain", wav, "ref.wav", 1.0, 16000},
      {"take.WAV", wav, "ref.wav", 1.0, 16000},
      {"broken.wav", "not a wav", "ref.wav", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = "v-" + c.file;
    auto stored = store_voice_audio(voices, name, source(c.file, c.bytes).string(), std::nullopt);
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    EXPECT_EQ(stored->audioFile, c.audio_file);
    EXPECT_EQ(stored->info.durationSec, c.duration);
    EXPECT_EQ(stored->info.sampleRate, c.rate);
    // The stored bytes equal the source bytes exactly, the unparsable WAV included.
    EXPECT_EQ(read_text(voices / name / c.audio_file), c.bytes);
  }
}

TEST_F(VoiceStoreTest, SourceMustBeAnExistingRegularFile) {
  fs::create_directories(in / "folder");
  const std::string missing = (in / "missing.wav").string();
  const std::string folder = (in / "folder").string();
  // A missing path is ModelNotFound while a folder or a device is BadRequest; the valid Base64
  // given alongside is not used in its place.
  const std::pair<std::string, AppError> cases[] = {
      {missing, AppError(ErrorKind::ModelNotFound, "源音频不存在：" + missing)},
      {folder, bad_request("源音频不是普通文件：" + folder)},
      {"/dev/null", bad_request("源音频不是普通文件：/dev/null")},
  };
  for (const auto& [path, error] : cases) {
    auto stored = store_voice_audio(voices, "v", path, encode_base64(wav_bytes(8000, 1)));
    EXPECT_EQ(stored, std::unexpected(error)) << path;
  }
  // The folder is made before the audio is looked at, and stays.
  EXPECT_TRUE(fs::is_directory(voices / "v"));
  EXPECT_TRUE(fs::is_empty(voices / "v"));
}

// Storing the very file already at the target path leaves its bytes intact and still probes it for
// one second.
TEST_F(VoiceStoreTest, CopyOntoItselfKeepsTheFile) {
  const std::string wav = wav_bytes(16000, 1);
  write_text(voices / "v" / "ref.wav", wav);
  auto stored = store_voice_audio(voices, "v", (voices / "v" / "ref.wav").string(), std::nullopt);
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(read_text(voices / "v" / "ref.wav"), wav);
  EXPECT_EQ(stored->info.durationSec, 1.0);
}

// A symlink at ref.wav is replaced by a regular file on both the file and the Base64 route, so the
// file it pointed to keeps its contents.
TEST_F(VoiceStoreTest, PlantedLinkIsReplacedNotWrittenThrough) {
  const fs::path outside = dir.path() / "outside.txt";
  write_text(outside, "keep");
  const std::string wav = wav_bytes(8000, 1);
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file);
    fs::create_directories(voices / "v");
    // Clear the previous round's file so the link can be created in its place.
    fs::remove(voices / "v" / "ref.wav");
    fs::create_symlink(outside, voices / "v" / "ref.wav");
    auto stored = from_file ? store_voice_audio(voices, "v", source("a.wav", wav).string(), {})
                            : store_voice_audio(voices, "v", {}, encode_base64(wav));
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    EXPECT_FALSE(fs::is_symlink(voices / "v" / "ref.wav"));
    EXPECT_EQ(read_text(voices / "v" / "ref.wav"), wav);
    EXPECT_EQ(read_text(outside), "keep");
  }
}

// A NUL inside the path makes it count as missing, with the whole text in the message; real.mp3 in
// front of the NUL is not copied.
TEST_F(VoiceStoreTest, SourcePathWithNulIsRefused) {
  const std::string real = source("real.mp3", "mp3 bytes").string();
  const std::string cut = real + std::string("\0.wav", 5);
  EXPECT_EQ(store_voice_audio(voices, "v", cut, std::nullopt),
            std::unexpected(AppError(ErrorKind::ModelNotFound, "源音频不存在：" + cut)));
  EXPECT_TRUE(fs::is_empty(voices / "v"));
}

TEST_F(VoiceStoreTest, Base64AcceptedAndRefused) {
  const std::string wav = wav_bytes(8000, 1) + "xy";  // 16046 bytes: one padding character
  const std::string text = encode_base64(wav);
  ASSERT_TRUE(text.ends_with("=") && !text.ends_with("=="));
  std::string wrapped;
  // Wrapped at 76 characters with CR LF; together with the leading space and trailing ideographic
  // space, these blanks are skipped when decoding.
  for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";

  auto stored = store_voice_audio(voices, "v", std::nullopt, " " + wrapped + "\u3000");
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(stored->audioFile, "ref.wav");
  EXPECT_EQ(read_text(voices / "v" / "ref.wav"), wav);

  const AppError invalid = bad_request("录音数据不是有效的 base64");
  // Refused: text missing its last character, blank-only and empty text, and a padded group whose
  // leftover bits are not zero.
  for (const std::string& bad :
       {text.substr(0, text.size() - 1), std::string(" \n "), std::string(), std::string("TR==")}) {
    EXPECT_EQ(store_voice_audio(voices, "w", std::nullopt, bad), std::unexpected(invalid));
  }
  // With neither a path nor Base64 the message asks for audio, unlike the decoding failures above.
  EXPECT_EQ(store_voice_audio(voices, "w", std::nullopt, std::nullopt),
            std::unexpected(bad_request("未提供音频：请导入音频文件或录音")));
  // The folder w exists after the refused calls but holds nothing.
  EXPECT_TRUE(fs::is_empty(voices / "w"));
}

// With both given, the path is used and the invalid Base64 is never decoded.
TEST_F(VoiceStoreTest, SourcePathWinsOverBase64) {
  auto stored = store_voice_audio(voices, "v", source("a.mp3", "mp3 bytes").string(), "!!");
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_EQ(stored->audioFile, "ref.mp3");
  EXPECT_FALSE(fs::exists(voices / "v" / "ref.wav"));
}

// ---------------------------------------------------------------------------------------------
// The record

TEST(VoiceMetaRecord, ReadsDefaultsAndRefusesBrokenRecords) {
  // Absent optional fields default to empty or unset, an unknown key such as x is ignored, and
  // blanks around the text are allowed.
  auto meta = deserialize_voice_meta(
      R"( {"name":"a","createdAt":"2024-01-02T03:04:05Z","durationSec":1,"sampleRate":16000,"x":[1]} )");
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ(meta->language, "");
  EXPECT_EQ(meta->refText, "");
  EXPECT_TRUE(meta->tags.empty());
  EXPECT_EQ(meta->audioFile, "");
  EXPECT_FALSE(meta->audioPath.has_value());

  // Missing required fields, duplicate keys, wrong types and trailing text are refused; only a
  // fragment of each message is checked.
  const std::pair<std::string_view, std::string_view> broken[] = {
      {R"({"name":"a","createdAt":"t","durationSec":1})", "missing field `sampleRate`"},
      {R"({"name":"a","name":"b","createdAt":"t","durationSec":1,"sampleRate":1})",
       "duplicate field `name`"},
      {R"({"name":"a","createdAt":"t","durationSec":"1","sampleRate":1})", "invalid type"},
      {R"({"name":"a","createdAt":"t","durationSec":1,"sampleRate":1} x)", "trailing"},
  };
  for (const auto& [text, fragment] : broken) {
    auto bad = deserialize_voice_meta(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_NE(bad.error().message.find(fragment), std::string::npos) << bad.error().message;
  }
}

// index.json comes out pretty with two-space indent in field order, includes audioPath when set,
// and no index.json.tmp is left beside it.
TEST(VoiceMetaRecord, WritesPrettyIndexAndKeepsAudioPath) {
  TempDir dir;
  auto meta = deserialize_voice_meta(
      R"({"name":"a","language":"zh","refText":"你好","tags":["t"],"createdAt":"2024-01-02T03:04:05Z",)"
      R"("durationSec":1.5,"sampleRate":16000,"audioFile":"ref.wav","audioPath":"/old/ref.wav"})");
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  ASSERT_TRUE(write_voice_meta(dir.path() / "a", *meta).has_value());
  EXPECT_EQ(read_text(dir.path() / "a" / "index.json"),
            "{\n  \"name\": \"a\",\n  \"language\": \"zh\",\n  \"refText\": \"你好\",\n"
            "  \"tags\": [\n    \"t\"\n  ],\n  \"createdAt\": \"2024-01-02T03:04:05Z\",\n"
            "  \"durationSec\": 1.5,\n  \"sampleRate\": 16000,\n  \"audioFile\": \"ref.wav\",\n"
            "  \"audioPath\": \"/old/ref.wav\"\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "index.json.tmp"));

  // Without audioPath the reply leaves that key out, and the record is wrapped under voice.
  meta->audioPath.reset();
  EXPECT_EQ(voice_reply_json(*meta),
            R"({"voice":{"name":"a","language":"zh","refText":"你好","tags":["t"],)"
            R"("createdAt":"2024-01-02T03:04:05Z","durationSec":1.5,"sampleRate":16000,)"
            R"("audioFile":"ref.wav"}})");
}

// An absent or null field reads as unset; the array form fills members in declaration order.
TEST(VoiceMetaRecord, PayloadsReadAbsentAndNullAsUnset) {
  auto save = json::from_value<VoiceAudioPayload>(json::Value::parse(R"({"refText":null})"));
  ASSERT_TRUE(save.has_value()) << save.error().message;
  EXPECT_EQ(save->name, "");
  EXPECT_FALSE(save->refText.has_value());
  auto patch = json::from_value<VoiceUpdatePayload>(
      json::Value::parse(R"(["n", null, "en"])"));  // array form, in member order
  ASSERT_TRUE(patch.has_value()) << patch.error().message;
  EXPECT_EQ(patch->newName, "n");
  EXPECT_FALSE(patch->refText.has_value());
  EXPECT_EQ(patch->language, "en");
  EXPECT_FALSE(patch->audioBase64.has_value());
}

// ---------------------------------------------------------------------------------------------
// Commands

class VoiceCommandsTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path voices = dir.path() / "voices";
  std::vector<std::string> lines;

  // Log lines from the list are collected into lines so tests can count and compare them.
  std::vector<VoiceMeta> list() {
    return voices_list(voices, [this](std::string_view l) { lines.emplace_back(l); });
  }

  // Saves with fixed refText and language, from a file path when given, else from a silent WAV of
  // the given seconds sent as Base64. A failure is reported and an empty VoiceMeta returned.
  VoiceMeta save(std::string name, std::optional<std::string> audio_path = std::nullopt,
                 std::uint32_t seconds = 1) {
    VoiceAudioPayload p;
    p.name = std::move(name);
    p.refText = " hello ";
    p.language = "zh";
    if (audio_path)
      p.audioPath = std::move(audio_path);
    else
      p.audioBase64 = encode_base64(wav_bytes(16000, seconds));
    auto saved = voices_save(voices, p);
    EXPECT_TRUE(saved.has_value()) << saved.error().debug();
    return saved.value_or(VoiceMeta{});
  }

  // Reads the record back from disk, to compare what was stored with what was returned.
  VoiceMeta index_of(std::string_view name) {
    auto meta = deserialize_voice_meta(read_text(voices / name / "index.json"));
    EXPECT_TRUE(meta.has_value()) << name;
    return meta.value_or(VoiceMeta{});
  }
};

// Save trims the name but keeps refText as sent, probes the recording and stamps a 20-character
// createdAt. The returned record carries the absolute audioPath, which index.json does not store.
TEST_F(VoiceCommandsTest, SaveStoresRecordAndRecording) {
  const VoiceMeta v = save("  alice ");
  EXPECT_EQ(v.name, "alice");
  EXPECT_EQ(v.refText, " hello ");  // as sent
  EXPECT_EQ(v.language, "zh");
  EXPECT_EQ(v.audioFile, "ref.wav");
  EXPECT_EQ(v.durationSec, 1.0);
  EXPECT_EQ(v.sampleRate, 16000u);
  EXPECT_EQ(v.createdAt.size(), 20u);
  EXPECT_EQ(v.audioPath, (voices / "alice" / "ref.wav").string());

  VoiceMeta stored = index_of("alice");
  EXPECT_FALSE(stored.audioPath.has_value());
  stored.audioPath = v.audioPath;
  EXPECT_EQ(json::to_text(stored), serialize_voice_meta(v));

  // A second save under a name that trims to the same one is refused.
  VoiceAudioPayload again;
  again.name = " alice\t";
  again.audioBase64 = encode_base64(wav_bytes(16000, 1));
  EXPECT_EQ(voices_save(voices, again), std::unexpected(bad_request("音色「alice」已存在")));
}

// A save without audio still leaves the folder, which then blocks the name; list skips the folder
// and logs one line for it.
TEST_F(VoiceCommandsTest, SaveWithoutAudioLeavesEmptyFolderThatBlocksTheName) {
  VoiceAudioPayload p;
  p.name = "bob";
  EXPECT_EQ(voices_save(voices, p),
            std::unexpected(bad_request("未提供音频：请导入音频文件或录音")));
  EXPECT_TRUE(fs::is_empty(voices / "bob"));
  p.audioBase64 = encode_base64(wav_bytes(16000, 1));
  EXPECT_EQ(voices_save(voices, p), std::unexpected(bad_request("音色「bob」已存在")));
  EXPECT_TRUE(list().empty());
  ASSERT_EQ(lines.size(), 1u);
}

// Listing a missing root gives nothing and does not create it. Names sort by byte order, so B
// comes before a. A record's name comes from its index, not its folder, and audioPath is rebuilt
// from the folder and audioFile, ignoring the stored one. A record without createdAt, a folder
// without an index and a plain file are skipped.
TEST_F(VoiceCommandsTest, ListSortsAndSkipsBrokenFolders) {
  EXPECT_TRUE(list().empty());
  EXPECT_FALSE(fs::exists(voices));

  save("b");
  save("B");
  save("a");
  // Folder x holding the record of y.
  fs::create_directories(voices / "x");
  write_text(voices / "x" / "index.json",
             R"({"name":"y","createdAt":"t","durationSec":0,"sampleRate":0,"audioFile":"r.mp3",)"
             R"("audioPath":"/elsewhere"})");
  fs::create_directories(voices / "no-index");
  write_text(voices / "no-created" / "index.json",
             R"({"name":"z","durationSec":0,"sampleRate":0})");
  write_text(voices / "plain-file", "x");

  const std::vector<VoiceMeta> l = list();
  std::vector<std::string> names;
  for (const VoiceMeta& v : l) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "y"}));
  EXPECT_EQ(l[3].audioPath, (voices / "x" / "r.mp3").string());
  EXPECT_EQ(l[0].audioPath, (voices / "B" / "ref.wav").string());

  // Log order is not fixed, so lines are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[voices] index.json 解析失败（已跳过）：missing field `createdAt` at line 1 column 43")
      << "the reader's own text";
  EXPECT_EQ(lines[1], "[voices] 跳过缺少 index.json 的目录：" + (voices / "no-index").string());
}

// A symlink loop, a dangling link, an index.json that is a folder or a link to itself, and a FIFO
// no one writes to are all skipped. Only the three folders are logged; the top-level links are
// skipped without a line.
TEST_F(VoiceCommandsTest, ListSkipsEntriesItCannotRead) {
  save("a");
  save("z");
  // Entries that fail to read whoever runs the test, root included.
  fs::create_symlink("loop", voices / "loop");
  fs::create_symlink("nowhere", voices / "dangling");
  fs::create_directories(voices / "index-folder" / "index.json");
  fs::create_directories(voices / "index-loop");
  fs::create_symlink("index.json", voices / "index-loop" / "index.json");
  fs::create_directories(voices / "index-fifo");
  const fs::path fifo = voices / "index-fifo" / "index.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer ever opens it

  // Runs the list on another thread so a read that blocks on the FIFO can be noticed and then
  // released.
  auto listed = std::async(std::launch::async, [this] { return list(); });
  // A generous bound: it only keeps a stalled read from hanging the suite.
  const bool answered = listed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) {
    // Opening the FIFO for writing ends the stalled read.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  // Joined before the assertion, so a failure never leaves the thread running.
  const std::vector<VoiceMeta> l = listed.get();
  ASSERT_TRUE(answered);
  std::vector<std::string> names;
  for (const VoiceMeta& v : l) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "z"}));
  std::sort(lines.begin(), lines.end());
  const std::string skipped = "[voices] 跳过缺少 index.json 的目录：";
  EXPECT_EQ(lines, (std::vector<std::string>{skipped + (voices / "index-fifo").string(),
                                             skipped + (voices / "index-folder").string(),
                                             skipped + (voices / "index-loop").string()}));
}

// Update finds the voice by its trimmed name. newName is trimmed, and a blank or unchanged name
// means no rename. refText from the patch is trimmed, unlike at save. createdAt is kept, and
// afterwards only the target folder remains.
TEST_F(VoiceCommandsTest, UpdateChangesWhatThePatchHolds) {
  const std::string two_seconds = encode_base64(wav_bytes(16000, 2));
  struct Case {
    std::string label;
    VoiceUpdatePayload patch;
    std::string folder;  // where the voice ends up
    double duration;
    std::string ref_text;
  };
  const Case cases[] = {
      {"rename only", {.newName = " b "}, "b", 1.0, " hello "},
      {"audio only", {.audioBase64 = two_seconds}, "a", 2.0, " hello "},
      {"both", {.newName = "b", .audioBase64 = two_seconds}, "b", 2.0, " hello "},
      {"text only", {.refText = "  hey \n"}, "a", 1.0, "hey"},
      {"blank new name", {.newName = " \t", .refText = ""}, "a", 1.0, ""},
      {"same new name", {.newName = "a "}, "a", 1.0, " hello "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(voices);
    const VoiceMeta before = save("a");

    auto after = voices_update(voices, " a", c.patch);
    ASSERT_TRUE(after.has_value()) << after.error().debug();
    EXPECT_EQ(after->name, c.folder);
    EXPECT_EQ(after->durationSec, c.duration);
    EXPECT_EQ(after->refText, c.ref_text);
    EXPECT_EQ(after->createdAt, before.createdAt);
    EXPECT_EQ(after->audioPath, (voices / c.folder / "ref.wav").string());
    // The duration, 1.0 or 2.0, doubles as the seconds of the expected WAV.
    EXPECT_EQ(read_text(voices / c.folder / "ref.wav"),
              wav_bytes(16000, static_cast<std::uint32_t>(c.duration)));

    VoiceMeta stored = index_of(c.folder);
    stored.audioPath = after->audioPath;
    EXPECT_EQ(serialize_voice_meta(stored), serialize_voice_meta(*after));
    // After a rename the old folder is gone rather than left beside the new one.
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(voices)) folders.push_back(e.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{c.folder});
  }
}

// Existing, forbidden or reserved new names and bad audio are refused, and each time the tree is
// identical to the snapshot taken before.
TEST_F(VoiceCommandsTest, RefusedUpdateLeavesEverythingAsItWas) {
  const std::string other = encode_base64(wav_bytes(16000, 2));
  struct Case {
    std::string label;
    VoiceUpdatePayload patch;
    AppError error;
  };
  const Case cases[] = {
      {"existing name",
       {.newName = "c", .refText = "x", .audioBase64 = other},
       bad_request("音色「c」已存在")},
      {"bad name",
       {.newName = "x/y", .language = "en", .audioBase64 = other},
       bad_request(kBadChars)},
      {"reserved name",
       {.newName = "PRN", .audioBase64 = other},
       bad_request("音色名 PRN 是系统保留名")},
      {"bad audio",
       {.newName = "d", .refText = "x", .audioBase64 = "abc"},
       bad_request("录音数据不是有效的 base64")},
  };
  save("a", std::nullopt, 1);
  save("c");
  const auto before = snapshot(voices);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(voices_update(voices, "a", c.patch), std::unexpected(c.error));
    EXPECT_EQ(snapshot(voices), before);
  }
}

// An MP3 is stored unprobed, so its duration is 0. Replacing it with WAV removes ref.mp3 and
// records ref.wav.
TEST_F(VoiceCommandsTest, UpdateReplacesRecordingOfAnotherKind) {
  write_text(dir.path() / "in" / "take.MP3", "mp3 bytes");
  const VoiceMeta v = save("a", (dir.path() / "in" / "take.MP3").string());
  EXPECT_EQ(v.audioFile, "ref.mp3");
  EXPECT_EQ(v.durationSec, 0.0);

  auto after = voices_update(voices, "a", {.audioBase64 = encode_base64(wav_bytes(16000, 1))});
  ASSERT_TRUE(after.has_value()) << after.error().debug();
  EXPECT_EQ(after->audioFile, "ref.wav");
  EXPECT_EQ(after->durationSec, 1.0);
  EXPECT_FALSE(fs::exists(voices / "a" / "ref.mp3"));
  EXPECT_EQ(index_of("a").audioFile, "ref.wav");

  // The page may send the stored recording back: it is kept, not truncated.
  after = voices_update(voices, "a", {.audioPath = after->audioPath});
  ASSERT_TRUE(after.has_value()) << after.error().debug();
  EXPECT_EQ(read_text(voices / "a" / "ref.wav"), wav_bytes(16000, 1));
}

// The record's audioFile is rewritten before an update replaces the recording; the file that name
// leads to must survive.
TEST_F(VoiceCommandsTest, UpdateDeletesOnlyPlainRecordingNames) {
  // The recorded name and where that name leads; a name with a separator is never removed.
  const std::pair<std::string, fs::path> cases[] = {
      {"../../keep.wav", dir.path() / "keep.wav"},
      {"..\\keep.wav", voices / "a" / "..\\keep.wav"},
  };
  for (const auto& [audio_file, target] : cases) {
    SCOPED_TRACE(audio_file);
    fs::remove_all(voices);
    save("a");
    write_text(target, "keep");
    VoiceMeta m = index_of("a");
    m.audioFile = audio_file;
    ASSERT_TRUE(write_voice_meta(voices / "a", m).has_value());

    auto after = voices_update(voices, "a", {.audioBase64 = encode_base64(wav_bytes(16000, 1))});
    ASSERT_TRUE(after.has_value()) << after.error().debug();
    EXPECT_EQ(read_text(target), "keep");
  }
}

// A missing voice is ModelNotFound with the OS text. An index lacking required fields is a Config
// error, returned before the forbidden new name is checked.
TEST_F(VoiceCommandsTest, UpdateOfMissingOrBrokenVoice) {
  const fs::path index = voices / "ghost" / "index.json";
  EXPECT_EQ(voices_update(voices, "ghost", {}),
            std::unexpected(AppError(ErrorKind::ModelNotFound,
                                     "读取音色元信息失败 " + index.string() +
                                         "：No such file or directory (os error 2)")));
  write_text(index, R"({"name":"ghost"})");
  auto broken = voices_update(voices, "ghost", {.newName = "x/y"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), ErrorKind::Config);
  EXPECT_TRUE(broken.error().payload().starts_with("音色元信息损坏 " + index.string() + "："))
      << broken.error().payload();
}

// Delete validates the trimmed name but echoes the name as given, in an otherwise default record.
// A folder without index.json can still be deleted. Deleting again is ModelNotFound, and .. is
// refused, so the root stays.
TEST_F(VoiceCommandsTest, DeleteRemovesCleanedFolderAndEchoesName) {
  save("a");
  fs::create_directories(voices / "bare");
  EXPECT_EQ(
      voice_result_to_reply(voices_delete(voices, " a ")),
      (CommandReply{true, R"({"voice":{"name":" a ","language":"","refText":"","tags":[],)"
                          R"("createdAt":"","durationSec":0.0,"sampleRate":0,"audioFile":""}})"}));
  EXPECT_FALSE(fs::exists(voices / "a"));
  EXPECT_TRUE(voices_delete(voices, "bare").has_value());  // no index.json needed
  EXPECT_EQ(voices_delete(voices, "a"),
            std::unexpected(
                AppError(ErrorKind::ModelNotFound, "音色不存在：" + (voices / "a").string())));
  EXPECT_EQ(voices_delete(voices, ".."), std::unexpected(bad_request("音色名不可用：..")));
  EXPECT_TRUE(fs::exists(voices));
}

// Delete does not enter a mount point inside the voice folder, so the mounted directory's files
// and the voice's own index survive; the test is skipped where no bind mount can be made.
TEST_F(VoiceCommandsTest, DeleteLeavesWhatIsMountedInsideAlone) {
  save("a");
  ASSERT_TRUE(platform::write_file(dir.path() / "mine.txt", "m"));
  fs::create_directories(voices / "a" / "mnt");
  const BindMount mounted(dir.path(), voices / "a" / "mnt");
  if (!mounted.mounted()) GTEST_SKIP() << "no bind mount here";
  EXPECT_EQ(voices_delete(voices, "a"),
            std::unexpected(AppError(ErrorKind::Io, "此处挂载着其他目录或磁盘，未进入其中：" +
                                                        (voices / "a" / "mnt").string())));
  EXPECT_EQ(read_text(dir.path() / "mine.txt"), "m");
  EXPECT_TRUE(fs::exists(voices / "a" / "index.json"));
}

// Each handler takes its arguments from JSON text and wraps its result as a reply: list answers
// with a version field, and an error carries a snake_case code.
TEST_F(VoiceCommandsTest, HandlersTakeTheirArguments) {
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state{app_paths_for_root(dir.path()), fake.env, events};
  const ArgSpec save_args[] = {arg::record<VoiceAudioPayload>("payload")};
  const ArgSpec update_args[] = {arg::text("name"), arg::record<VoiceUpdatePayload>("patch")};
  const ArgSpec delete_args[] = {arg::text("name")};
  // Parses the argument text by the spec list and calls the handler with what was taken.
  auto call = [&](auto handler, std::string_view command, std::span<const ArgSpec> specs,
                  std::string_view args) {
    auto taken = take_command_args(command, specs, args, {});
    EXPECT_TRUE(taken.has_value()) << taken.error();
    return handler(state, *taken);
  };
  EXPECT_EQ(call(handle_voices_list, "voices_list", {}, "{}"),
            (CommandReply{true, R"({"version":1,"voices":[]})"}));
  const std::string audio = encode_base64(wav_bytes(16000, 1));
  CommandReply r = call(handle_voices_save, "voices_save", save_args,
                        R"({"payload":{"name":"a","audioBase64":")" + audio + R"("}})");
  EXPECT_TRUE(r.ok) << r.body;
  r = call(handle_voices_update, "voices_update", update_args,
           R"({"name":"a","patch":{"newName":"b"}})");
  EXPECT_TRUE(r.ok && r.body.starts_with(R"({"voice":{"name":"b",)")) << r.body;
  r = call(handle_voices_list, "voices_list", {}, "{}");
  EXPECT_TRUE(r.ok && r.body.starts_with(R"({"version":1,"voices":[{"name":"b",)")) << r.body;
  r = call(handle_voices_delete, "voices_delete", delete_args, R"({"name":"b"})");
  EXPECT_TRUE(r.ok) << r.body;
  r = call(handle_voices_delete, "voices_delete", delete_args, R"({"name":"b"})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.starts_with(R"({"code":"model_not_found",)")) << r.body;
}

}  // namespace
}  // namespace vantrel
