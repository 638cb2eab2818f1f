#pragma once

// Bounded folder walks: every walk of a folder tree goes through these, so that none can loop or
// run away, whatever the path or the tree looks like.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

namespace vantrel::platform {

// Levels below its root a walk goes down at most.
inline constexpr int kMaxWalkDepth = 64;

// The kind of an entry itself, a link not followed.
enum class EntryKind { Folder, File, Link, Other };

struct WalkEntry {
  std::filesystem::path path;      // the root joined with `relative`
  std::filesystem::path relative;  // the names from the root down to the entry
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // of a regular file; 0 otherwise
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
// what it holds. Goes into folders only: never through a link, never into a folder it is already
// inside (same device and inode), never more than kMaxWalkDepth levels down (both ELOOP). Returns
// the first failure; a root that cannot be opened as a folder, or whose path holds a NUL byte
// (EINVAL), fails before any visit.
std::expected<void, std::error_code> walk_tree(const std::filesystem::path& root,
                                               const WalkOptions& options, const WalkVisit& visit);

// Removes what is at `path`: a file or link (never followed) by itself, a folder with everything
// below it, going in as walk_tree does. A folder at the depth bound is first moved up to the top
// folder under a new name, so that a tree of any depth goes. Nothing there is no failure. Stops
// at the first failure; what was removed before stays removed.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

}  // namespace vantrel::platform
