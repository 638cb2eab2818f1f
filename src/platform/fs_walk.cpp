#include "platform/fs_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys_error.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

// Opens the folder `name` of the folder `at` (AT_FDCWD: a path), a link refused unless `follow`.
int open_folder(int at, const char* name, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  return ::openat(at, name, flags);
}

// The names in the open folder `fd`, "." and ".." left out, in listing order.
std::expected<std::vector<std::string>, std::error_code> list_names(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const std::error_code failure = last_error();
    ::close(own);
    return std::unexpected(failure);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  std::error_code failure;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) failure = last_error();
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  if (failure) return std::unexpected(failure);
  return names;
}

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

// Names tried for a folder moved up before giving up.
constexpr int kMaxMoveAttempts = 100;

// An open folder on the way down.
struct Level {
  int fd;
  fs::path path;
  fs::path relative;
  int depth;  // of the folder; the root is 0
};

// One descent through a tree: the folders it is inside and its first failure.
class Descent {
 public:
  explicit Descent(bool stop_at_failure) : stop_at_failure_(stop_at_failure) {}

  // Takes the open folder `fd` as the root.
  bool enter_root(int fd) { return push(fd); }

  // Goes through the folder `level`: `visit(level, name, stat)` decides on each entry; a folder it
  // enters is gone through the same way, then `left(level, name)` runs unless the walk ended.
  template <class Visit, class Left>
  void go(const Level& level, Visit& visit, Left& left) {
    auto names = list_names(level.fd);
    if (!names) {
      fail(names.error());
      return;
    }
    for (const std::string& name : *names) {
      if (ended_) return;
      struct stat st {};
      if (::fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) fail(last_error());  // gone meanwhile: nothing to visit
        continue;
      }
      const WalkNext next = visit(level, name, st);
      if (next == WalkNext::Stop) ended_ = true;
      if (next != WalkNext::Enter || !S_ISDIR(st.st_mode)) continue;
      if (level.depth + 1 >= kMaxWalkDepth) {  // what it holds would lie deeper
        fail(errc(std::errc::too_many_symbolic_link_levels));
        continue;
      }
      const int child = open_folder(level.fd, name.c_str(), false);
      if (child < 0) {
        fail(last_error());
        continue;
      }
      if (push(child)) {
        go(Level{child, level.path / name, level.relative / name, level.depth + 1}, visit, left);
        inside_.pop_back();
      }
      ::close(child);
      if (ended_) return;
      left(level, name);
    }
  }

  void fail(std::error_code ec) {
    if (!failure_) failure_ = ec;
    if (stop_at_failure_) ended_ = true;
  }
  bool ended() const { return ended_; }
  std::expected<void, std::error_code> result() const {
    if (failure_) return std::unexpected(failure_);
    return {};
  }

 private:
  // Notes the open folder `fd` as one the descent is inside; a folder it is already inside is
  // refused.
  bool push(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      fail(last_error());
      return false;
    }
    const auto id = std::pair(st.st_dev, st.st_ino);
    if (std::ranges::find(inside_, id) != inside_.end()) {
      fail(errc(std::errc::too_many_symbolic_link_levels));
      return false;
    }
    inside_.push_back(id);
    return true;
  }

  const bool stop_at_failure_;
  bool ended_ = false;
  std::error_code failure_;
  std::vector<std::pair<dev_t, ino_t>> inside_;
};

// Removes the entry `name` of the folder `level` by the folder's descriptor, so that the name is
// never looked up again on the way; a failure is noted on `descent`.
void unlink_at(const Level& level, const std::string& name, int flags, Descent& descent) {
  if (::unlinkat(level.fd, name.c_str(), flags) != 0 && errno != ENOENT) descent.fail(last_error());
}

// Moves the folder `name` of `level` into the top folder `top` under a name not taken there,
// counting the names tried in `moved`. False when it could not (the failure noted on `descent`).
bool move_up(int top, const Level& level, const std::string& name, std::uint64_t& moved,
             Descent& descent) {
  for (int attempt = 0; attempt < kMaxMoveAttempts; ++attempt) {
    const std::string fresh = ".deep-" + std::to_string(moved++);
    struct stat taken {};
    if (::fstatat(top, fresh.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(level.fd, name.c_str(), top, fresh.c_str()) == 0) return true;
    if (errno != EEXIST && errno != ENOTEMPTY) {
      descent.fail(last_error());
      return false;
    }
  }
  descent.fail(errc(std::errc::file_exists));
  return false;
}

// Removes everything below the open folder `fd` at `path`, the folder itself left. A folder at
// the depth bound is moved up into the top folder and taken on the next pass, so that a tree of
// any depth goes, a bounded part at a time.
void empty_folder(int fd, const fs::path& path, Descent& descent) {
  if (!descent.enter_root(fd)) return;
  std::uint64_t moved = 0;
  bool again = false;
  auto each = [&](const Level& level, const std::string& name, const struct stat& entry) {
    if (!S_ISDIR(entry.st_mode)) {
      unlink_at(level, name, 0, descent);
      return WalkNext::Skip;
    }
    if (level.depth + 1 < kMaxWalkDepth) return WalkNext::Enter;
    if (move_up(fd, level, name, moved, descent)) again = true;
    return WalkNext::Skip;
  };
  auto left = [&](const Level& level, const std::string& name) {
    unlink_at(level, name, AT_REMOVEDIR, descent);
  };
  do {
    again = false;
    descent.go(Level{fd, path, {}, 0}, each, left);
  } while (again && !descent.ended());
}

}  // namespace

std::expected<void, std::error_code> walk_tree(const fs::path& root, const WalkOptions& options,
                                               const WalkVisit& visit) {
  if (holds_nul(root)) return std::unexpected(errc(std::errc::invalid_argument));
  const int fd = open_folder(AT_FDCWD, root.c_str(), options.follow_root_link);
  if (fd < 0) return std::unexpected(last_error());
  Descent descent(options.stop_at_failure);
  if (descent.enter_root(fd)) {
    auto each = [&](const Level& level, const std::string& name, const struct stat& st) {
      WalkEntry entry{level.path / name, level.relative / name, kind_of(st.st_mode), 0};
      if (entry.kind == EntryKind::File) entry.size = static_cast<std::uint64_t>(st.st_size);
      return visit(entry);
    };
    auto nothing = [](const Level&, const std::string&) {};
    descent.go(Level{fd, root, {}, 0}, each, nothing);
  }
  ::close(fd);
  return descent.result();
}

std::expected<void, std::error_code> remove_tree(const fs::path& path) {
  if (holds_nul(path)) return std::unexpected(errc(std::errc::invalid_argument));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return {};
  }
  const int fd = open_folder(AT_FDCWD, path.c_str(), false);
  if (fd < 0) return std::unexpected(last_error());
  Descent descent(true);
  empty_folder(fd, path, descent);
  ::close(fd);
  if (descent.ended()) return descent.result();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

}  // namespace vantrel::platform
