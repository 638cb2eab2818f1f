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

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

json::Value read_upstream_value(const fs::path& file) {
  auto text = platform::read_file(file);
  if (text)
    if (auto value = json::parse_value(*text)) return std::move(*value);
  json::Value fallback = json::Value::object();
  fallback["audioCppVersion"] = "";
  fallback["backend"] = json::Value::array();
  return fallback;
}

void write_issue(json::Writer& w, const EnvIssue& issue) {
  w.begin_object();
  w.key("code");
  w.string(issue.code);
  w.key("level");
  w.string(issue.level);
  w.key("messageKey");
  w.string(issue.messageKey);
  w.key("detail");
  if (issue.detail)
    w.string(*issue.detail);
  else
    w.null();
  w.end_object();
}

void write_devices(json::Writer& w, const std::vector<BackendDevices>& backends, bool gpus_only) {
  w.begin_array();
  for (const BackendDevices& backend : backends) {
    if (gpus_only && backend.kind == "cpu") continue;
    for (const DeviceInfo& device : backend.devices) {
      w.begin_object();
      if (!gpus_only) {
        w.key("index");
        w.i64(device.index);
      }
      w.key("name");
      w.string(device.name);
      w.key("totalMemoryMb");
      w.u64(device.totalMemoryMb);
      if (gpus_only) {
        w.key("backend");
        w.string(backend.kind);
      }
      w.end_object();
    }
  }
  w.end_array();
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
  if (entry_exists(engine_dir / "audiocpp_server.exe")) {
    const std::vector<KernelSpec> catalogue =
        kernel_catalogue(engine_dir, ReleasePlatform::Windows);
    if (backend == Backend::Auto) {
      const bool any = std::any_of(catalogue.begin(), catalogue.end(),
                                   [](const KernelSpec& s) { return s.installed; });
      if (!any)
        push_env_issue(issues, "kernel_none", "error", "env.issue.kernelNone", std::nullopt);
    } else {
      const std::string kind(json::Enum<Backend>::names[static_cast<std::size_t>(backend)]);
      bool installed = false;
      std::optional<std::string> name;
      for (const KernelSpec& spec : catalogue) {
        if (spec.kind != kind) continue;
        if (!name) name = spec.displayName;
        installed = installed || spec.installed;
      }
      if (!installed)
        push_env_issue(issues, "kernel_missing", "error", "env.issue.kernelMissing",
                       name.value_or(kind));
    }
  }
  const fs::path version = engine_dir / "version.json";
  if (!entry_exists(version))
    push_env_issue(issues, "upstream_missing", "warning", "env.issue.upstreamMissing",
                   path_text(version));
  return issues;
}

std::string system_env_check(Environment& env, const AppPaths& paths, const fs::path& config_path) {
  const AppConfig config = load_app_config(config_path);
  const json::Value upstream = read_upstream_value(paths.engine / "version.json");
  auto families = load_family_manifests(family_registry_dir(paths));
  auto probed = probe_devices_blocking(env, paths.engine / "audiocpp_cli.exe", paths.engine);
  const std::vector<BackendDevices> backends =
      probed ? std::move(*probed) : std::vector<BackendDevices>{};
  const std::vector<EnvIssue> issues =
      env_issues(paths.engine, config.backend, bootstrap_running());

  json::Writer w;
  w.begin_object();
  w.key("upstream");
  w.value(upstream);
  w.key("devices");
  write_devices(w, backends, false);
  w.key("gpus");
  write_devices(w, backends, true);
  w.key("families");
  if (families)
    json::write(w, *families);
  else
    w.value(json::Value::array());
  w.key("issues");
  w.begin_array();
  for (const EnvIssue& issue : issues) write_issue(w, issue);
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

Result<std::string> app_paths_json(const AppPaths& paths) {
  const std::pair<std::string_view, const fs::path*> fields[] = {
      {"root", &paths.root},       {"engine", &paths.engine}, {"engines", &paths.engines},
      {"models", &paths.models},   {"cache", &paths.cache},   {"output", &paths.output},
      {"history", &paths.history}, {"voices", &paths.voices}, {"logs", &paths.logs},
      {"config", &paths.config},
  };
  json::Writer w;
  w.begin_object();
  for (const auto& [key, path] : fields) {
    if (!utf8_is_valid(path->native()))
      return std::unexpected(AppError::json("path contains invalid UTF-8 characters"));
    w.key(key);
    w.string(path->native());
  }
  w.end_object();
  return std::move(w).take();
}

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
  const auto program = env.programs.find(kFileManagerProgram);
  if (!program) return std::unexpected(cannot_open(AppError::io(ENOENT).payload()));
  auto child = env.processes.spawn({*program, {folder.string()}, std::nullopt}, output_log);
  if (!child) return std::unexpected(cannot_open(child.error().payload()));
  return {};
}

}  // namespace vantrel
