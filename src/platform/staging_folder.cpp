#include "platform/staging_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk_internal.hpp"
#include "platform/sys_error.hpp"

namespace vantrel::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Copies the open regular file `source` into the new file `out`, as it was when `planned` was
// taken; `path` names the source in a failure.
TreeResult copy_opened(ReadableFile& source, const FileIdentity& planned, UniqueFd out,
                       const fs::path& path) {
  auto same = source.copy_unchanged_into(out.get(), planned);
  if (!same) return std::unexpected(system_failure(same.error(), path));
  if (!*same) return std::unexpected(TreeFailure{TreeFailure::Cause::Changed, {}, path});
  if (auto closed = out.close(); !closed)
    return std::unexpected(system_failure(closed.error(), path));
  return {};
}

// Moves what the open folder `from` holds into the open folder `to` (`self`, at `path`), a
// folder missing there by itself, a file over what has its name. With `check`, only finds out
// whether it can: every folder on the way a folder, no file in a folder's place.
TreeResult merge_into(int from, int to, const Node& self, const fs::path& path, bool check,
                      int depth) {
  auto names = list_names(from);
  if (!names) return std::unexpected(system_failure(names.error(), path));
  for (const std::string& name : *names) {
    const fs::path at = path / name;
    auto moved = node_at(from, name.c_str());
    if (!moved) return std::unexpected(system_failure(moved.error(), at));
    auto there = node_at(to, name.c_str());
    const bool absent = !there && is_missing(there.error());
    if (!there && !absent) return std::unexpected(system_failure(there.error(), at));
    if (!absent && is_mount(*there, self)) return std::unexpected(mount_failure(at));
    const bool folder = S_ISDIR(moved->mode);
    if (absent || !folder) {
      if (!absent && S_ISDIR(there->mode))
        return std::unexpected(system_failure(errc(std::errc::is_a_directory), at));
      if (!check && ::renameat(from, name.c_str(), to, name.c_str()) != 0)
        return std::unexpected(system_failure(last_error(), at));
      continue;
    }
    if (S_ISLNK(there->mode))
      return std::unexpected(system_failure(errc(std::errc::too_many_symbolic_link_levels), at));
    if (!S_ISDIR(there->mode))
      return std::unexpected(system_failure(errc(std::errc::file_exists), at));
    if (depth + 1 >= kMaxWalkDepth)
      return std::unexpected(system_failure(errc(std::errc::too_many_symbolic_link_levels), at));
    const UniqueFd inner_from(open_folder(from, name.c_str(), false));
    const UniqueFd inner_to(open_folder(to, name.c_str(), false));
    if (!inner_from.valid() || !inner_to.valid())
      return std::unexpected(system_failure(last_error(), at));
    auto inner = node_at(inner_to.get(), "");
    if (!inner) return std::unexpected(system_failure(inner.error(), at));
    if (is_mount(*inner, self)) return std::unexpected(mount_failure(at));
    if (auto merged = merge_into(inner_from.get(), inner_to.get(), *inner, at, check, depth + 1);
        !merged)
      return merged;
  }
  return {};
}

// Upper bound on the staging names tried before giving up.
constexpr int kMaxStagingAttempts = 100;

// The end of a staging folder's mark's name, after the folder's own name.
constexpr std::string_view kMarkSuffix = ".lock";
// The first line of a mark; the second names its folder.
constexpr std::string_view kMarkSignature = "vantrel-tts staging folder\n";
// More than a mark ever holds.
constexpr std::size_t kMarkMaxSize = 512;

// What the mark of the staging folder `name` holds once it is made, before its folder is.
std::string mark_text(const std::string& name) {
  return std::string(kMarkSignature) + name + "\n";
}

// Whether the entry `name` of the folder `at` is still the open file `fd`.
bool still_named(int at, const std::string& name, int fd) {
  auto there = node_at(at, name.c_str());
  auto open = node_at(fd, "");
  return there && open && there->identity.device == open->identity.device &&
         there->identity.inode == open->identity.inode;
}

