#pragma once

// Bounded folder walks: every walk of a folder tree goes through these, so that none can loop or
// run away, whatever the path or the tree looks like. None goes into a mount point: a folder or
// file something is mounted on (a bind mount from the same file system included).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// Levels below its root a walk goes down at most.
inline constexpr int kMaxWalkDepth = 64;

// The kind of an entry itself, a link not followed.
enum class EntryKind { Folder, File, Link, Other };

struct WalkEntry {
  std::filesystem::path path;      // the root joined with `relative`
  std::filesystem::path relative;  // the names from the root down to the entry
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;    // of a regular file; 0 otherwise
  bool mount_point = false;  // something is mounted here; never gone into
};

// What a walk does after an entry: go on (into it, when it is a folder), go on without entering
// it, or end there without a failure.
enum class WalkNext { Enter, Skip, Stop };

struct WalkOptions {
  // Whether a root that is a link is followed; when not, it fails as a file does (ENOTDIR).
  bool follow_root_link = true;
  // Whether the first failure below the root ends the walk; otherwise what failed is left out.
  bool stop_at_failure = false;
};

using WalkVisit = std::function<WalkNext(const WalkEntry&)>;

// Visits everything below the folder `root`, depth first in listing order, each folder before
// what it holds. Goes into folders only: never through a link, never into a mount point (it is
// visited, with `mount_point` set, and left as it is), never into a folder it is already inside
// (same device and inode), never more than kMaxWalkDepth levels down (both ELOOP). Returns the
// first failure; a root that cannot be opened as a folder, or whose path holds a NUL byte
// (EINVAL), fails before any visit. The root itself may be a mount point.
std::expected<void, std::error_code> walk_tree(const std::filesystem::path& root,
                                               const WalkOptions& options, const WalkVisit& visit);

// Why a removal, a copy or a move of a tree stopped, and where.
struct TreeFailure {
  enum class Cause {
    System,      // the system call failed with `error`
    MountPoint,  // something is mounted at `path`; it was left as it is
    Changed,     // the file at `path` changed while it was copied
    Incomplete,  // the copy for `path` no longer holds what was copied into it
  };
  Cause cause = Cause::System;
  std::error_code error;
  std::filesystem::path path;
};

using TreeResult = std::expected<void, TreeFailure>;

// Removes what is at `path`: a file or link (never followed) by itself, a folder with everything
// below it, going in as walk_tree does. The parent of `path` is opened (links followed), and
// everything from there on is reached through the descriptor of the folder that holds it; the
// folder itself goes last, from its parent's descriptor, and only while it is still the folder
// that was emptied. A mount point at or below `path`, at any depth, fails the removal
// (MountPoint) before anything is removed (one mounted while it runs stops it there) and is left
// as it is; so does a tree too deep to search through (ELOOP, over 64 times the depth bound). A
// folder at the depth bound is first moved up to the top folder under a new name, so that a tree
// of any depth searched goes. Nothing there is no failure. Stops at the first failure; what was
// removed before stays removed.
TreeResult remove_tree(const std::filesystem::path& path);

// As remove_tree for `root` / `relative`, where `root` is a folder trusted as it is (links
// followed) and `relative` holds plain names only (EINVAL otherwise): each of them is opened
// from the one before without following a link (a link on the way fails with ENOTDIR, one at
// the end is removed by itself), so that nothing outside `root` is reached whatever is renamed
// or linked meanwhile.
TreeResult remove_tree_beneath(const std::filesystem::path& root,
                               const std::filesystem::path& relative);

}  // namespace vantrel::platform
