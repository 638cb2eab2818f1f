/*
 * Serialises rewrites of a JSON file within the process and writes it through a temporary file. A
 * registry, never destroyed, maps each normalised temporary path to an entry holding a recursive
 * mutex and a count of holders and waiters. lock_json_file counts itself in and then blocks on the
 * entry's mutex. JsonFileLock::release unlocks and removes the entry when the count reaches zero.
 * The writers hold the lock across creating parent folders and renaming the temporary file over
 * the target.
 */
#include "core/atomic_write.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

fs::path json_tmp_path(const fs::path& target) {
  fs::path out = target;
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot counts as no extension: ".env" becomes ".env.json.tmp", "config.json" becomes
  // "config.json.tmp", and "a.b.txt" becomes "a.b.json.tmp".
  if (dot == std::string::npos || dot == 0) {
    out.replace_filename(name + ".json.tmp");
  } else {
    out.replace_filename(name.substr(0, dot) + ".json.tmp");
  }
  return out;
}

struct JsonFileLock::Entry {
  explicit Entry(std::string k) : key(std::move(k)) {}
  const std::string key;
  std::recursive_mutex mutex;
  std::size_t users = 0;  // holders and waiters; guarded by the registry's mutex
};

namespace {

struct LockRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<JsonFileLock::Entry>, std::less<>> entries;
};

// Never destroyed, so a lock released during exit still finds it.
LockRegistry& lock_registry() {
  static LockRegistry* registry = new LockRegistry;
  return *registry;
}

}  // namespace

JsonFileLock::JsonFileLock(JsonFileLock&& other) noexcept
    : entry_(std::exchange(other.entry_, nullptr)) {}

// Self-assignment would otherwise release the lock this object still holds.
JsonFileLock& JsonFileLock::operator=(JsonFileLock&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

std::recursive_mutex* JsonFileLock::mutex() const {
  return entry_ == nullptr ? nullptr : &entry_->mutex;
}

JsonFileLock::~JsonFileLock() {
  release();
}

void JsonFileLock::release() {
  if (entry_ == nullptr) return;
  // `entry_` is cleared first, so a second release does nothing.
  Entry* entry = std::exchange(entry_, nullptr);
  // The file mutex is released before the registry mutex is taken, so the registry mutex is never
  // awaited while a file lock is held.
  entry->mutex.unlock();
  LockRegistry& registry = lock_registry();
  std::lock_guard guard(registry.mutex);
  // Only the last holder or waiter erases the entry; the registry owns it, so `entry` must not be
  // used after this.
  if (--entry->users == 0) registry.entries.erase(registry.entries.find(entry->key));
}

JsonFileLock lock_json_file(const fs::path& target) {
  // Keyed by the temporary path: targets that share one ("a.json", "a.txt") share the lock.
  const fs::path tmp = json_tmp_path(target);
  std::error_code ec;
  // When the absolute form cannot be made, the relative path, normalised, is the key.
  fs::path key = fs::absolute(tmp, ec).lexically_normal();
  if (ec) key = tmp.lexically_normal();
  LockRegistry& registry = lock_registry();
  JsonFileLock::Entry* entry = nullptr;
  {
    std::lock_guard guard(registry.mutex);
    // operator[] inserts an empty slot for a new key; the entry is made on first use.
    auto& slot = registry.entries[key.string()];
    if (!slot) slot = std::make_unique<JsonFileLock::Entry>(key.string());
    // The count rises under the registry mutex before waiting, so a holder releasing meanwhile
    // cannot erase the entry this caller is about to lock.
    ++slot->users;
    entry = slot.get();
  }
  // The wait happens outside the registry mutex, so a busy file does not hold up locks on other
  // files.
  entry->mutex.lock();
  return JsonFileLock(entry);
}

std::size_t json_file_lock_count() {
  LockRegistry& registry = lock_registry();
  std::lock_guard guard(registry.mutex);
  return registry.entries.size();
}

Result<platform::FileIdentity> write_json_atomic_identified(const fs::path& target,
                                                            std::string_view text) {
  // Held for the whole write; being recursive, a caller already holding it for a read-modify-write
  // can call this.
  auto lock = lock_json_file(target);
  if (target.has_parent_path())
    if (auto made = platform::create_folders(target.parent_path()); !made)
      return std::unexpected(AppError::io(made.error()));
  // A stale temporary file, or a link planted in its place, goes; the new one is created afresh.
  auto identity = platform::write_file_via(json_tmp_path(target), target, text);
  if (!identity) return std::unexpected(AppError::io(identity.error()));
  return *identity;
}

Result<void> write_json_atomic(const fs::path& target, std::string_view text) {
  auto written = write_json_atomic_identified(target, text);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace vantrel
