/*
 * Tests `Logger`, which gets a sink for what it would write to standard error. It writes each line
 * to that sink and, once `init_log_file` has set a file, appends the line to it. `Capture` records
 * the sink's lines under a mutex, so the tests can check layout, cutting of long text by
 * characters, and the messages for failed setup or writes. Other tests cover UTC stamps, rotation
 * of app.log once it passes 4 MiB, the size check every 256 lines, `platform::rename_aside`
 * numbering, and whole lines when many threads write at once. Each test uses its own `TempDir` and
 * `Logger`.
 */
#include "core/log.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Collects what a Logger would write to standard error.
struct Capture {
  // The sink is called from many threads in the concurrency test, so every access to `lines` takes
  // this lock.
  std::mutex m;
  std::vector<std::string> lines;
  // The lambda captures `this`, so the `Capture` must outlive any `Logger` holding the sink. Each
  // test declares it first for that reason.
  Logger::ErrorSink sink() {
    return [this](std::string_view text) {
      std::lock_guard lock(m);
      lines.emplace_back(text);
    };
  }
  std::size_t count_starting(std::string_view prefix) {
    std::lock_guard lock(m);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// `getline` strips the newlines; a file that cannot be opened yields an empty list.
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One byte is written so the file exists, then `resize_file` grows or cuts it to `size`, padding
// with zero bytes.
void make_file_of_size(const fs::path& p, std::uintmax_t size) {
  std::ofstream(p).put('x');
  fs::resize_file(p, size);
}

// Everything in the folder except the live app.log, sorted by name.
std::vector<fs::path> rotated_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "app.log") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The part of a log line after "<stamp> [LEVEL] [target] ".
std::string message_of(std::string_view line) {
  // Only its length is used. That length fits any line whose stamp has the fixed 20-character form
  // and whose level and target are "INFO" and "t".
  const std::string_view head = "0000-00-00T00:00:00Z [INFO] [t] ";
  return std::string(line.substr(head.size()));
}

// Limits count characters, not bytes: 2000 Han characters (6000 bytes) are kept whole, and the
// 2001st triggers the cut and a note with the total count.
TEST(LogText, MessagesAndBodiesAreCutByCharacters) {
  const std::string han = "汉";
  struct Case {
    std::string message;
    std::string kept;
    std::string note;
  };
  const Case cases[] = {
      {repeat("a", 2000), repeat("a", 2000), ""},
      {repeat("a", 2001), repeat("a", 2000), "…(日志过长，已截断，共 2001 字符)"},
      {repeat(han, 2000), repeat(han, 2000), ""},
      {repeat(han, 2001), repeat(han, 2000), "…(日志过长，已截断，共 2001 字符)"},
  };
  for (const auto& c : cases) {
    Capture cap;
    Logger logger(cap.sink());
    logger.log_line("INFO", "t", c.message);
    ASSERT_EQ(cap.lines.size(), 1u);
    const std::string& line = cap.lines[0];
    ASSERT_TRUE(line.ends_with("\n"));
    // The note goes after the kept text and before the line's newline.
    EXPECT_EQ(message_of(line), c.kept + c.note + "\n") << c.message.size();
  }

  // `preview_body` uses an 800-character limit with its own note.
  EXPECT_EQ(preview_body(repeat("b", 800)), repeat("b", 800));
  EXPECT_EQ(preview_body(repeat("b", 801)), repeat("b", 800) + "…(已截断，共 801 字符)");
  EXPECT_EQ(preview_body(repeat(han, 801)), repeat(han, 800) + "…(已截断，共 801 字符)");
  EXPECT_EQ(take_chars("a汉b", 2), "a汉");
  // A count above the length returns the whole text, and 0 returns an empty string.
  EXPECT_EQ(take_chars("a汉b", 9), "a汉b");
  EXPECT_EQ(take_chars("a汉b", 0), "");
}

TEST(LogText, LineLayout) {
  Capture cap;
  Logger logger(cap.sink());
  logger.log_line("ERROR", "http", "boom");
  ASSERT_EQ(cap.lines.size(), 1u);
  // The layout is the stamp, the level and the target in brackets, then the message, ended by one
  // newline.
  EXPECT_TRUE(std::regex_match(
      cap.lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[ERROR\] \[http\] boom\n)")))
      << cap.lines[0];
}

TEST(LogTime, FormatsUtcStamps) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1234567890, "2009-02-13T23:31:30Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709251199, "2024-02-29T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {-86400 * 365, "1970-01-01T00:00:00Z"},
  };
  // Negative seconds are clamped to the epoch. Leap days and year 9999 are formatted normally.
  for (const auto& [secs, text] : cases) EXPECT_EQ(utc_timestamp_at(secs), text) << secs;
  EXPECT_TRUE(std::regex_match(utc_timestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(LogRotation, OnlyAboveFourMebibytes) {
  // Exactly 4 MiB (4'194'304 bytes) stays in place; one byte more is rotated.
  const std::pair<std::uintmax_t, bool> cases[] = {{4'194'304, false}, {4'194'305, true}};
  for (const auto& [size, rotates] : cases) {
    TempDir dir;
    Capture cap;
    Logger logger(cap.sink());
    const fs::path log = dir.path() / "app.log";
    make_file_of_size(log, size);

    const std::string before = utc_timestamp();
    logger.rotate_log_if_large(log);
    const std::string after = utc_timestamp();

    EXPECT_EQ(fs::exists(log), !rotates) << size;
    const auto rotated = rotated_files(dir.path());
    ASSERT_EQ(rotated.size(), rotates ? 1u : 0u) << size;
    if (rotates) {
      const std::string name = rotated[0].filename().string();
      // The rotated name is "app-" plus the 14 digits of the stamp. The whole file is moved, so
      // its size is unchanged.
      ASSERT_TRUE(std::regex_match(name, std::regex(R"(app-\d{14}\.log)"))) << name;
      EXPECT_EQ(fs::file_size(rotated[0]), size);
      // Keeping only digits turns the stamp into the same 14-digit form, so string order matches
      // time order.
      auto digits = [](std::string s) {
        std::erase_if(s, [](char c) { return c < '0' || c > '9'; });
        return s;
      };
      const std::string stamp = name.substr(4, 14);
      EXPECT_GE(stamp, digits(before));
      EXPECT_LE(stamp, digits(after));
    }
    // A rotation that works writes nothing to the sink.
    EXPECT_TRUE(cap.lines.empty());
  }
}

TEST(LogRotation, MissingFileIsLeftAlone) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  logger.rotate_log_if_large(dir.path() / "app.log");
  // A missing file creates nothing and reports nothing.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(cap.lines.empty());
}

TEST(LogRotation, RotationsInOneSecondKeepEveryFile) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  const fs::path log = dir.path() / "app.log";
  for (int i = 0; i < 3; ++i) {
    // Each file is one byte larger, so the sizes tell the three rotated files apart even when
    // their stamps match.
    make_file_of_size(log, 4'194'305 + i);
    logger.rotate_log_if_large(log);
  }
  const auto rotated = rotated_files(dir.path());
  ASSERT_EQ(rotated.size(), 3u);
  std::set<std::uintmax_t> sizes;
  for (const auto& p : rotated) sizes.insert(fs::file_size(p));
  EXPECT_EQ(sizes, (std::set<std::uintmax_t>{4'194'305, 4'194'306, 4'194'307}));
}

TEST(RenameAside, NumbersTheNameWhenTaken) {
  TempDir dir;
  const fs::path d = dir.path();
  std::ofstream(d / "config.broken.7.json") << "old";
  std::ofstream(d / "config.broken.7-1.json") << "older";
  std::ofstream(d / "a.json") << "first";
  std::ofstream(d / "b.json") << "second";

  // "config.broken.7" and "-1" are both taken, so the first free name is "-2". A free base name,
  // as for "config.broken.8", is used as it stands.
  auto r1 = platform::rename_aside(d / "a.json", d, "config.broken.7", ".json");
  ASSERT_TRUE(r1.has_value());
  EXPECT_EQ(*r1, d / "config.broken.7-2.json");
  auto r2 = platform::rename_aside(d / "b.json", d, "config.broken.8", ".json");
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(*r2, d / "config.broken.8.json");

  auto content = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Files that were already there are not overwritten.
  EXPECT_EQ(content(d / "config.broken.7.json"), "old");
  EXPECT_EQ(content(d / "config.broken.7-1.json"), "older");
  EXPECT_EQ(content(d / "config.broken.7-2.json"), "first");
  EXPECT_EQ(content(d / "config.broken.8.json"), "second");

  auto missing = platform::rename_aside(d / "gone.json", d, "x", ".json");
  ASSERT_FALSE(missing.has_value());
  // A missing source is returned as an error code, with no file created.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(LogFile, InitWritesStartLineAndRejectsSecondInit) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  const fs::path logs = dir.path() / "a" / "logs";
  // The missing parent folders "a/logs" are created. The file opens with a start line naming its
  // path.
  logger.init_log_file(logs);
  // Ignored, with one message to the sink; nothing is created under "other".
  logger.init_log_file(dir.path() / "other");
  logger.log_line("INFO", "app", "hello");

  ASSERT_EQ(logger.log_file(), logs / "app.log");
  const auto lines = read_lines(logs / "app.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" [INFO] [app] ─── 会话开始 ─── 日志文件：" +
                                 (logs / "app.log").string()));
  EXPECT_TRUE(lines[1].ends_with(" [INFO] [app] hello"));
  EXPECT_EQ(cap.count_starting("[logging] 日志文件已被初始化过，忽略重复 init\n"), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "other" / "app.log"));
}

