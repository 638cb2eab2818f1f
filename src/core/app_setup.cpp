/*
 * Prepares the root folder for a run. find_root chooses the root from the executable's location.
 * open_app_root takes the root's lock before writing anything, then creates the working folders
 * and opens the log. load_settings reads the settings and points the shared models-folder state at
 * the configured folder, and allow_app_dirs registers the page-readable folders with the shell.
 */
#include "core/app_setup.hpp"

#include <fmt/format.h>

#include "core/config_store.hpp"
#include "core/log.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

fs::path find_root(const std::optional<fs::path>& exe) {
  // With no executable path, or one without a folder part (a bare name such as "vantrel"), the
  // current folder "." is the root.
  if (!exe || !exe->has_parent_path() || exe->parent_path().empty()) return ".";
  const fs::path dir = exe->parent_path();
  // Our own build layout: <top>/build/<program>.
  if (dir.filename() == "build" && dir.has_parent_path()) {
    const fs::path top = dir.parent_path();
    std::error_code ec;
    // Both checks share `ec`; an error only makes a check false, so the executable's own folder is
    // used.
    if (fs::is_regular_file(top / "CMakeLists.txt", ec) && fs::is_directory(top / "web", ec))
      return top;
  }
  return dir;
}

namespace {

// The lock on `root`, taken without waiting; `root` is created when missing.
Result<platform::FileLock> lock_root(const fs::path& root) {
  if (auto made = platform::create_folders(root); !made)
    return std::unexpected(AppError::io(made.error()));
  const fs::path lock_path = root / kRootLockName;
  auto lock = platform::FileLock::try_lock(lock_path);
  if (lock) return std::move(*lock);
  // This error from try_lock means another process holds the lock; any other failure is reported
  // with the system's text instead.
  if (lock.error() == std::errc::resource_unavailable_try_again)
    return std::unexpected(AppError(
        ErrorKind::Io, fmt::format("目录 {} 正被另一个运行中的 VANTREL-TTS 使用（锁文件 {}）；"
                                   "请先关闭那个程序",
                                   root.string(), lock_path.string())));
  return std::unexpected(AppError(
      ErrorKind::Io, fmt::format("无法锁定目录 {}（锁文件 {}）：{}", root.string(),
                                 lock_path.string(), AppError::io(lock.error()).payload())));
}

}  // namespace

Result<AppRoot> open_app_root(const fs::path& root) {
  const AppPaths paths = app_paths_for_root(root);
  auto lock = lock_root(root);
  if (!lock) return std::unexpected(lock.error());

  // The models folder is created here under the root even when the settings later choose another
  // one; engine and engines are not created.
  for (const fs::path* dir : {&paths.cache, &paths.output, &paths.history, &paths.voices,
                              &paths.logs, &paths.config, &paths.models}) {
    if (auto made = platform::create_folders(*dir); !made)
      return std::unexpected(AppError::io(made.error()));
  }

  // The log file is opened only after the logs folder exists.
  init_log_file(paths.logs);
  return AppRoot{paths, std::move(*lock)};
}

AppConfig load_settings(const ConfigPath& config_path, ModelsDirState& models_dir) {
  AppConfig config = load_app_config(config_path.path);
  (void)resolve_models_dir(models_dir, config);
  return config;
}

void allow_app_dirs(const AppPaths& paths, const AllowAssetDir& allow_asset_dir) {
  for (const fs::path* dir : {&paths.history, &paths.output, &paths.cache, &paths.voices}) {
    // A refused folder is reported and the loop goes on, so one failure never stops set-up.
    if (auto allowed = allow_asset_dir(*dir); !allowed)
      write_stderr_line("[startup] 登记资源访问目录失败 " + dir->string() + "：" +
                        allowed.error().payload());
  }
}

}  // namespace vantrel
