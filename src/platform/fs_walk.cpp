#include "platform/fs_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/fs_walk_internal.hpp"
#include "platform/sys_error.hpp"

namespace vantrel::platform {

namespace fs = std::filesystem;

namespace detail {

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

std::expected<Node, std::error_code> node_at(int at, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(at, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0)
    return std::unexpected(last_error());
  Node node;
  node.mode = sx.stx_mode;
  const auto nanoseconds = [](const statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  node.identity = {static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                   sx.stx_ino, sx.stx_size, nanoseconds(sx.stx_mtime), nanoseconds(sx.stx_ctime)};
  node.mount_id = sx.stx_mnt_id;
  node.mount_id_known = (sx.stx_mask & STATX_MNT_ID) != 0;
  node.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  node.mount_root_known = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  return node;
}

std::expected<std::vector<std::string>, std::error_code> plain_names(const fs::path& relative) {
  std::vector<std::string> names;
  for (const fs::path& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return std::unexpected(errc(std::errc::invalid_argument));
    names.push_back(name);
  }
  if (names.empty() || holds_nul(relative))
    return std::unexpected(errc(std::errc::invalid_argument));
  return names;
}

std::expected<UniqueFd, std::error_code> open_parent_beneath(
    const fs::path& root, const std::vector<std::string>& names) {
  if (holds_nul(root)) return std::unexpected(errc(std::errc::invalid_argument));
  UniqueFd folder;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int next = i == 0 ? open_folder(AT_FDCWD, root.c_str(), true)
                            : open_folder(folder.get(), names[i - 1].c_str(), false);
    if (next < 0) {
      if (errno == ENOENT) return UniqueFd();
      return std::unexpected(last_error());
    }
    folder.reset(next);
  }
  return folder;
}

namespace {

// Names tried for a folder moved up before giving up.
constexpr int kMaxMoveAttempts = 100;

// Levels below a removed folder searched for mount points before anything is removed.
constexpr int kMaxSearchDepth = 64 * kMaxWalkDepth;

// Removes the entry `name` of the folder `level` by the folder's descriptor, so that the name is
// never looked up again on the way; a failure is noted on `descent`.
void unlink_at(const Level& level, const std::string& name, int flags, Descent& descent) {
  if (::unlinkat(level.fd, name.c_str(), flags) != 0 && errno != ENOENT)
    descent.fail(system_failure(last_error(), level.path / name));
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
      descent.fail(system_failure(last_error(), level.path / name));
      return false;
    }
  }
  descent.fail(system_failure(errc(std::errc::file_exists), level.path / name));
  return false;
}

// Removes everything below the open folder `fd` at `path`, the folder itself left. A folder at
// the depth bound is moved up into the top folder and taken on the next pass, so that a tree of
// any depth goes, a bounded part at a time. A mount point ends it, left as it is.
void empty_folder(int fd, const fs::path& path, const Node& self, Descent& descent) {
  if (!descent.enter_root(self)) return;
  std::uint64_t moved = 0;
  bool again = false;
  auto each = [&](const Level& level, const std::string& name, const Node& entry, bool mount) {
    if (mount) {
      descent.fail(mount_failure(level.path / name));
      return WalkNext::Skip;
    }
    if (!S_ISDIR(entry.mode)) {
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
    descent.go(Level{fd, path, {}, 0, self}, each, left);
  } while (again && !descent.ended());
}

// The folder `relative` below the open folder `fd` (`self`), opened name by name without following
// a link; none when it cannot be, a mount point on the way failing it.
std::expected<std::optional<std::pair<UniqueFd, Node>>, TreeFailure> open_below(
    int fd, const Node& self, const fs::path& path, const fs::path& relative) {
  UniqueFd folder;
  Node node = self;
  fs::path at = path;
  for (const fs::path& part : relative) {
    at /= part;
    UniqueFd next(open_folder(folder.valid() ? folder.get() : fd, part.c_str(), false));
    if (!next.valid()) return std::nullopt;
    auto inner = node_at(next.get(), "");
    if (!inner) return std::nullopt;
    if (is_mount(*inner, node)) return std::unexpected(mount_failure(at));
    folder = std::move(next);
    node = *inner;
  }
  return std::pair(std::move(folder), node);
}

// The first mount point below the open folder `fd` at `path`, looked for through the whole depth:
// what lies below the depth bound is searched again from a descriptor opened down to it. A tree
// deeper than kMaxSearchDepth fails (ELOOP); other failures are left to what comes after.
TreeResult find_mount_below(int fd, const fs::path& path, const Node& self) {
  std::vector<fs::path> pending{fs::path()};  // folders to search from, relative to `fd`
  while (!pending.empty()) {
    const fs::path from = std::move(pending.back());
    pending.pop_back();
    const fs::path from_path = from.empty() ? path : path / from;
    if (std::distance(from.begin(), from.end()) > kMaxSearchDepth - kMaxWalkDepth)
      return std::unexpected(
          system_failure(errc(std::errc::too_many_symbolic_link_levels), from_path));
    auto opened = open_below(fd, self, path, from);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) continue;
    const int at = from.empty() ? fd : (*opened)->first.get();
    Descent descent(true, true);
    if (!descent.enter_root((*opened)->second)) continue;
    auto each = [&](const Level& level, const std::string& name, const Node& node, bool mount) {
      if (mount) {
        descent.fail(mount_failure(level.path / name));
        return WalkNext::Stop;
      }
      if (level.depth + 1 < kMaxWalkDepth) return WalkNext::Enter;
      if (S_ISDIR(node.mode)) pending.push_back(from / level.relative / name);
      return WalkNext::Skip;
    };
    auto nothing = [](const Level&, const std::string&) {};
    descent.go(Level{at, from_path, {}, 0, (*opened)->second}, each, nothing);
    auto found = descent.result();
    if (!found && found.error().cause == TreeFailure::Cause::MountPoint) return found;
  }
  return {};
}

}  // namespace

