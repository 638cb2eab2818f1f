#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace vantrel::platform {

// Moves `from` to `dir/<stem><ext>`. When that name is taken, tries `dir/<stem>-1<ext>`,
// `dir/<stem>-2<ext>`, ... in turn; an existing file is never replaced. Returns the path used.
std::expected<std::filesystem::path, std::error_code> rename_aside(
    const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view stem,
    std::string_view ext);

// Whether a folder, or a regular file, is at `path`, links followed; false when that cannot be
// told.
bool is_dir(const std::filesystem::path& path);
bool is_regular(const std::filesystem::path& path);

// Every call below refuses a path that holds a NUL byte (EINVAL): the system would end the name
// there and reach another file.

// What tells one state of a file from another without reading it: a file put in its place has
// another inode, one written over another size, modification time or change time. The change
// time moves with every write and every change of the times, and no program can set it back
// (FAT, which keeps none, shows the modification time); within one tick of the clock that stamps
// it, though, it stays the same (change_time_settled).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970
  std::int64_t ctime_ns = 0;  // nanoseconds since 1970

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Whether a file whose change time is `ctime_ns` shows any later change as another change time,
// at `now_ns` on the coarse clock the system stamps changes with: unless that clock is still
// within the time's tick. The tick is read from the time's trailing zeros (a file system keeps
// times to the nanosecond, to hundredths of a second, ...); a time in whole seconds is taken to
// have a tick of two seconds, as FAT's times do. A time ahead of the clock (a clock set back, a
// file from a machine whose clock runs ahead) differs from any a change stamps now.
bool change_time_settled(std::int64_t ctime_ns, std::int64_t now_ns);

// The identity of the file at `path`, links followed.
std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path);

// The regular file at `path` open for appending (close-on-exec, blocking), created when missing,
// refused as append_to_file refuses it. The caller closes the descriptor.
std::expected<int, std::error_code> open_for_append(const std::filesystem::path& path);

// Appends `bytes` to the regular file at `path`, creating it when missing. A link at `path` is
// refused (ELOOP), as is anything but a regular file (EINVAL), without waiting on it. The file is
// opened and closed by this call; nothing is held between calls.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                                    std::string_view bytes);

// Writes all of `bytes` to the open file `fd`, going on after a partial write or a signal.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// What the calls below report as written is on the disk when they return: a new or replaced file
// is synced before its rename, and its folder after it (sync_folder).

// Writes what was written to the open file `fd` through to the disk (fsync).
std::expected<void, std::error_code> sync_file(int fd);

// Writes the names in the folder at `path` (its files made, renamed or removed) through to the
// disk. A file system that cannot sync a folder by itself (EINVAL) is no failure.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& path);
// As above, for the open folder `fd`.
std::expected<void, std::error_code> sync_folder(int fd);

// Writes everything written so far to the file system that holds the open file or folder `fd`
// through to the disk (syncfs): one call for a whole tree of new files.
std::expected<void, std::error_code> sync_file_system(int fd);
// As above, for the file system that holds the folder at `path`.
std::expected<void, std::error_code> sync_file_system(const std::filesystem::path& path);

// Creates the folder `path` and the folders missing above it, links on the way followed, as
// std::filesystem::create_directories does; each folder made is synced into its parent.
std::expected<void, std::error_code> create_folders(const std::filesystem::path& path);

