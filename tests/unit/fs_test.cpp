/*
 * Tests the platform file helpers on a per-test temporary directory. Reads accept only regular
 * files. File identities separate in-place rewrites from renames. The gathering writer flushes at
 * set points. Copies, both checked and unchecked, keep every byte, including across file systems.
 * Writes replace symlinks at the target instead of following them. The ASCII helpers leave
 * non-ASCII bytes alone. Several tests use raw POSIX calls to change a file between the point
 * where an identity is recorded and the point where it is used.
 */
#include "platform/fs.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ascii.hpp"
#include "support/child_process.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A failed read becomes text, so the error message shows up in the mismatch.
std::string contents(const fs::path& p) {
  auto text = platform::read_file(p);
  return text ? *text : "error: " + text.error().message();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // Names are sorted because directory iteration order is unspecified.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The error of reading `p`; none when it reads.
std::error_code read_error(const fs::path& p) {
  auto text = platform::read_file(p);
  return text ? std::error_code{} : text.error();
}

class FsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path at(std::string_view name) const { return tmp.path() / name; }
};

TEST_F(FsTest, ReadFileTakesRegularFilesOnly) {
  ASSERT_TRUE(platform::write_file(at("a.txt"), "text"));
  fs::create_symlink(at("a.txt"), at("link.txt"));
  EXPECT_EQ(contents(at("link.txt")), "text");

  fs::create_directory(at("folder"));
  // A directory gives EISDIR.
  EXPECT_EQ(read_error(at("folder")), std::errc::is_a_directory);
  // Cut at the NUL, the name would reach a.txt.
  EXPECT_EQ(read_error(tmp.path() / std::string("a.txt\0.json", 11)), std::errc::invalid_argument);
  // A FIFO gives EINVAL; reading it is not attempted.
  EXPECT_EQ(with_fifo(at("x.json"), [&] { return read_error(at("x.json")); }),
            std::errc::invalid_argument);
}