// Removes the entry `name` of the folder `at` while it is still the open file `fd`.
void unlink_if_still(int at, const std::string& name, int fd) {
  if (still_named(at, name, fd)) ::unlinkat(at, name.c_str(), 0);
}

// A new name for a staging folder beside `target`: a random number makes it one no other folder
// carries, so that a mark names its folder by the name alone, on whatever disk or copy it is.
std::expected<std::string, std::error_code> staging_name(const std::string& target) {
  std::uint64_t number = 0;
  while (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
    if (errno != EINTR) return std::unexpected(last_error());
  return temporary_name(target, number);
}

// What a copy holds at `relative`: "D" for a folder, "F <size>" for a regular file, "O" for
// anything else, then the names.
std::string listing_line(const fs::path& relative, mode_t mode, std::uint64_t size) {
  std::string kind = "O";
  if (S_ISDIR(mode)) kind = "D";
  if (S_ISREG(mode)) kind = "F " + std::to_string(size);
  return kind + " " + relative.native();
}

// The listing lines of everything below the open folder `fd` (`self`, at `path`), sorted.
std::expected<std::vector<std::string>, TreeFailure> listing_of(int fd, const Node& self,
                                                                const fs::path& path) {
  std::vector<std::string> lines;
  Descent descent(true, true);
  if (descent.enter_root(self)) {
    auto each = [&](const Level& level, const std::string& name, const Node& node, bool) {
      lines.push_back(listing_line(level.relative / name, node.mode, node.identity.size));
      return WalkNext::Enter;
    };
    auto nothing = [](const Level&, const std::string&) {};
    descent.go(Level{fd, path, {}, 0, self}, each, nothing);
  }
  if (auto result = descent.result(); !result) return std::unexpected(result.error());
  std::ranges::sort(lines);
  return lines;
}

// Removes the staging folder that the mark `mark_name` of the open folder `dir` (at `path`) names,
// then the mark, when the mark is the program's and its lock can be taken. Only a regular file is
// opened as a mark (open_for_lock). A mark that was never finished goes when nothing has its
// folder's name; one that is not the program's (other or more text, another folder named) stays,
// and so does what it names.
void remove_when_abandoned(int dir, const fs::path& path, const std::string& mark_name) {
  auto seen = node_at(dir, mark_name.c_str());
  if (!seen || !S_ISREG(seen->mode) || seen->identity.size > kMarkMaxSize) return;
  auto mark = open_for_lock(dir, mark_name.c_str(), false);
  if (!mark) return;
  if (::flock(mark->get(), LOCK_EX | LOCK_NB) != 0) return;  // its import runs
  if (!still_named(dir, mark_name, mark->get())) return;     // replaced meanwhile
  std::string text(kMarkMaxSize, '\0');
  const ssize_t got = ::pread(mark->get(), text.data(), text.size(), 0);
  if (got < 0) return;
  text.resize(static_cast<std::size_t>(got));
  const std::string name = mark_name.substr(0, mark_name.size() - kMarkSuffix.size());
  const std::string finished = mark_text(name);
  const bool made = text == finished;
  if (!made && !finished.starts_with(text)) return;  // none of the program's
  auto named = node_at(dir, name.c_str());
  if (named) {
    // Only a finished mark's folder is the program's: what stands beside an unfinished one, or
    // is no folder, stays with its mark.
    if (!made || !S_ISDIR(named->mode)) return;
    if (!remove_entry(dir, name, path / name)) return;  // the mark stays for a later try
  } else if (!is_missing(named.error())) {
    return;
  }
  unlink_if_still(dir, mark_name, mark->get());
}

}  // namespace

struct StagingFolder::Shared {
  UniqueFd parent;
  UniqueFd self;
  UniqueFd mark;       // locked while the folder is this process's
  std::string name;    // of the staging folder in the parent
  std::string target;  // of the target in the parent
  fs::path target_path;
  std::vector<std::string> copied;  // listing lines of what was copied in
  // Held while the folder is made, while an entry is added, while the folder is put in place and
  // while it is removed.
  std::mutex mutex;
  bool open = false;  // made, and neither put in place nor removed