// Renames the regular file `from` over `to` once its content is on the disk, then syncs the
// folder of `to` (and that of `from` when another), so the rename is on the disk too. A link at
// `from` is refused (ELOOP), as is anything but a regular file (EINVAL).
std::expected<void, std::error_code> rename_synced(const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

// Creates or replaces the file at `path` with `bytes`: writes a new file beside it and renames
// that over `path`, so a link at `path` is replaced, never written through. Nothing is left
// beside it on failure.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);

// Creates or replaces the file at `path` with `bytes` through the temporary file `tmp` beside it:
// a file or link at `tmp` is removed (a folder there fails), a new file is written there and
// renamed over `path`, so a reader sees the old or the new file whole and no link is written
// through. Answers the identity of the file written, taken once it is in place. A failure may
// leave `tmp` behind.
std::expected<FileIdentity, std::error_code> write_file_via(const std::filesystem::path& tmp,
                                                            const std::filesystem::path& path,
                                                            std::string_view bytes);

// Creates or replaces the file at `to` with the content of the regular file at `from`, as
// write_file does; `from` is opened as ReadableFile::open does.
std::expected<void, std::error_code> copy_file(const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// Creates the file at `path` (mode 0644) and writes `bytes` to it. Fails with EEXIST when
// anything, a link included, is already there.
std::expected<void, std::error_code> create_file(const std::filesystem::path& path,
                                                 std::string_view bytes);

// A new regular file open for writing, closed when destroyed.
class WritableFile {
 public:
  // Removes the file or link at `path` (never a folder), then creates a new file there (mode
  // 0644), refusing a link or file that appears in between (EEXIST).
  static std::expected<WritableFile, std::error_code> create_replacing(
      const std::filesystem::path& path);

  WritableFile(WritableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WritableFile& operator=(WritableFile&& other) noexcept;
  ~WritableFile();

  // All of `bytes`, at the end of what was written.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // What was written, through to the disk (sync_file).
  std::expected<void, std::error_code> sync();
  // The file's identity after what was written so far.
  std::expected<FileIdentity, std::error_code> identity() const;
  // Closes the file; the error of the close, if any.
  std::expected<void, std::error_code> close();

 private:
  explicit WritableFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A WritableFile behind one reused buffer: small pieces reach the file in writes of about
// `capacity` bytes. Bytes still gathered are written by flush() and close(), never by the
// destructor.
class GatheringFile {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

  explicit GatheringFile(WritableFile file, std::size_t capacity = kDefaultCapacity);

  // All of `bytes`, after what was written before; the file sees them by the next flush at the
  // latest.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Writes what is gathered.
  std::expected<void, std::error_code> flush();
  // Writes what is gathered, then closes the file (also when that write failed); the first
  // error, if any.
  std::expected<void, std::error_code> close();

 private:
  WritableFile file_;
  std::string gathered_;
  std::size_t capacity_;
};

// A name for a temporary file or folder beside `name`: hidden, distinct per process and call, and
// short enough for the file system whatever the length of `name`.
std::string temporary_name(const std::string& name);
// As temporary_name, with `number` in place of the count of calls.
std::string temporary_name(const std::string& name, std::uint64_t number);

// The process that made `name` when it is the name of a temporary file that write_file and
// copy_file put beside their target, or of a staging folder (StagingFolder):
// ".<name>.<process id>-<number>.tmp", both numbers in hex.
std::optional<pid_t> temporary_file_owner(std::string_view name);

// Removes the file or link at `path`, never a folder (EISDIR); nothing there is no failure.
std::expected<void, std::error_code> remove_file(const std::filesystem::path& path);

// A regular file open for reading, closed when destroyed.
class ReadableFile {
 public:
  // Opens the file at `path`, links followed, without ever waiting on it. Anything but a
  // regular file is refused: a folder with EISDIR, a FIFO, socket or device with EINVAL.
  static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);
  // Opens the entry `name` of the open folder `folder` as open() does, a link refused (ELOOP).
  static std::expected<ReadableFile, std::error_code> open_at(int folder, const std::string& name);

  ReadableFile(ReadableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ~ReadableFile();

  // Up to `size` bytes into `out`; fewer only at the end of the file.
  std::expected<std::size_t, std::error_code> read(void* out, std::size_t size);
  // Moves `count` bytes ahead; past the end is allowed.
  std::expected<void, std::error_code> skip(std::uint64_t count);
  // Copies the rest of the file to the end of `fd`, inside the kernel where it can.
  std::expected<void, std::error_code> copy_into(int fd);
  // The file's identity now.
  std::expected<FileIdentity, std::error_code> identity() const;
  // Copies the file, from where it was opened, to the end of `fd` as it was when `planned` was
  // taken: false, with part of it copied, when it is not that any more (another identity, before
  // or after the copy) or holds more bytes than planned. A file changed so lately that a change
  // in the same tick would keep its change time is copied once that tick has passed (at most two
  // seconds later), still as planned.
  std::expected<bool, std::error_code> copy_unchanged_into(int fd, const FileIdentity& planned);

 private:
  explicit ReadableFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The whole content of the regular file at `path`, opened as ReadableFile::open does.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The whole content of a file and its identity when it was opened, before anything was read: a
// change made while or after it is read shows as another identity.
struct FileContent {
  std::string bytes;
  FileIdentity identity;
};
// As read_file, with the identity.
std::expected<FileContent, std::error_code> read_file_with_identity(
    const std::filesystem::path& path);

// Whole UTC seconds since 1970-01-01T00:00:00Z from the system clock; 0 when the clock is set
// before 1970.
std::int64_t unix_seconds_now();

}  // namespace vantrel::platform
