#include "core/atomic_write.hpp"

#include <map>
#include <memory>

#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

fs::path json_tmp_path(const fs::path& target) {
  fs::path out = target;
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    out.replace_filename(name + ".json.tmp");
  } else {
    out.replace_filename(name.substr(0, dot) + ".json.tmp");
  }
  return out;
}

std::unique_lock<std::recursive_mutex> lock_json_file(const fs::path& target) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  // Keyed by the temporary path: targets that share one ("a.json", "a.txt") share the lock.
  const fs::path tmp = json_tmp_path(target);
  std::error_code ec;
  fs::path key = fs::absolute(tmp, ec).lexically_normal();
  if (ec) key = tmp.lexically_normal();
  std::recursive_mutex* m = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key.string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return std::unique_lock(*m);
}

Result<void> write_json_atomic(const fs::path& target, std::string_view text) {
  auto lock = lock_json_file(target);
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
  }
  const fs::path tmp = json_tmp_path(target);
  if (auto written = platform::write_file(tmp, text); !written)
    return std::unexpected(AppError::io(written.error()));
  fs::rename(tmp, target, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

}  // namespace vantrel
