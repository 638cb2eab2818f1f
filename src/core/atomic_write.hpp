#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"

namespace vantrel {

// The target with its extension replaced by "json.tmp" (".json.tmp" appended when it has none).
std::filesystem::path json_tmp_path(const std::filesystem::path& target);

// Holds the lock of one file's rewrites within the process; releases it when destroyed or
// assigned over. An empty one (default-constructed or moved from) holds nothing.
class JsonFileLock {
 public:
  struct Entry;

  JsonFileLock() = default;
  JsonFileLock(JsonFileLock&& other) noexcept;
  JsonFileLock& operator=(JsonFileLock&& other) noexcept;
  ~JsonFileLock();

  bool owns_lock() const { return entry_ != nullptr; }
  // The mutex held; the same for every holder of one file's lock, null when empty.
  std::recursive_mutex* mutex() const;

 private:
  friend JsonFileLock lock_json_file(const std::filesystem::path& target);
  explicit JsonFileLock(Entry* entry) : entry_(entry) {}
  void release();

  Entry* entry_ = nullptr;
};

// Serialises the rewrites of one file within the process. Held across a read-modify-write by
// callers that need one; the writes below take it too. Recursive: a thread that holds it may
// take it again. The lock of a file exists only while someone holds or awaits it.
JsonFileLock lock_json_file(const std::filesystem::path& target);

// The number of files whose lock is held or awaited.
std::size_t json_file_lock_count();

// Creates the parent folders, writes `text` to a new file at the temporary path and renames it
// over the target, so a reader sees the old or the new file whole. A file or link already at the
// temporary path is removed first (a folder there fails the write); no link is written through.
Result<void> write_json_atomic(const std::filesystem::path& target, std::string_view text);

// As write_json_atomic, answering the identity of the file written, taken before the rename: any
// later change to the target, another file put in its place included, shows as another identity.
Result<platform::FileIdentity> write_json_atomic_identified(const std::filesystem::path& target,
                                                            std::string_view text);

// The atomic write of a described record in its pretty form.
template <class T>
Result<void> write_record_atomic(const std::filesystem::path& target, const T& record) {
  return write_json_atomic(target, json::to_text(record, json::Style::Pretty));
}

}  // namespace vantrel
