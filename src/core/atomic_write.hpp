#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace vantrel {

// The target with its extension replaced by "json.tmp" (".json.tmp" appended when it has none).
std::filesystem::path json_tmp_path(const std::filesystem::path& target);

// Serialises the rewrites of one file within the process. Held across a read-modify-write by
// callers that need one; the writes below take it too (it is recursive).
std::unique_lock<std::recursive_mutex> lock_json_file(const std::filesystem::path& target);

// Creates the parent folders, writes `text` to the temporary path and renames it over the target,
// so a reader sees the old or the new file whole.
Result<void> write_json_atomic(const std::filesystem::path& target, std::string_view text);

// The atomic write of a described record in its pretty form.
template <class T>
Result<void> write_record_atomic(const std::filesystem::path& target, const T& record) {
  return write_json_atomic(target, json::to_text(record, json::Style::Pretty));
}

}  // namespace vantrel
