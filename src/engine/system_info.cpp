/*
 * Answers the system commands. The environment report joins engine/version.json as raw JSON, the
 * family manifests, the probed devices and the issues for the configured backend. A part that
 * cannot be read becomes empty, so the report never fails. The folder list fails only on a path
 * that is not UTF-8, and a folder is opened by spawning the file manager without waiting for it.
 */
#include "engine/system_info.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/config_store.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "engine/bootstrap.hpp"
#include "engine/devices.hpp"
#include "engine/kernels.hpp"
#include "models/registry.hpp"
#include "platform/fs.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// symlink_status does not follow links, so a dangling link counts as present; an entry whose
// status cannot be read counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Any parsable JSON passes unchanged, even one that is not a version record; only an unreadable or
// unparsable file gets the fallback.
json::Value read_upstream_value(const fs::path& file) {
  auto text = platform::read_file(file);
  if (text)
    if (auto value = json::parse_value(*text)) return std::move(*value);
  json::Value fallback = json::Value::object();
  fallback["audioCppVersion"] = "";
  fallback["backend"] = json::Value::array();
  return fallback;
}

}  // namespace

void push_env_issue(std::vector<EnvIssue>& issues, std::string_view code, std::string_view level,
                    std::string_view message_key, std::optional<std::string> detail) {
  issues.push_back(
      {std::string(code), std::string(level), std::string(message_key), std::move(detail)});
}

std::vector<EnvIssue> env_issues(const fs::path& engine_dir, Backend backend,
                                 bool bootstrap_active) {
  std::vector<EnvIssue> issues;
  if (bootstrap_active) return issues;
  // Kernels are checked only when the server executable is present.
  if (entry_exists(engine_dir / "audiocpp_server.exe")) {
    const std::vector<KernelSpec> catalogue =
        kernel_catalogue(engine_dir, ReleasePlatform::Windows);
    if (backend == Backend::Auto) {
      const bool any = std::any_of(catalogue.begin(), catalogue.end(),
                                   [](const KernelSpec& s) { return s.installed; });
      if (!any)
        push_env_issue(issues, "kernel_none", "error", "env.issue.kernelNone", std::nullopt);
    } else {
      // The backend's JSON name, taken by its enum value, is matched against each kernel's kind.
      const std::string kind(json::Enum<Backend>::names[static_cast<std::size_t>(backend)]);
      bool installed = false;
      std::optional<std::string> name;
      for (const KernelSpec& spec : catalogue) {
        if (spec.kind != kind) continue;
        if (!name) name = spec.displayName;
        installed = installed || spec.installed;
      }
      // Any installed entry of the kind suffices; the detail names the first listed entry of the
      // kind, else the backend's own name.
      if (!installed)
        push_env_issue(issues, "kernel_missing", "error", "env.issue.kernelMissing",
                       name.value_or(kind));
    }
  }
  // Checked independently of the kernels, so the list holds at most two issues, the kernel one
  // first.
  const fs::path version = engine_dir / "version.json";
  if (!entry_exists(version))
    push_env_issue(issues, "upstream_missing", "warning", "env.issue.upstreamMissing",
                   path_text(version));
  return issues;
}

std::string system_env_check(Environment& env, const AppPaths& paths, const fs::path& config_path) {
  const AppConfig config = load_app_config(config_path);
  SystemEnvReport report;
  report.upstream = read_upstream_value(paths.engine / "version.json");
  auto families = load_family_manifests(family_registry_dir(paths));
  auto probed = probe_devices_blocking(env, paths.engine / "audiocpp_cli.exe", paths.engine);
  // A failed probe reports no devices rather than failing the whole report.
  const std::vector<BackendDevices> backends =
      probed ? std::move(*probed) : std::vector<BackendDevices>{};
  report.issues = env_issues(paths.engine, config.backend, bootstrap_running());

  // Every device goes into `devices`; one of a backend other than cpu also goes into `gpus`, so it
  // appears in both lists.
  for (const BackendDevices& backend : backends)
    for (const DeviceInfo& device : backend.devices) {
      report.devices.push_back(device);
      if (backend.kind != "cpu")
        report.gpus.push_back({device.name, device.totalMemoryMb, backend.kind});
    }
  if (families) report.families = std::move(*families);
  return json::to_text(report);
}

Result<std::string> app_paths_json(const AppPaths& paths) {
  bool valid = true;
  // Every path is still converted, so all ten fields are built; the flag only records validity,
  // and the error is raised once afterwards.
  const auto text = [&valid](const fs::path& path) {
    valid = valid && utf8_is_valid(path.native());
    return path.native();
  };
  const AppFolders folders{text(paths.root),    text(paths.engine), text(paths.engines),
                           text(paths.models),  text(paths.cache),  text(paths.output),
                           text(paths.history), text(paths.voices), text(paths.logs),
                           text(paths.config)};
  if (!valid) return std::unexpected(AppError::json("path contains invalid UTF-8 characters"));
  return json::to_text(folders);
}

// A path that cannot be used and a missing target give the same not-found error; fs::status
// follows links.
Result<void> open_in_explorer(Environment& env, std::string_view path, const fs::path& output_log) {
  const std::string trimmed(trim_whitespace(path));
  if (trimmed.empty()) return std::unexpected(AppError(ErrorKind::BadRequest, "路径为空"));
  const auto not_found = [&] {
    return AppError(ErrorKind::BadRequest, fmt::format("路径不存在：{}", trimmed));
  };
  auto target = path_from_outside(trimmed);
  if (!target) return std::unexpected(not_found());
  std::error_code ec;
  const fs::file_status status = fs::status(*target, ec);
  if (ec || !fs::exists(status)) return std::unexpected(not_found());
  fs::path folder = *target;
  // A file is shown through its parent folder; a bare name with no folder part has an empty parent
  // and is refused.
  if (!fs::is_directory(status)) {
    folder = target->parent_path();
    if (folder.empty())
      return std::unexpected(
          AppError(ErrorKind::BadRequest, fmt::format("无法定位所在目录：{}", trimmed)));
  }
  const auto cannot_open = [&](const std::string& reason) {
    return AppError(ErrorKind::RuntimeIncomplete,
                    fmt::format("无法打开文件管理器（{}）：{}", path_text(folder), reason));
  };
  // A file manager that cannot be found is reported as the io error for ENOENT.
  const auto program = env.programs.find(kFileManagerProgram);
  if (!program) return std::unexpected(cannot_open(AppError::io(ENOENT).payload()));
  auto child = env.processes.spawn({*program, {folder.string()}, std::nullopt}, output_log);
  if (!child) return std::unexpected(cannot_open(child.error().payload()));
  return {};
}

}  // namespace vantrel