TEST(LogFile, RestoringTheFileForTestsLetsAnInitTakeEffect) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  logger.init_log_file(dir.path() / "first");
  // Clearing the file lets the next `init_log_file` act as a first init, with no repeat warning.
  logger.restore_log_file_for_tests(std::nullopt);
  EXPECT_FALSE(logger.log_file().has_value());

  const fs::path logs = dir.path() / "second";
  logger.init_log_file(logs);
  ASSERT_EQ(logger.log_file(), logs / "app.log");
  EXPECT_EQ(cap.count_starting("[logging] 日志文件已被初始化过，忽略重复 init\n"), 0u);

  // Pointing back at the first file writes no new start line, so it holds its start line and
  // "back", while the second keeps only its start line.
  logger.restore_log_file_for_tests(dir.path() / "first" / "app.log");
  logger.log_line("INFO", "app", "back");
  EXPECT_EQ(read_lines(dir.path() / "first" / "app.log").size(), 2u);
  EXPECT_EQ(read_lines(logs / "app.log").size(), 1u);
}

TEST(LogFile, UncreatableFolderLeavesFileUnset) {
  TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  Capture cap;
  Logger logger(cap.sink());
  // "plain" is a regular file, so the folder cannot be created. The file stays unset and the error
  // goes to the sink.
  logger.init_log_file(dir.path() / "plain" / "logs");
  logger.log_line("INFO", "app", "still on stderr");

  EXPECT_FALSE(logger.log_file().has_value());
  EXPECT_EQ(cap.count_starting(fmt::format("[logging] 无法创建日志目录 {}：",
                                           (dir.path() / "plain" / "logs").string())),
            1u);
  // The error comes first, then the line, which still reaches the sink.
  ASSERT_EQ(cap.lines.size(), 2u);
  EXPECT_TRUE(cap.lines[1].ends_with(" [INFO] [app] still on stderr\n"));
}