  // Removes the folder with everything in it, unless it was put in place, then its mark; the
  // lock held. A folder that cannot be removed keeps its mark, so that a later start tries again.
  // The folder's descriptors stay open for the copy that may still use them.
  void discard() {
    if (open) {
      open = false;
      if (!remove_entry(parent.get(), name, target_path.parent_path() / name)) {
        mark.reset();
        return;
      }
    }
    release_mark();
  }

  // Removes the mark while it is still the one made for the folder, and gives up its lock.
  void release_mark() {
    if (!mark.valid()) return;
    unlink_if_still(parent.get(), name + std::string(kMarkSuffix), mark.get());
    mark.reset();
  }

  // Makes the folder and its mark beside the target, under a name not taken; the lock held. The
  // mark is finished before the folder is made, and is known to be still this import's once it is
  // locked: a sweep that took it first, while it said nothing yet, may have removed it.
  std::expected<void, std::error_code> make() {
    for (int attempt = 0; attempt < kMaxStagingAttempts; ++attempt) {
      auto tried = staging_name(target);
      if (!tried) return std::unexpected(tried.error());
      const std::string mark_name = *tried + std::string(kMarkSuffix);
      UniqueFd made(::openat(parent.get(), mark_name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
      if (!made.valid()) {
        if (errno == EEXIST) continue;
        return std::unexpected(last_error());
      }
      if (::flock(made.get(), LOCK_EX | LOCK_NB) != 0) {
        const std::error_code failure = last_error();
        unlink_if_still(parent.get(), mark_name, made.get());
        if (failure == std::errc::resource_unavailable_try_again) continue;  // a sweep has it
        return std::unexpected(failure);
      }
      if (!still_named(parent.get(), mark_name, made.get())) continue;
      // On the disk before the folder is: a crash never leaves a folder beside an empty mark.
      std::expected<void, std::error_code> written = write_all(made.get(), mark_text(*tried));
      if (written) written = sync_file(made.get());
      if (written) written = sync_folder(parent.get());
      if (!written) {
        unlink_if_still(parent.get(), mark_name, made.get());
        return std::unexpected(written.error());
      }
      name = std::move(*tried);
      mark = std::move(made);
      if (::mkdirat(parent.get(), name.c_str(), 0777) != 0) {
        const std::error_code failure = last_error();
        release_mark();
        if (failure == std::errc::file_exists) continue;
        return std::unexpected(failure);
      }
      self.reset(open_folder(parent.get(), name.c_str(), false));
      if (!self.valid()) {
        const std::error_code failure = last_error();
        ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
        release_mark();
        return std::unexpected(failure);
      }
      open = true;
      return {};
    }
    return std::unexpected(errc(std::errc::file_exists));
  }
};

// The staging folders of this process.
struct StagingFolder::Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<Shared>> live;
  bool closed = false;  // remove_own has run
};

StagingFolder::Registry& StagingFolder::registry() {
  static Registry* registry = new Registry;  // never destroyed: the exit may still use it
  return *registry;
}

std::expected<StagingFolder, std::error_code> StagingFolder::create(const fs::path& root,
                                                                    const fs::path& relative) {
  auto names = plain_names(relative);
  if (!names) return std::unexpected(names.error());
  auto parent = open_parent_beneath(root, *names);
  if (!parent) return std::unexpected(parent.error());
  if (!parent->valid()) return std::unexpected(errc(std::errc::no_such_file_or_directory));
  auto shared = std::make_shared<Shared>();
  shared->parent = std::move(*parent);
  shared->target = names->back();
  shared->target_path = root / relative;
  // Known to remove_own before the folder exists; it waits for the folder to be made.
  std::unique_lock making(shared->mutex);
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.closed) return std::unexpected(errc(std::errc::operation_canceled));
    r.live.push_back(shared);
  }
  auto made = shared->make();
  making.unlock();
  StagingFolder staged(std::move(shared));
  if (!made) return std::unexpected(made.error());
  return staged;
}

