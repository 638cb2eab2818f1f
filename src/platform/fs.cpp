/*
 * Provides file-system helpers built on POSIX calls. Whole files are written to a temporary name,
 * synced, renamed into place, and then the folder is synced so the new name survives a crash.
 * Nested folders are created with each new entry synced, and moves are made without ever replacing
 * an existing file. RAII wrappers cover writing, batched writing and reading. The reading side
 * refuses anything but regular files and can copy a file only while its identity (device, inode,
 * size, mtime, ctime) stays as planned. Temporary names embed the process id, so
 * temporary_file_owner can tell which process left one behind.
 */
#include "platform/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {
namespace {

// Renames without ever replacing `to`. Falls back to link + unlink on file systems that do not
// support RENAME_NOREPLACE; link refuses an existing target as well.
int rename_noreplace(const char* from, const char* to) {
  // renameat2 with RENAME_NOREPLACE fails with EEXIST when `to` exists, and rename_aside relies on
  // that errno.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Any failure other than lack of support, EEXIST included, is returned with errno intact.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (::link(from, to) != 0) return -1;
  // If the old name cannot be dropped, the new link is removed so the file keeps only its original
  // name; errno is restored from the failed unlink.
  if (::unlink(from) != 0) {
    const int saved = errno;
    ::unlink(to);
    errno = saved;
    return -1;
  }
  return 0;
}

// Upper bound on the numbered names tried before giving up.
constexpr int kMaxSuffix = 100000;

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop continues from where it stopped; EINTR
    // restarts the same write.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::filesystem::path, std::error_code> rename_aside(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view stem,
    std::string_view ext) {
  // Tries stem+ext, then stem-1+ext, stem-2+ext and so on; e.g. stem "log" and ext ".bak" give
  // log.bak, log-1.bak, up to log-100000.bak.
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string name(stem);
    if (n > 0) {
      name += '-';
      name += std::to_string(n);
    }
    name += ext;
    const std::filesystem::path to = dir / name;
    if (rename_noreplace(from.c_str(), to.c_str()) == 0) return to;
    // Only a taken name moves on to the next number; any other error stops the search at once.
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

namespace {

// The refusal of a file of mode `mode`; none for a regular file.
std::error_code refusal_of(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return errc(std::errc::is_a_directory);
  return errc(std::errc::invalid_argument);
}

constexpr std::int64_t kSecondNs = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
  // Folds whole seconds and nanoseconds into one signed count, so two times compare as plain
  // integers.
  return static_cast<std::int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// The tick of the clock that stamped `ns`, as change_time_settled reads it.
std::int64_t timestamp_tick(std::int64_t ns) {
  // The double modulo keeps the fraction in 0..999999999 even for a time before the epoch, where %
  // on a negative value gives a negative result.
  const std::int64_t fraction = (ns % kSecondNs + kSecondNs) % kSecondNs;
  // A time on a whole second shows no sub-second precision, so it is treated as having a tick of
  // two seconds.
  if (fraction == 0) return 2 * kSecondNs;
  std::int64_t tick = 1;
  while (fraction % (tick * 10) == 0) tick *= 10;
  return tick;
}

// The system's coarse clock, which stamps the changes of files.
std::int64_t change_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

// Waits until the change time `ctime_ns` is settled, at most its tick; whether it waited.
bool wait_until_settled(std::int64_t ctime_ns) {
  bool waited = false;
  // Loops until the coarse clock reads a whole tick past ctime_ns, or reads a time before it.
  for (std::int64_t now = change_clock_now(); !change_time_settled(ctime_ns, now);
       now = change_clock_now()) {
    // The wait is what remains until ctime_ns plus one tick; e.g. ctime 5.010 s with a 10 ms tick
    // and now at 5.012 s gives an 8 ms sleep.
    const std::int64_t left = ctime_ns + timestamp_tick(ctime_ns) - now;
    // The coarse clock moves in steps of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(left, 1'000'000)));
    waited = true;
  }
  return waited;
}

std::expected<FileIdentity, std::error_code> identity_of_fd(int fd) {
  // A released descriptor (-1) gives EBADF without a system call.
  if (fd < 0) return std::unexpected(errc(std::errc::bad_file_descriptor));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return identity_of(st);
}

// Checks the opened `fd` is a regular file and makes it blocking again; closes it on refusal.
std::expected<int, std::error_code> keep_if_regular(int fd) {
  struct stat st {};
  std::error_code refused;
  if (::fstat(fd, &st) != 0)
    refused = last_error();
  else
    refused = refusal_of(st.st_mode);
  // Descriptors are opened with O_NONBLOCK only so the open cannot hang; once the file is known to
  // be regular, the flag is cleared so later reads and writes block normally.
  if (!refused) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refused = last_error();
  }
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return fd;
}

// Writes all of `bytes` to `fd`, then closes it.
std::expected<void, std::error_code> write_and_close(int fd, std::string_view bytes) {
  std::error_code failure;
  if (auto written = write_all(fd, bytes); !written) failure = written.error();
  // Linux releases the descriptor even when close reports EINTR. A write failure takes precedence
  // over any close failure.
  if (::close(fd) != 0 && !failure && errno != EINTR) failure = last_error();
  if (failure) return std::unexpected(failure);
  return {};
}

// Bytes moved per step by copy_file.
constexpr std::size_t kCopyChunk = 1 << 20;

// The end of a temporary file's name.
constexpr std::string_view kTemporarySuffix = ".tmp";

// The folder at `path`, open for a sync.
std::expected<UniqueFd, std::error_code> open_folder_for_sync(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // O_RDONLY with O_DIRECTORY gives a descriptor that fsync accepts for a folder; a path that is
  // not a folder fails with ENOTDIR.
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(last_error());
  return folder;
}

// The folder that holds the entry `path` names.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare name such as "file" has an empty parent, which stands for the current folder.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

std::expected<void, std::error_code> sync_file(int fd) {
  // fsync is retried only when a signal interrupted it.
  while (::fsync(fd) != 0)
    if (errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> sync_folder(const std::filesystem::path& path) {
  auto folder = open_folder_for_sync(path);
  if (!folder) return std::unexpected(folder.error());
  return sync_folder(folder->get());
}

std::expected<void, std::error_code> sync_folder(int fd) {
  // Some file systems reject fsync on a folder with EINVAL; that is taken as nothing to sync
  // rather than as a failure.
  if (auto synced = sync_file(fd); !synced && synced.error() != std::errc::invalid_argument)
    return synced;
  return {};
}

std::expected<void, std::error_code> sync_file_system(int fd) {
  // syncfs flushes the whole file system that holds `fd`, not just the one file.
  if (::syncfs(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> sync_file_system(const std::filesystem::path& path) {
  auto folder = open_folder_for_sync(path);
  if (!folder) return std::unexpected(folder.error());
  return sync_file_system(folder->get());
}

std::expected<void, std::error_code> create_folders(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  std::filesystem::path top = path;
  // A trailing separator leaves an empty filename, so "a/b/" becomes "a/b" and the walk below
  // starts at the real folder.
  if (!top.has_filename() && top.has_parent_path()) top = top.parent_path();  // "a/b/"
  // The folders missing, deepest first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Walks up to the first existing folder; e.g. with only "a" present, "a/b/c" collects a/b/c and
  // then a/b. The parent check stops at a root, whose parent is itself.
  for (std::filesystem::path at = top; !at.empty() && !is_dir(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::vector<std::filesystem::path> made;
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // Creates folders shallowest first. create_directory returns false without an error when
    // another process made the folder in between, and such a folder is not synced here.
    if (std::filesystem::create_directory(*at, ec)) made.push_back(*at);
    if (ec) return std::unexpected(ec);
  }
  // Each new folder is synced through its parent, so the entry that names it reaches the disk.
  for (const std::filesystem::path& folder : made)
    if (auto synced = sync_folder(folder_of(folder)); !synced) return synced;
  return {};
}

std::expected<void, std::error_code> rename_synced(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(errc(std::errc::invalid_argument));
  // O_NOFOLLOW refuses a final link at `from`; O_NONBLOCK keeps the open from hanging on a FIFO
  // before keep_if_regular refuses it.
  const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  auto kept = keep_if_regular(fd);
  if (!kept) return std::unexpected(kept.error());
  UniqueFd file(*kept);
  // Syncing the data before the rename means the new name never shows a file whose content is not
  // yet on disk.
  if (auto synced = sync_file(file.get()); !synced) return synced;
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  if (auto synced = sync_folder(folder_of(to)); !synced) return synced;
  // When the folders differ, both are synced, because the rename changed an entry in each.
  if (folder_of(from) != folder_of(to)) return sync_folder(folder_of(from));
  return {};
}

std::string temporary_name(const std::string& name) {
  // One process-wide atomic counter keeps names made by the same process distinct, across threads
  // too.
  static std::atomic<std::uint64_t> counter{0};
  return temporary_name(name, counter.fetch_add(1));
}

std::string temporary_name(const std::string& name, std::uint64_t number) {
  // Only the first 200 bytes of the name are kept; e.g. "data.json", pid 0x1f2 and number 3 give
  // ".data.json.1f2-3.tmp", and any result is at most 1+200+26+4 bytes.
  constexpr std::size_t kKeep = 200;
  char numbers[40];
  std::snprintf(numbers, sizeof numbers, ".%x-%llx", static_cast<unsigned>(::getpid()),
                static_cast<unsigned long long>(number));
  return "." + name.substr(0, kKeep) + numbers + std::string(kTemporarySuffix);
}

namespace {

// Upper bound on the temporary names tried before giving up.
constexpr int kMaxTemporaryAttempts = 100;

// A new file at `path`, open for writing; EEXIST when anything is there.
std::expected<int, std::error_code> create_exclusive(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // O_CREAT with O_EXCL makes creation atomic: it fails with EEXIST when any entry, a link
  // included, is already there.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

}  // namespace

std::expected<int, std::error_code> open_for_append(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // O_CREAT without O_EXCL creates a missing file or opens the existing one as it is; O_APPEND
  // makes each write land at the current end.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return keep_if_regular(fd);
}

std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes) {
  auto fd = open_for_append(path);
  if (!fd) return std::unexpected(fd.error());
  return write_and_close(*fd, bytes);
}

std::expected<void, std::error_code> create_file(const std::filesystem::path& path,
                                                 std::string_view bytes) {
  auto fd = create_exclusive(path);
  if (!fd) return std::unexpected(fd.error());
  return write_and_close(*fd, bytes);
}

namespace {

// Writes what `fill` puts into a new file beside `path`, syncs it, renames it over `path` and
// syncs the folder. `fill` gets the open descriptor.
template <class Fill>
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, Fill fill) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  const std::string name = path.filename().string();
  // A path ending in a separator, or naming . or .., has no file to replace and is refused as a
  // folder.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(errc(std::errc::is_a_directory));
  for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
    // The temporary sits in the target's own folder, so the rename stays within one file system
    // and replaces the target in one step.
    const std::filesystem::path tmp = path.parent_path() / temporary_name(name);
    auto fd = create_exclusive(tmp);
    // A clash with an existing name is retried with the next counter value, up to 100 times.
    if (!fd && fd.error() == std::errc::file_exists) continue;
    if (!fd) return std::unexpected(fd.error());
    UniqueFd file(*fd);
    // Each step runs only when the previous one succeeded, and the first failure is kept.
    std::expected<void, std::error_code> done = fill(file.get());
    if (done) done = sync_file(file.get());
    // Closing before the rename lets an error from close still cancel the replacement.
    if (done) done = file.close();
    if (done && ::rename(tmp.c_str(), path.c_str()) != 0) done = std::unexpected(last_error());
    if (!done) {
      ::unlink(tmp.c_str());
      return done;
    }
    // Syncing the folder makes the rename itself survive a crash.
    return sync_folder(folder_of(path));
  }
  return std::unexpected(errc(std::errc::file_exists));
}

}  // namespace

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  return replace_file(path, [&](int fd) { return write_all(fd, bytes); });
}

std::expected<FileIdentity, std::error_code> write_file_via(const std::filesystem::path& tmp,
                                                            const std::filesystem::path& path,
                                                            std::string_view bytes) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // Unlike write_file, the caller names the temporary path, and whatever is already there is
  // removed first.
  auto file = WritableFile::create_replacing(tmp);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return std::unexpected(written.error());
  if (auto synced = file->sync(); !synced) return std::unexpected(synced.error());
  std::error_code ec;
  // std::filesystem::rename replaces an existing file at `path`.
  std::filesystem::rename(tmp, path, ec);
  if (ec) return std::unexpected(ec);
  // Taken after the rename, which moves the change time.
  auto identity = file->identity();
  if (!identity) return std::unexpected(identity.error());
  if (auto closed = file->close(); !closed) return std::unexpected(closed.error());
  if (auto synced = sync_folder(folder_of(path)); !synced) return std::unexpected(synced.error());
  return *identity;
}

std::expected<void, std::error_code> copy_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  auto source = ReadableFile::open(from);
  if (!source) return std::unexpected(source.error());
  // The source is opened before any temporary is made, so a missing source leaves nothing behind.
  return replace_file(to, [&](int fd) { return source->copy_into(fd); });
}

std::optional<pid_t> temporary_file_owner(std::string_view name) {
  // Parses names of the form temporary_name makes; e.g. ".data.json.1f2-3.tmp" yields process id
  // 0x1f2, which is 498.
  if (!name.starts_with('.') || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dot = name.rfind('.');
  // The leading dot cannot double as the separator before the numbers, and a name with no such dot
  // did not come from temporary_name.
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  const std::string_view numbers = name.substr(dot + 1);
  const std::size_t dash = numbers.find('-');
  const auto is_hex = [](std::string_view text) {
    // Accepts only lowercase hex digits, as %x and %llx write them.
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  if (dash == std::string_view::npos || !is_hex(numbers.substr(0, dash)) ||
      !is_hex(numbers.substr(dash + 1)))
    return std::nullopt;
  // The id as temporary_name writes it; a longer number is no process's.
  unsigned id = 0;
  // from_chars reports result_out_of_range for an id wider than unsigned, so such a name gives
  // nullopt.
  const auto [end, failure] = std::from_chars(numbers.data(), numbers.data() + dash, id, 16);
  if (failure != std::errc()) return std::nullopt;
  return static_cast<pid_t>(id);
}

std::expected<void, std::error_code> remove_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

std::expected<WritableFile, std::error_code> WritableFile::create_replacing(
    const std::filesystem::path& path) {
  // Whatever is at `path` is removed first, so the exclusive create below fails only if another
  // entry appears in between.
  if (auto removed = remove_file(path); !removed) return std::unexpected(removed.error());
  auto fd = create_exclusive(path);
  if (!fd) return std::unexpected(fd.error());
  return WritableFile(*fd);
}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> WritableFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(errc(std::errc::bad_file_descriptor));
  return write_all(fd_, bytes);
}

std::expected<void, std::error_code> WritableFile::sync() {
  if (fd_ < 0) return std::unexpected(errc(std::errc::bad_file_descriptor));
  return sync_file(fd_);
}

std::expected<FileIdentity, std::error_code> WritableFile::identity() const {
  return identity_of_fd(fd_);
}

std::expected<void, std::error_code> WritableFile::close() {
  if (fd_ < 0) return std::unexpected(errc(std::errc::bad_file_descriptor));
  // The descriptor is given up before close, so a failed close can never lead to a second close of
  // the same number.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

GatheringFile::GatheringFile(WritableFile file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
  gathered_.reserve(capacity_);
}

std::expected<void, std::error_code> GatheringFile::write(std::string_view bytes) {
  // When the new bytes would overflow the buffer, the gathered bytes go out first; e.g. capacity 8
  // with 5 gathered and 4 new flushes the 5, then buffers the 4.
  if (gathered_.size() + bytes.size() > capacity_) {
    if (auto flushed = flush(); !flushed) return flushed;
    // A piece as large as the buffer goes straight through.
    if (bytes.size() >= capacity_) return file_.write(bytes);
  }
  gathered_.append(bytes);
  return {};
}

std::expected<void, std::error_code> GatheringFile::flush() {
  if (gathered_.empty()) return {};
  auto written = file_.write(gathered_);
  // The buffer is cleared even when the write fails, so a failed batch is never written twice.
  gathered_.clear();
  return written;
}

std::expected<void, std::error_code> GatheringFile::close() {
  auto flushed = flush();
  auto closed = file_.close();
  // Both steps always run; a flush error, if any, is reported over the close result.
  return flushed ? closed : flushed;
}

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  // Refused by kind before opening, and checked again on what was opened.
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted here, unlike in open_at.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (const std::error_code refused = refusal_of(st.st_mode)) return std::unexpected(refused);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  // The kind is checked again on the opened descriptor, since the entry can change between stat
  // and open.
  auto kept = keep_if_regular(fd);
  if (!kept) return std::unexpected(kept.error());
  return ReadableFile(*kept);
}

std::expected<ReadableFile, std::error_code> ReadableFile::open_at(int folder,
                                                                   const std::string& name) {
  if (name.find('\0') != std::string::npos)
    return std::unexpected(errc(std::errc::invalid_argument));
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link show as a link, so it can be refused with ELOOP before
  // opening.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return std::unexpected(errc(std::errc::too_many_symbolic_link_levels));
  if (const std::error_code refused = refusal_of(st.st_mode)) return std::unexpected(refused);
  const int fd =
      ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(last_error());
  auto kept = keep_if_regular(fd);
  if (!kept) return std::unexpected(kept.error());
  return ReadableFile(*kept);
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> ReadableFile::copy_into(int fd) {
  for (;;) {
    // copy_file_range moves up to 1 MiB per call inside the kernel and advances both descriptors'
    // file offsets, so the fallback below resumes where it stopped.
    const ssize_t n = ::copy_file_range(fd_, nullptr, fd, nullptr, kCopyChunk, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Not between these files: go on in user space from where the copy got to.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return std::unexpected(last_error());
  }
  std::string chunk(kCopyChunk, '\0');
  for (;;) {
    auto got = read(chunk.data(), chunk.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = write_all(fd, std::string_view(chunk.data(), *got)); !written)
      return written;
  }
}

std::expected<std::size_t, std::error_code> ReadableFile::read(void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd_, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<void, std::error_code> ReadableFile::skip(std::uint64_t count) {
  // lseek takes a signed off_t, so a very large count is skipped in steps no larger than its
  // maximum.
  constexpr std::uint64_t kStep = std::numeric_limits<off_t>::max();
  while (count > 0) {
    const std::uint64_t step = std::min(count, kStep);
    if (::lseek(fd_, static_cast<off_t>(step), SEEK_CUR) < 0) return std::unexpected(last_error());
    count -= step;
  }
  return {};
}

std::expected<FileIdentity, std::error_code> ReadableFile::identity() const {
  return identity_of_fd(fd_);
}

std::expected<bool, std::error_code> ReadableFile::copy_unchanged_into(
    int fd, const FileIdentity& planned) {
  auto before = identity();
  if (!before) return std::unexpected(before.error());
  // A file that already differs from the plan is reported as changed (false), not as an error.
  if (*before != planned) return false;
  // While ctime is still inside its clock tick, another change in that tick would leave ctime
  // unchanged, so the copy first waits the tick out.
  if (wait_until_settled(planned.ctime_ns)) {
    // What changed meanwhile within the same tick is what is copied; any later change shows.
    auto settled = identity();
    if (!settled) return std::unexpected(settled.error());
    if (*settled != planned) return false;
  }
  // Copies exactly planned.size bytes; reaching the end of the file early returns false.
  std::uint64_t left = planned.size;
  while (left > 0) {
    const ssize_t n =
        ::copy_file_range(fd_, nullptr, fd, nullptr,
                          static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk)), 0);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return false;  // shorter than planned
    if (errno == EINTR) continue;
    // Not between these files: go on in user space from where the copy got to.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return std::unexpected(last_error());
  }
  // The buffer is sized to what is left, at most 1 MiB, so a small remainder does not allocate a
  // full chunk.
  std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk)), '\0');
  while (left > 0) {
    auto got =
        read(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return false;
    if (auto written = write_all(fd, std::string_view(chunk.data(), *got)); !written)
      return std::unexpected(written.error());
    left -= *got;
  }
  // Reading one more byte proves the file holds no more than planned; any byte found means it
  // grew.
  char more = 0;
  auto extra = read(&more, 1);
  if (!extra) return std::unexpected(extra.error());
  if (*extra != 0) return false;
  auto after = identity();
  if (!after) return std::unexpected(after.error());
  // A final identity check catches a change made during the copy, such as a rewrite of equal size,
  // through mtime or ctime.
  return *after == planned;
}

bool change_time_settled(std::int64_t ctime_ns, std::int64_t now_ns) {
  // True when the clock stands a full tick past ctime or reads a time before it; e.g. ctime 5.010
  // s with a 10 ms tick is not settled at 5.015 s and is settled at 5.020 s.
  return now_ns < ctime_ns || now_ns - ctime_ns >= timestamp_tick(ctime_ns);
}

bool is_dir(const std::filesystem::path& path) {
  std::error_code ec;
  // The error-code overload of status gives false for a missing or unreadable path instead of
  // throwing.
  return std::filesystem::is_directory(std::filesystem::status(path, ec));
}

bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  struct stat st {};
  // stat follows links, so this is the identity of the file a link points to.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return identity_of(st);
}

