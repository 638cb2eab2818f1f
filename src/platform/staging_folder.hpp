#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fs_walk.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

// A new hidden folder beside a target folder, which what is copied into it fills and which then
// takes the target's place; removed with everything in it when it was not put in place. Beside it
// lies its mark, a file of the same name ending in ".lock" that says the program made the folder
// and that its import holds locked (flock) while it runs: a process removes its own at its exit
// (remove_own), and one whose lock nobody holds any more is removed later (remove_abandoned),
// whichever process, pid namespace or machine made it. A random number in the folder's name ties
// the two by name alone, wherever the disk is attached or copied. A folder without the mark is
// left alone.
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
  // A mark a kill left unfinished goes too, unless something has its folder's name. Only a
  // regular file is opened as a mark.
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