bool StagingFolder::is_staging_name(std::string_view name) {
  if (name.ends_with(kMarkSuffix)) name.remove_suffix(kMarkSuffix.size());
  return temporary_file_owner(name).has_value();
}

void StagingFolder::remove_own() {
  std::vector<std::shared_ptr<Shared>> own;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.closed = true;
    for (const auto& entry : r.live)
      if (auto shared = entry.lock()) own.push_back(std::move(shared));
  }
  for (const auto& shared : own) {
    const std::lock_guard lock(shared->mutex);
    shared->discard();
  }
}

void StagingFolder::remove_abandoned(const fs::path& dir) {
  if (holds_nul(dir)) return;
  const UniqueFd fd(open_folder(AT_FDCWD, dir.c_str(), true));
  if (!fd.valid()) return;
  auto names = list_names(fd.get());
  if (!names) return;
  for (const std::string& name : *names)
    if (name.ends_with(kMarkSuffix) && is_staging_name(name))
      remove_when_abandoned(fd.get(), dir, name);
}

StagingFolder::~StagingFolder() {
  if (!shared_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->discard();
  }
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  std::erase_if(r.live, [&](const auto& entry) {
    const auto shared = entry.lock();
    return !shared || shared == shared_;
  });
}

std::expected<UniqueFd, std::error_code> StagingFolder::add(int into, const std::string& name,
                                                            bool folder) {
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->open) return std::unexpected(errc(std::errc::operation_canceled));
  UniqueFd made;
  if (folder) {
    if (::mkdirat(into, name.c_str(), 0777) != 0) return std::unexpected(last_error());
    made.reset(open_folder(into, name.c_str(), false));
  } else {
    made.reset(::openat(into, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
  }
  if (!made.valid()) return std::unexpected(last_error());
  return made;
}

TreeResult StagingFolder::copy_tree(const fs::path& from) {
  if (holds_nul(from))
    return std::unexpected(system_failure(errc(std::errc::invalid_argument), from));
  const UniqueFd root(open_folder(AT_FDCWD, from.c_str(), true));
  if (!root.valid()) return std::unexpected(system_failure(last_error(), from));
  auto self = node_at(root.get(), "");
  if (!self) return std::unexpected(system_failure(self.error(), from));
  Descent descent(true, true);
  if (!descent.enter_root(*self)) return descent.result();
  // The copy of the folder at each depth: this folder at 0, then the copies being filled.
  std::vector<UniqueFd> copies;
  const auto copy_at = [&](int depth) {
    return depth == 0 ? shared_->self.get() : copies[static_cast<std::size_t>(depth - 1)].get();
  };
  auto each = [&](const Level& level, const std::string& name, const Node& node, bool mount) {
    const fs::path path = level.path / name;
    const int into = copy_at(level.depth);
    if (mount) {
      descent.fail(mount_failure(path));
      return WalkNext::Stop;
    }
    if (S_ISDIR(node.mode)) {
      auto made = add(into, name, true);
      if (!made) {
        descent.fail(system_failure(made.error(), path));
        return WalkNext::Stop;
      }
      copies.resize(std::max(copies.size(), static_cast<std::size_t>(level.depth) + 1));
      copies[static_cast<std::size_t>(level.depth)] = std::move(*made);
      shared_->copied.push_back(listing_line(level.relative / name, node.mode, 0));
      return WalkNext::Enter;
    }
    if (S_ISREG(node.mode)) {
      auto source = ReadableFile::open_at(level.fd, name);
      auto out = source ? add(into, name, false) : std::unexpected(source.error());
      TreeResult copied = out ? copy_opened(*source, node.identity, std::move(*out), path)
                              : std::unexpected(system_failure(out.error(), path));
      if (!copied) {
        descent.fail(copied.error());
        return WalkNext::Stop;
      }
      shared_->copied.push_back(listing_line(level.relative / name, node.mode, node.identity.size));
    }
    return WalkNext::Skip;  // links, FIFOs, sockets and devices stay out
  };
  auto nothing = [](const Level&, const std::string&) {};
  descent.go(Level{root.get(), from, {}, 0, *self}, each, nothing);
  return descent.result();
}

TreeResult StagingFolder::copy_file(const fs::path& from, const std::string& name) {
  auto source = ReadableFile::open(from);
  if (!source) return std::unexpected(system_failure(source.error(), from));
  auto planned = source->identity();
  if (!planned) return std::unexpected(system_failure(planned.error(), from));
  auto out = add(shared_->self.get(), name, false);
  if (!out) return std::unexpected(system_failure(out.error(), from));
  auto copied = copy_opened(*source, *planned, std::move(*out), from);
  if (copied) shared_->copied.push_back(listing_line(name, S_IFREG, planned->size));
  return copied;
}

TreeResult StagingFolder::place() {
  Shared& staged = *shared_;
  const std::lock_guard lock(staged.mutex);
  const fs::path& target_path = staged.target_path;
  if (!staged.open)
    return std::unexpected(system_failure(errc(std::errc::operation_canceled), target_path));
  // Only what was copied goes in place: nothing lost, shortened or added meanwhile.
  auto staged_node = node_at(staged.self.get(), "");
  if (!staged_node) return std::unexpected(system_failure(staged_node.error(), target_path));
  auto held = listing_of(staged.self.get(), *staged_node, target_path);
  if (!held) return std::unexpected(held.error());
  std::ranges::sort(staged.copied);
  if (*held != staged.copied)
    return std::unexpected(TreeFailure{TreeFailure::Cause::Incomplete, {}, target_path});
  const int parent = staged.parent.get();
  const char* name = staged.name.c_str();
  const char* target_name = staged.target.c_str();
  // What was copied is on the disk before it takes the target's place, and the rename after.
  if (auto synced = sync_file_system(staged.self.get()); !synced)
    return std::unexpected(system_failure(synced.error(), target_path));
  const auto placed = [&]() -> TreeResult {
    staged.open = false;
    staged.release_mark();
    if (auto synced = sync_folder(parent); !synced)
      return std::unexpected(system_failure(synced.error(), target_path));
    return {};
  };
  if (::renameat2(parent, name, parent, target_name, RENAME_NOREPLACE) == 0) return placed();
  int failed = errno;
  if (failed == EINVAL) {  // no RENAME_NOREPLACE on this file system: a plain rename over nothing
    auto there = node_at(parent, target_name);
    if (there) {
      failed = EEXIST;
    } else if (is_missing(there.error())) {
      if (::renameat(parent, name, parent, target_name) == 0) return placed();
      failed = errno;
    }
  }
  if (failed != EEXIST && failed != ENOTEMPTY)
    return std::unexpected(system_failure({failed, std::generic_category()}, target_path));
  auto above = node_at(parent, "");
  auto there = node_at(parent, target_name);
  if (!above || !there)
    return std::unexpected(system_failure(above ? there.error() : above.error(), target_path));
  if (is_mount(*there, *above)) return std::unexpected(mount_failure(target_path));
  if (S_ISLNK(there->mode))
    return std::unexpected(
        system_failure(errc(std::errc::too_many_symbolic_link_levels), target_path));
  if (!S_ISDIR(there->mode))
    return std::unexpected(system_failure(errc(std::errc::file_exists), target_path));
  const UniqueFd target(open_folder(parent, target_name, false));
  if (!target.valid()) return std::unexpected(system_failure(last_error(), target_path));
  auto self = node_at(target.get(), "");
  if (!self) return std::unexpected(system_failure(self.error(), target_path));
  if (is_mount(*self, *above)) return std::unexpected(mount_failure(target_path));
  for (bool check : {true, false}) {
    if (auto merged = merge_into(staged.self.get(), target.get(), *self, target_path, check, 0);
        !merged)
      return merged;
  }
  // The folders that took what was moved in.
  if (auto synced = sync_file_system(target.get()); !synced)
    return std::unexpected(system_failure(synced.error(), target_path));
  return {};
}

}  // namespace vantrel::platform