// Works for root too: the folder is replaced by a regular file after start.
TEST(LogFile, UnwritableFolderReportsEveryLostLine) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  const fs::path logs = dir.path() / "logs";
  logger.init_log_file(logs);
  // The open path now names a regular file, so each later append fails.
  fs::remove_all(logs);
  std::ofstream(logs) << "not a folder";

  logger.log_line("ERROR", "service", "one");
  logger.log_line("ERROR", "service", "two");

  const std::string failed = fmt::format("[logging] 写日志失败 {}：", (logs / "app.log").string());
  EXPECT_EQ(cap.count_starting(failed), 2u);
  std::lock_guard lock(cap.m);
  // Each line reaches the sink before its own failure message.
  ASSERT_EQ(cap.lines.size(), 5u);  // start line, then each line followed by its failure
  EXPECT_TRUE(cap.lines[1].ends_with("[ERROR] [service] one\n"));
  EXPECT_TRUE(cap.lines[2].starts_with(failed));
  EXPECT_TRUE(cap.lines[2].ends_with("\n"));
  EXPECT_TRUE(cap.lines[3].ends_with("[ERROR] [service] two\n"));
}

TEST(LogFile, SizeIsCheckedOnEvery256thLine) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  const fs::path logs = dir.path() / "logs";
  logger.init_log_file(logs);  // the start line is line 1
  const fs::path log = logs / "app.log";
  fs::resize_file(log, 4'194'305);

  for (int i = 2; i <= 256; ++i) logger.log_line("INFO", "t", "x");
  EXPECT_TRUE(rotated_files(logs).empty());
  logger.log_line("INFO", "t", "line 257");

  ASSERT_EQ(rotated_files(logs).size(), 1u);
  const auto lines = read_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" line 257"));
}

// Eight threads each write 125 lines of over 900 bytes. Every line must come out whole, with its
// own id and its full padding.
TEST(LogFile, ConcurrentLinesStayWhole) {
  TempDir dir;
  Capture cap;
  Logger logger(cap.sink());
  const fs::path logs = dir.path() / "logs";
  logger.init_log_file(logs);

  constexpr int kThreads = 8;
  constexpr int kPerThread = 125;
  const std::string pad = repeat("汉", 300);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        logger.log_line("INFO", "t", fmt::format("{}-{} {}", t, i, pad));
    });
  }
  for (auto& th : threads) th.join();

  auto lines = read_lines(logs / "app.log");
  // One start line plus every thread's lines; a count that is off means lines were lost or merged.
  ASSERT_EQ(lines.size(), 1u + kThreads * kPerThread);
  lines.erase(lines.begin());
  const std::regex whole(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[INFO\] \[t\] (\d+-\d+) (.*))");
  std::set<std::string> ids;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
    EXPECT_EQ(m[2].str(), pad);
    ids.insert(m[1].str());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // The sink also gets the start line and every line written to the file.
  EXPECT_EQ(cap.lines.size(), 1u + kThreads * kPerThread);
}

}  // namespace
}  // namespace vantrel