std::expected<FileContent, std::error_code> read_file_with_identity(
    const std::filesystem::path& path) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto identity = file->identity();
  if (!identity) return std::unexpected(identity.error());
  FileContent content{{}, *identity};
  std::string& out = content.bytes;
  // Read straight into the string, sized as the file was when opened (one byte more shows the
  // end); a file that grew since is read to its end all the same.
  std::size_t want = static_cast<std::size_t>(identity->size) + 1;
  std::error_code failure;
  for (bool more = true; more && !failure;) {
    const std::size_t done = out.size();
    out.resize_and_overwrite(done + want, [&](char* data, std::size_t) {
      auto n = file->read(data + done, want);
      if (!n) failure = n.error();
      // ReadableFile::read loops until the count is filled or the end is reached, so only a read
      // that filled the whole request can have more behind it.
      more = n && *n == want;
      // resize_and_overwrite keeps `done` plus the bytes just read and drops the unused tail.
      return done + n.value_or(0);
    });
    // Later rounds ask for at least 64 KiB; e.g. a 10-byte file that grew after opening is read
    // with 11 bytes first, then 65536 per round.
    want = std::max<std::size_t>(want, 65536);
  }
  if (failure) return std::unexpected(failure);
  return content;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  auto content = read_file_with_identity(path);
  if (!content) return std::unexpected(content.error());
  return std::move(content->bytes);
}

std::int64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  // A clock set before the epoch gives 0 rather than a negative count.
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace vantrel::platform
