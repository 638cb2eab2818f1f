#pragma once

// Bounded folder walks: every walk of a folder tree goes through these, so that none can loop or
// run away, whatever the path or the tree looks like. None goes into a mount point: a folder or
// file something is mounted on (a bind mount from the same file system included).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A new hidden folder beside a target folder, which what is copied into it fills and which then
// takes the target's place; removed with everything in it when it was not put in place. Beside it
// lies its mark, a file of the same name ending in ".lock" that says the program made the folder
// and that its import holds locked (flock) while it runs: a process removes its own at its exit
// (remove_own), and one whose lock nobody holds any more is removed later (remove_abandoned),
// whichever process, pid namespace or machine made it. A folder without the mark is left alone.
class StagingFolder {
 public:
  // Makes the folder beside `root` / `relative` (plain names, the last one the target's), its
  // parent opened as remove_tree_beneath opens it. ECANCELED once remove_own has run.
  static std::expected<StagingFolder, std::error_code> create(
      const std::filesystem::path& root, const std::filesystem::path& relative);

  // Whether `name` is one a staging folder or its mark is given.
  static bool is_staging_name(std::string_view name);
  // Removes every staging folder of this process that is not put in place, for the exit: what
  // still fills one adds nothing to it any more, its place() fails (ECANCELED), and no new one
  // is made.
  static void remove_own();
  // Removes the staging folders in the folder `dir` (a link there followed) whose mark is the
  // program's and whose lock can be taken: their import is over without putting them in place.
  static void remove_abandoned(const std::filesystem::path& dir);

  StagingFolder(StagingFolder&&) noexcept = default;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  // Copies the folders and regular files below the folder `from` (a link there followed) as the
  // walk finds them, each file from the descriptor opened on the way; links, FIFOs, sockets and
  // devices are left out. A mount point below `from` fails (MountPoint), as does a file that
  // changes while it is copied (Changed): another identity than the walk found, or more bytes
  // (ReadableFile::copy_unchanged_into).
  TreeResult copy_tree(const std::filesystem::path& from);
  // Copies the regular file `from` (a link there followed) as `name`, a change failing as above.
  TreeResult copy_file(const std::filesystem::path& from, const std::string& name);

  // Puts what was copied in the target's place, once the folder is found to hold just the folders
  // and files copied into it, at their sizes (Incomplete otherwise): renamed there when nothing
  // is there; otherwise what it holds is moved into the target, replacing files of the same
  // names, once every folder on the way is known to be a folder (a link there fails with ELOOP, a
  // file with EEXIST, a mount point with MountPoint) and no file would take a folder's name
  // (EISDIR).
  TreeResult place();

 private:
  struct Shared;
  struct Registry;

  explicit StagingFolder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  static Registry& registry();

  // Makes the new folder (`folder`) or file `name` in the folder `into` of the copy, open;
  // ECANCELED once the staging folder was removed by remove_own.
  std::expected<UniqueFd, std::error_code> add(int into, const std::string& name, bool folder);

  std::shared_ptr<Shared> shared_;  // with remove_own; none once moved from
};

}  // namespace vantrel::platform
