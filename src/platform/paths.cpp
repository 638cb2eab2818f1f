/*
 * Finds the running program from /proc and the user's home, cache and data folders from the
 * environment; an unset or empty variable counts as absent.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace vantrel::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no NUL and cuts silently, so a result filling the buffer may be cut and is
  // refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buf);
}

std::optional<std::filesystem::path> home_dir() {
  return env_path("HOME");
}

std::optional<std::filesystem::path> user_cache_dir() {
  // A relative value is ignored: XDG_CACHE_HOME=cache with HOME=/h gives /h/.cache.
  if (auto p = env_path("XDG_CACHE_HOME"); p && p->is_absolute()) return p;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
  if (auto p = env_path("XDG_DATA_HOME"); p && p->is_absolute()) return p;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace vantrel::platform