TreeResult remove_entry(int parent, const std::string& name, const fs::path& path) {
  auto above = node_at(parent, "");
  if (!above) return std::unexpected(system_failure(above.error(), path));
  auto node = node_at(parent, name.c_str());
  if (!node) {
    if (is_missing(node.error())) return {};
    return std::unexpected(system_failure(node.error(), path));
  }
  if (is_mount(*node, *above)) return std::unexpected(mount_failure(path));
  if (!S_ISDIR(node->mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(system_failure(last_error(), path));
    return {};
  }
  const UniqueFd fd(open_folder(parent, name.c_str(), false));
  if (!fd.valid()) return std::unexpected(system_failure(last_error(), path));
  auto self = node_at(fd.get(), "");
  if (!self) return std::unexpected(system_failure(self.error(), path));
  if (is_mount(*self, *above)) return std::unexpected(mount_failure(path));
  // Something mounted below is found before anything is removed; the removal still refuses one
  // mounted meanwhile.
  if (auto clear = find_mount_below(fd.get(), path, *self); !clear) return clear;
  Descent descent(true, true);
  empty_folder(fd.get(), path, *self, descent);
  if (descent.ended()) return descent.result();
  // Only the folder that was emptied goes, not one put at its name meanwhile.
  auto now = node_at(parent, name.c_str());
  if (!now) {
    if (is_missing(now.error())) return {};
    return std::unexpected(system_failure(now.error(), path));
  }
  if (now->identity.device != self->identity.device || now->identity.inode != self->identity.inode)
    return std::unexpected(system_failure(errc(std::errc::device_or_resource_busy), path));
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(system_failure(last_error(), path));
  return {};
}

}  // namespace detail

using namespace detail;

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

std::expected<void, std::error_code> walk_tree(const fs::path& root, const WalkOptions& options,
                                               const WalkVisit& visit) {
  if (holds_nul(root)) return std::unexpected(errc(std::errc::invalid_argument));
  const UniqueFd fd(open_folder(AT_FDCWD, root.c_str(), options.follow_root_link));
  if (!fd.valid()) return std::unexpected(last_error());
  auto self = node_at(fd.get(), "");
  if (!self) return std::unexpected(self.error());
  Descent descent(options.stop_at_failure, false);
  if (descent.enter_root(*self)) {
    auto each = [&](const Level& level, const std::string& name, const Node& node, bool mount) {
      WalkEntry entry{level.path / name, level.relative / name, kind_of(node.mode), 0, mount};
      if (entry.kind == EntryKind::File) entry.size = node.identity.size;
      return visit(entry);
    };
    auto nothing = [](const Level&, const std::string&) {};
    descent.go(Level{fd.get(), root, {}, 0, *self}, each, nothing);
  }
  if (auto result = descent.result(); !result) return std::unexpected(result.error().error);
  return {};
}

TreeResult remove_tree(const fs::path& path) {
  if (holds_nul(path))
    return std::unexpected(system_failure(errc(std::errc::invalid_argument), path));
  // "x/" is the folder x.
  const fs::path named = path.filename().empty() ? path.parent_path() : path;
  const std::string name = named.filename().native();
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(system_failure(errc(std::errc::invalid_argument), path));
  const fs::path parent = named.has_parent_path() ? named.parent_path() : fs::path(".");
  const UniqueFd fd(open_folder(AT_FDCWD, parent.c_str(), true));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_failure(last_error(), path));
  }
  return remove_entry(fd.get(), name, named);
}

TreeResult remove_tree_beneath(const fs::path& root, const fs::path& relative) {
  const fs::path path = root / relative;
  auto names = plain_names(relative);
  if (!names) return std::unexpected(system_failure(names.error(), path));
  auto parent = open_parent_beneath(root, *names);
  if (!parent) return std::unexpected(system_failure(parent.error(), path));
  if (!parent->valid()) return {};  // nothing there
  return remove_entry(parent->get(), names->back(), path);
}

}  // namespace vantrel::platform