TEST_F(FsTest, FileIdentityTellsEveryChangeApart) {
  ASSERT_TRUE(platform::write_file(at("a.json"), "0123456789"));
  const auto first = platform::file_identity(at("a.json")).value();
  const auto read = platform::read_file_with_identity(at("a.json")).value();
  EXPECT_EQ(read.bytes, "0123456789");
  EXPECT_EQ(read.identity, first);
  EXPECT_EQ(first.size, 10u);

  // Written over in place, same size, the time set back into the same second.
  {
    const int fd = ::open(at("a.json").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "9876543210", 10), 10);
    ::close(fd);
  }
  // The second stays the same while the nanoseconds are bumped by one. The identity still has to
  // change even though the inode and size match.
  const timespec same_second[2] = {
      {0, UTIME_OMIT}, {first.mtime_ns / 1'000'000'000, (first.mtime_ns + 1) % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("a.json").c_str(), same_second, 0), 0);
  const auto rewritten = platform::file_identity(at("a.json")).value();
  EXPECT_EQ(rewritten.inode, first.inode);
  EXPECT_NE(rewritten, first);

  // Another file of the same size renamed into its place.
  ASSERT_TRUE(platform::append_to_file(at("b.json"), "abcdefghij"));
  // A file renamed over the path brings its own inode.
  fs::rename(at("b.json"), at("a.json"));
  EXPECT_NE(platform::file_identity(at("a.json")).value().inode, first.inode);

  // A written file's identity is the one it keeps once closed.
  auto file = platform::WritableFile::create_replacing(at("c.json"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("{}"));
  // The identity taken while the file is open already equals the one seen after close.
  const auto written = file->identity().value();
  ASSERT_TRUE(file->close());
  EXPECT_EQ(platform::file_identity(at("c.json")).value(), written);
  EXPECT_EQ(platform::file_identity(at("missing")).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FsTest, GatheringFileWritesWhenItsBufferFillsAndOnFlushAndClose) {
  auto created = platform::WritableFile::create_replacing(at("g.bin"));
  ASSERT_TRUE(created);
  // Buffer of 4 bytes. Writes gather until the next one would overflow, so "de" pushes out "abc"
  // first. A write bigger than the buffer ("fghij", "lmnop") goes straight to disk after anything
  // still pending.
  platform::GatheringFile file(std::move(*created), 4);
  const struct {
    std::string_view write;  // empty: flush
    std::string_view on_disk;
  } steps[] = {
      {"ab", ""},
      {"c", ""},
      {"de", "abc"},
      {"", "abcde"},
      {"fghij", "abcdefghij"},
      {"k", "abcdefghij"},
      {"lmnop", "abcdefghijklmnop"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.write);
    ASSERT_TRUE(step.write.empty() ? file.flush() : file.write(step.write));
    EXPECT_EQ(contents(at("g.bin")), step.on_disk);
  }
  ASSERT_TRUE(file.write("q"));
  ASSERT_TRUE(file.close());
  EXPECT_EQ(contents(at("g.bin")), "abcdefghijklmnopq");
}

TEST_F(FsTest, CopyFileCopiesEveryByteWithinAndAcrossFileSystems) {
  // /dev/shm is another file system, where the kernel may refuse to copy between the two.
  const fs::path elsewhere = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : tmp.path();
  // The sizes cover empty, one byte, just under 1 MiB, and just over 3 MiB.
  const std::size_t sizes[] = {0, 1, (1u << 20) - 1, (3u << 20) + 5};
  for (const fs::path& from_dir : {tmp.path(), elsewhere}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(from_dir.string() + " " + std::to_string(size));
      std::string bytes(size, '\0');
      // A repeating pattern of 251 bytes means a shifted or repeated chunk never matches the
      // original.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
      // The pid keeps concurrent runs from sharing a name in /dev/shm.
      const fs::path from = from_dir / (".vantrel-copy-" + std::to_string(::getpid()));
      ASSERT_TRUE(platform::write_file(from, bytes));
      // The old target is longer than the small sources, so the copy must also truncate.
      ASSERT_TRUE(platform::write_file(at("to.bin"), "old, longer than some sources"));
      const auto copied = platform::copy_file(from, at("to.bin"));
      // The source is removed before asserting, so a failure leaves nothing in /dev/shm.
      fs::remove(from);
      ASSERT_TRUE(copied);
      EXPECT_TRUE(contents(at("to.bin")) == bytes);
    }
  }
}

TEST_F(FsTest, CopyUnchangedRefusesAFileThatIsNotAsPlanned) {
  const struct {
    std::string what;
    void (*change)(const fs::path&);
    bool copied;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, true},
      {"grown", [](const fs::path& p) { ASSERT_TRUE(platform::append_to_file(p, "more")); }, false},
      {"shrunk", [](const fs::path& p) { ::truncate(p.c_str(), 2); }, false},
      {"same size, another modification time",
       [](const fs::path& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::write_file(at("from.bin"), "abcdef"));
    auto from = platform::ReadableFile::open(at("from.bin"));
    ASSERT_TRUE(from);
    // The identity is recorded before the change. The copy reports false rather than an error when
    // the file no longer matches it.
    const platform::FileIdentity planned = *from->identity();
    c.change(at("from.bin"));
    const int to = ::open(at("to.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto copied = from->copy_unchanged_into(to, planned);
    ::close(to);
    ASSERT_TRUE(copied.has_value()) << c.what;
    EXPECT_EQ(*copied, c.copied) << c.what;
    if (c.copied) {
      EXPECT_EQ(contents(at("to.bin")), "abcdef");
    }
  }
}

TEST_F(FsTest, CopyUnchangedRefusesAFileWrittenOverInPlaceWhileItIsCopied) {
  // The copy goes into a pipe this test drains: it is held at its first bytes while the source
  // is written over in place, same size, and its modification time put back.
  constexpr std::size_t kSize = std::size_t{3} << 20;
  const struct {
    std::string what;
    bool whole_second;  // times in whole seconds, as a file system with 1-second times keeps them
  } cases[] = {{"modification time put back", false},
               {"whole-second times, written over within the second", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::write_file(at("from.bin"), std::string(kSize, 'a')));
    if (c.whole_second) {
      // The time is set in whole seconds, so a rewrite within that second cannot be told apart by
      // modification time.
      const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, at("from.bin").c_str(), times, 0), 0);
    }
    auto from = platform::ReadableFile::open(at("from.bin"));
    ASSERT_TRUE(from);
    const platform::FileIdentity planned = *from->identity();
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    std::string copied;
    std::thread reader([&] {
      std::string chunk(1 << 16, '\0');
      ssize_t n = ::read(pipe_fds[0], chunk.data(), chunk.size());
      if (n > 0) copied.append(chunk.data(), static_cast<std::size_t>(n));
      const int fd = ::open(at("from.bin").c_str(), O_WRONLY | O_CLOEXEC);
      const std::string other(kSize, 'b');
      EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(kSize));
      ::close(fd);
      // The original modification time is restored, so it cannot reveal the rewrite.
      const timespec put_back[2] = {
          {0, UTIME_OMIT}, {planned.mtime_ns / 1'000'000'000, planned.mtime_ns % 1'000'000'000}};
      EXPECT_EQ(::utimensat(AT_FDCWD, at("from.bin").c_str(), put_back, 0), 0);
      while ((n = ::read(pipe_fds[0], chunk.data(), chunk.size())) > 0)
        copied.append(chunk.data(), static_cast<std::size_t>(n));
    });
    const auto same = from->copy_unchanged_into(pipe_fds[1], planned);
    ::close(pipe_fds[1]);
    reader.join();
    ::close(pipe_fds[0]);
    // Confirms the modification time matches the planned one, so the refusal below comes from some
    // other check.
    EXPECT_EQ(platform::file_identity(at("from.bin"))->mtime_ns, planned.mtime_ns);
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(*same) << "copied " << copied.size() << " bytes, "
                        << std::ranges::count(copied, 'b') << " of them new";
  }
}

// The change time is trusted once a tick has passed since it. The tick is guessed from the time's
// trailing zeros: 1 ns if the nanoseconds are non-zero, 10 ms for hundredths, and up to 2 s for
// whole seconds. A change time ahead of the clock counts as settled at once.
TEST_F(FsTest, AChangeTimeIsTrustedOnceItsTickHasPassed) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const struct {
    std::int64_t ctime_ns, now_ns;
    bool settled;
  } cases[] = {
      // Nanoseconds: the next nanosecond.
      {5 * kSecond + 123'456'789, 5 * kSecond + 123'456'789, false},
      {5 * kSecond + 123'456'789, 5 * kSecond + 123'456'790, true},
      // Hundredths of a second.
      {5 * kSecond + 120'000'000, 5 * kSecond + 125'000'000, false},
      {5 * kSecond + 120'000'000, 5 * kSecond + 130'000'000, true},
      // Whole seconds: a tick of up to two seconds (FAT).
      {5 * kSecond, 5 * kSecond + 900'000'000, false},
      {5 * kSecond, 6 * kSecond + 500'000'000, false},
      {5 * kSecond, 7 * kSecond, true},
      // A change time ahead of the clock: any change now stamps another.
      {9 * kSecond + 1, 5 * kSecond, true},
      {5 * kSecond + 1, 5 * kSecond, true},
      {86'400 * kSecond, 5 * kSecond, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::change_time_settled(c.ctime_ns, c.now_ns), c.settled)
        << c.ctime_ns << " at " << c.now_ns;
}

TEST_F(FsTest, AFileWhoseChangeTimeIsAheadOfTheClockIsCopiedAtOnce) {
  // An ext4 image whose file debugfs gives a change time years ahead, mounted read-only: needs
  // the tools and the right to mount a loop device.
  const fs::path image = at("ahead.img");
  const fs::path mounted = at("mnt");
  fs::create_directories(mounted);
  // Runs a tool with its output logged and reports whether it exited with status 0.
  const auto run = [&](std::vector<std::string> args) {
    const pid_t pid = spawn_logged(args, at("tool.log"));
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  };
  const bool made = run({"/sbin/mkfs.ext4", "-q", "-F", image, "8M"}) &&
                    run({"/bin/mount", "-o", "loop", image, mounted});
  // The test is skipped when the tools or the rights to mount a loop device are missing.
  if (!made) GTEST_SKIP() << "no ext4 image mounted here: " << contents(at("tool.log"));
  const bool written = platform::write_file(mounted / "a.bin", "abc").has_value();
  ::umount2(mounted.c_str(), 0);
  ASSERT_TRUE(written);
  ASSERT_TRUE(run({"/sbin/debugfs", "-w", "-R", "set_inode_field /a.bin ctime 20990101000000",
                   image}))
      << contents(at("tool.log"));
  // The image is remounted read-only, so nothing on it can update the change time.
  ASSERT_TRUE(run({"/bin/mount", "-o", "loop,ro", image, mounted})) << contents(at("tool.log"));
  auto from = platform::ReadableFile::open(mounted / "a.bin");
  ASSERT_TRUE(from);
  const platform::FileIdentity planned = *from->identity();
  // The change time is in the future, so the copy must go ahead without waiting for a tick.
  EXPECT_GT(planned.ctime_ns, static_cast<std::int64_t>(std::time(nullptr)) * 1'000'000'000);
  const int to = ::open(at("copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(to, 0);
  const auto copied = from->copy_unchanged_into(to, planned);
  ::close(to);
  ::umount2(mounted.c_str(), MNT_DETACH);
  ASSERT_TRUE(copied.has_value()) << copied.error().message();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(contents(at("copy.bin")), "abc");
}

TEST_F(FsTest, WriteFileReplacesALinkInsteadOfWritingThroughIt) {
  const struct {
    std::string name;
    bool dangling;
  } cases[] = {{"to-file", false}, {"dangling", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "dest";
    const fs::path target = dir.path() / "target.wav";
    if (!c.dangling) {
      ASSERT_TRUE(platform::write_file(dest, "old"));
    }
    fs::create_symlink(dest, target);

    // The link is replaced by a new regular file. What the link pointed at keeps its old contents,
    // or stays absent if the link dangled.
    ASSERT_TRUE(platform::write_file(target, "new"));
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
    EXPECT_EQ(contents(target), "new");
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
    } else {
      EXPECT_EQ(contents(dest), "old");
    }
    // No temporary file is left beside it.
    const std::vector<std::string> expected = c.dangling
                                                  ? std::vector<std::string>{"target.wav"}
                                                  : std::vector<std::string>{"dest", "target.wav"};
    // Only the expected names remain, so no temporary file is left behind.
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST_F(FsTest, WriteFileFailuresLeaveNothingBehind) {
  fs::create_directory(at("folder"));
  auto folder = platform::write_file(at("folder"), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);

  auto nul = platform::write_file(tmp.path() / std::string("a\0b", 3), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), std::errc::invalid_argument);
  // Neither failure leaves a file behind.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
}

TEST_F(FsTest, WriteFileViaReplacesWhatStandsAtBothNames) {
  const struct {
    std::string name;
    std::string at_tmp;     // "", "file", "link" or "folder"
    std::string at_target;  // "", "file" or "link"
    bool ok;
  } cases[] = {
      {"fresh", "", "", true},
      {"over a file", "", "file", true},
      {"over a link", "", "link", true},
      {"stale temporary", "file", "file", true},
      {"link at the temporary name", "link", "", true},
      {"folder at the temporary name", "folder", "file", false},
  };
  // The file "outside" must stay untouched in every case, so a link at the temporary name or at
  // the target is replaced rather than written through. A folder at the temporary name fails with
  // EISDIR and leaves the target as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    const fs::path temporary = dir.path() / "a.json.tmp";
    const fs::path target = dir.path() / "a.json";
    ASSERT_TRUE(platform::write_file(outside, "outside"));
    if (c.at_tmp == "file") {
      ASSERT_TRUE(platform::write_file(temporary, "stale"));
    }
    if (c.at_tmp == "link") fs::create_symlink(outside, temporary);
    if (c.at_tmp == "folder") fs::create_directory(temporary);
    if (c.at_target == "file") {
      ASSERT_TRUE(platform::write_file(target, "old"));
    }
    if (c.at_target == "link") fs::create_symlink(outside, target);

    auto written = platform::write_file_via(temporary, target, "new");
    EXPECT_EQ(contents(outside), "outside");
    if (!c.ok) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), std::errc::is_a_directory);
      EXPECT_EQ(contents(target), "old");
      continue;
    }
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
    EXPECT_EQ(contents(target), "new");
    // The returned identity is that of the final target file.
    EXPECT_EQ(*written, platform::file_identity(target).value());
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  }

  // Cut at the NUL, the name would reach another file.
  auto nul = platform::write_file_via(at("a.tmp"), tmp.path() / std::string("a.j\0son", 7), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), std::errc::invalid_argument);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST_F(FsTest, IsDirAndIsRegularFollowLinks) {
  ASSERT_TRUE(platform::write_file(at("file"), "x"));
  fs::create_directory(at("folder"));
  fs::create_symlink(at("file"), at("to-file"));
  fs::create_symlink(at("folder"), at("to-folder"));
  fs::create_symlink(at("missing"), at("dangling"));
  const struct {
    std::string name;
    bool dir, regular;
  } cases[] = {
      {"file", false, true},        {"folder", true, false},    {"to-file", false, true},
      {"to-folder", true, false},   {"dangling", false, false}, {"missing", false, false},
      {"file/below", false, false},
  };
  // Both functions follow links. A dangling link, a missing path or a path under a file gives
  // false for both.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_dir(at(c.name)), c.dir) << c.name;
    EXPECT_EQ(platform::is_regular(at(c.name)), c.regular) << c.name;
  }
}

TEST(Ascii, ChangeCaseAndCompareWithoutRegardToCase) {
  const struct {
    std::string_view text, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"AZaz09@[`{", "azaz09@[`{", "AZAZ09@[`{"},
      {"\xc3\x84\xc9\xa9", "\xc3\x84\xc9\xa9", "\xc3\x84\xc9\xa9"},  // bytes past ASCII stay
      {std::string_view("WAV\0X", 5), std::string_view("wav\0x", 5), std::string_view("WAV\0X", 5)},
      {"mp3", "mp3", "MP3"},
  };
  // Only A–Z and a–z change case. Bytes past ASCII and embedded NULs pass through unchanged.
  for (const auto& c : cases) {
    const std::string text(c.text), lower(c.lower), upper(c.upper);
    EXPECT_EQ(platform::ascii_lower(text), lower) << c.text;
    EXPECT_EQ(platform::ascii_upper(text), upper) << c.text;
  }

  const struct {
    std::string_view a, b;
    bool equal;
  } compare[] = {
      {"Location", "location", true},
      {"CONTENT-LENGTH", "Content-Length", true},
      {"br", "BR", true},
      {"ok", "oK", true},
      {"", "", true},
      {"ok", "okay", false},
      {"o/", "OK", false},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc4", "\xe4", false},  // Latin-1 letters are not ASCII
  };
  // Pairs that differ only in bit 5 but are not letters, such as "@"/"`" and "["/"{", are not
  // equal.
  for (const auto& c : compare)
    EXPECT_EQ(platform::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;

  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10},   {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1},   {'/', -1}, {':', -1},
                                         {'@', -1}, {'`', -1}, {'\xff', -1}};
  // Any character that is not a hex digit gives -1, and both cases of a–f are accepted.
  for (const auto& [c, value] : digits) EXPECT_EQ(platform::hex_digit_value(c), value) << c;
}

TEST_F(FsTest, AppendToFileNeverWritesThroughALinkOrIntoAFifo) {
  ASSERT_TRUE(platform::append_to_file(at("log.txt"), "a"));
  ASSERT_TRUE(platform::append_to_file(at("log.txt"), "b"));
  EXPECT_EQ(contents(at("log.txt")), "ab");

  fs::create_symlink(at("log.txt"), at("link.txt"));
  // A symlink is refused with ELOOP, and the file it points to is left unchanged.
  auto linked = platform::append_to_file(at("link.txt"), "c");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(contents(at("log.txt")), "ab");

  // A reader holds the FIFO open, so a blocking open for writing would succeed at once.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  // With a reader open, a blocking open for writing would not hang, so the EINVAL result comes
  // from the helper refusing a FIFO.
  const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto fifo = platform::append_to_file(at("fifo"), "d");
  ::close(reader);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace vantrel
