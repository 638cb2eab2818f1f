#pragma once

// The pieces the folder walks, the tree removal and the staging folder share: folders opened and
// listed by descriptor, what is known of an entry, and one descent through a tree.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"
#include "platform/sys_error.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::detail {

// Opens the folder `name` of the folder `at` (AT_FDCWD: a path), a link refused unless `follow`.
inline int open_folder(int at, const char* name, bool follow) {
  int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
  if (!follow) flags |= O_NOFOLLOW;
  return ::openat(at, name, flags);
}

// The names in the open folder `fd`, "." and ".." left out, in listing order.
std::expected<std::vector<std::string>, std::error_code> list_names(int fd);

// What is known of one entry, a link not followed.
struct Node {
  mode_t mode = 0;
  FileIdentity identity;
  std::uint64_t mount_id = 0;
  bool mount_id_known = false;
  bool mount_root = false;
  bool mount_root_known = false;  // whether the system tells mount roots apart
};

// The entry `name` of the open folder `at`; the folder itself for "".
std::expected<Node, std::error_code> node_at(int at, const char* name);

// Whether `node`, found in the folder `parent`, is something mounted there. A bind mount of a
// folder of the same file system has the same device: the mount itself is asked for.
inline bool is_mount(const Node& node, const Node& parent) {
  if (node.mount_root_known) return node.mount_root;
  if (node.mount_id_known && parent.mount_id_known) return node.mount_id != parent.mount_id;
  return node.identity.device != parent.identity.device;
}

inline bool is_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory;
}

inline TreeFailure system_failure(std::error_code ec, std::filesystem::path path) {
  return {TreeFailure::Cause::System, ec, std::move(path)};
}

inline TreeFailure mount_failure(std::filesystem::path path) {
  return {TreeFailure::Cause::MountPoint, {}, std::move(path)};
}

// The plain names of `relative`; EINVAL when there is none or one is not plain.
std::expected<std::vector<std::string>, std::error_code> plain_names(
    const std::filesystem::path& relative);

// The folder that holds the last of `names` below `root`: `root` opened with links followed,
// every name after it without. Nothing there is the descriptor -1 without a failure.
std::expected<UniqueFd, std::error_code> open_parent_beneath(const std::filesystem::path& root,
                                                             const std::vector<std::string>& names);

// An open folder on the way down.
struct Level {
  int fd;
  std::filesystem::path path;
  std::filesystem::path relative;
  int depth;  // of the folder; the root is 0
  Node self;
};

// One descent through a tree: the folders it is inside and its first failure.
class Descent {
 public:
  // `refuse_mounts`: whether a mount point that would be gone into fails the descent; either way
  // it is not gone into.
  Descent(bool stop_at_failure, bool refuse_mounts)
      : stop_at_failure_(stop_at_failure), refuse_mounts_(refuse_mounts) {}

  // Takes the open folder `self` as the root.
  bool enter_root(const Node& self) { return push(self, {}); }

  // Goes through the folder `level`: `visit(level, name, node, mount_point)` decides on each
  // entry; a folder it enters is gone through the same way, then `left(level, name)` runs unless
  // the walk ended.
  template <class Visit, class Left>
  void go(const Level& level, Visit& visit, Left& left) {
    auto names = list_names(level.fd);
    if (!names) {
      fail(system_failure(names.error(), level.path));
      return;
    }
    for (const std::string& name : *names) {
      if (ended_) return;
      const std::filesystem::path path = level.path / name;
      auto node = node_at(level.fd, name.c_str());
      if (!node) {
        if (!is_missing(node.error())) fail(system_failure(node.error(), path));
        continue;  // gone meanwhile: nothing to visit
      }
      const bool mount = is_mount(*node, level.self);
      const WalkNext next = visit(level, name, *node, mount);
      if (next == WalkNext::Stop) ended_ = true;
      if (next != WalkNext::Enter || !S_ISDIR(node->mode)) continue;
      if (mount) {
        refuse(path);
        continue;
      }
      if (level.depth + 1 >= kMaxWalkDepth) {  // what it holds would lie deeper
        fail(system_failure(errc(std::errc::too_many_symbolic_link_levels), path));
        continue;
      }
      const UniqueFd child(open_folder(level.fd, name.c_str(), false));
      if (!child.valid()) {
        fail(system_failure(last_error(), path));
        continue;
      }
      auto self = node_at(child.get(), "");
      if (!self) {
        fail(system_failure(self.error(), path));
        continue;
      }
      if (is_mount(*self, level.self)) {  // mounted since it was looked at
        refuse(path);
        continue;
      }
      if (push(*self, path)) {
        go(Level{child.get(), path, level.relative / name, level.depth + 1, *self}, visit, left);
        inside_.pop_back();
      }
      if (ended_) return;
      left(level, name);
    }
  }

  void fail(TreeFailure failure) {
    if (!failure_) failure_ = std::move(failure);
    if (stop_at_failure_) ended_ = true;
  }
  bool ended() const { return ended_; }
  TreeResult result() const {
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  void refuse(const std::filesystem::path& path) {
    if (refuse_mounts_) fail(mount_failure(path));
  }

  // Notes the open folder `self` as one the descent is inside; a folder it is already inside is
  // refused.
  bool push(const Node& self, const std::filesystem::path& path) {
    const auto id = std::pair(self.identity.device, self.identity.inode);
    if (std::ranges::find(inside_, id) != inside_.end()) {
      fail(system_failure(errc(std::errc::too_many_symbolic_link_levels), path));
      return false;
    }
    inside_.push_back(id);
    return true;
  }

  const bool stop_at_failure_;
  const bool refuse_mounts_;
  bool ended_ = false;
  std::optional<TreeFailure> failure_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> inside_;
};

// Removes the entry `name` of the open folder `parent`, which is at `path`, as remove_tree does.
TreeResult remove_entry(int parent, const std::string& name, const std::filesystem::path& path);

}  // namespace vantrel::platform::detail
