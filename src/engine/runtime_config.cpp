/*
 * Renders the inference server's runtime configuration and writes it as pretty JSON to
 * server.runtime.json in the cache folder. A template, read from the engines folder or else the
 * embedded copy, only supplies the backend when the app config leaves it on Auto. Models are the
 * catalog entries that are ready and have a local path, each matched against its family manifest
 * for id, task, mode and request options, then sorted by id. The written path is stored on the
 * engine runtime.
 */
#include "engine/runtime_config.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/embedded.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "models/catalog.hpp"
#include "models/manifest.hpp"
#include "models/registry.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemplateName = "server.template.json";

std::optional<ServerRuntimeConfig> parse_template(const std::string& text) {
  // Invalid UTF-8 or JSON that does not fit the record both give none, so a broken disk template
  // falls back to the embedded one.
  if (!json::is_valid_utf8(text)) return std::nullopt;
  auto config = json::from_text<ServerRuntimeConfig>(text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

// The disk template when it reads, else the packed one when it reads, else none.
std::optional<ServerRuntimeConfig> load_template(const AppPaths& paths) {
  if (auto text = platform::read_file(paths.engines / kTemplateName))
    if (auto config = parse_template(*text)) return config;
  if (const EmbeddedEntry* entry = find_embedded_entry(embedded_engines(), kTemplateName))
    if (auto text = embedded_contents(*entry)) return parse_template(*text);
  return std::nullopt;
}

AppError render_failure(const AppError& cause) {
  return AppError::config(fmt::format("渲染推理服务配置失败：{}", app_error_display(cause)));
}

ServerModelEntry model_entry(const ModelCatalogEntry& package,
                             const std::vector<FamilyManifest>& manifests) {
  ServerModelEntry entry;
  entry.family = package.family;
  // Dereferencing localPath relies on the caller passing only entries that have one.
  entry.path = strip_verbatim_prefix(fs::path(*package.localPath));
  const FamilyModelEntry* variant = nullptr;
  const FamilyManifest* manifest = nullptr;
  // A variant counts only when both the family and the package id match.
  auto family = std::ranges::find(manifests, package.family, &FamilyManifest::family);
  if (family != manifests.end()) {
    auto found = std::ranges::find(family->models, package.packageId, &FamilyModelEntry::packageId);
    if (found != family->models.end()) {
      manifest = &*family;
      variant = &*found;
    }
  }
  // Packages without a manifest variant run under their package id as offline "tts".
  if (variant == nullptr) {
    entry.id = package.packageId;
    entry.task = "tts";
    entry.mode = "offline";
    return entry;
  }
  entry.id = variant->id;
  // A blank variant task falls back to the family service task; for example, "  " uses
  // service.task.
  entry.task = variant->task && !trim_whitespace(*variant->task).empty() ? *variant->task
                                                                         : manifest->service.task;
  entry.mode = manifest->service.mode;
  entry.default_request_options = manifest->service.requestOptions;
  return entry;
}

// Precedence: an explicit config backend, then a template backend other than empty or "auto", then
// "cpu". For example, Auto with a template "cuda" gives "cuda".
std::string backend_text(const AppConfig& config, const std::optional<ServerRuntimeConfig>& tmpl) {
  if (config.backend != Backend::Auto) return std::string(json::enum_text(config.backend));
  if (tmpl && !tmpl->backend.empty() && tmpl->backend != "auto") return tmpl->backend;
  return "cpu";
}

// Writes `text` to `<target>.tmp`, never through a link there, then renames it over `target`.
Result<void> write_through_tmp(const fs::path& target, std::string_view text) {
  fs::path tmp = target;
  // For example, server.runtime.json is written first as server.runtime.json.tmp.
  tmp += ".tmp";
  if (auto written = platform::write_file_via(tmp, target, text); !written)
    return std::unexpected(AppError::io(written.error()));
  return {};
}

}  // namespace

std::string server_runtime_config_text(const ServerRuntimeConfig& c) {
  return json::to_text(c, json::Style::Pretty);
}

Result<fs::path> render_server_runtime_config(EngineRuntime& engine, const AppConfig& config,
                                              const fs::path& models_dir, std::uint16_t port) {
  const AppPaths& paths = engine.paths;
  const fs::path target = paths.cache / "server.runtime.json";
  const std::optional<ServerRuntimeConfig> tmpl = load_template(paths);

  auto manifests = load_family_manifests(family_registry_dir(paths));
  if (!manifests) return std::unexpected(render_failure(manifests.error()));
  auto catalog = build_model_catalog(paths.root, models_dir);
  if (!catalog) return std::unexpected(render_failure(catalog.error()));

  std::vector<ServerModelEntry> models;
  for (const ModelCatalogEntry& package : *catalog)
    if (package.status == "ready" && package.localPath)
      models.push_back(model_entry(package, *manifests));
  // The stable sort keeps catalog order among entries with equal ids.
  std::ranges::stable_sort(models, std::less<>{}, &ServerModelEntry::id);

  ServerRuntimeConfig out;
  out.host = "127.0.0.1";
  out.port = port;
  out.backend = backend_text(config, tmpl);
  out.device = config.deviceIndex;
  out.threads = default_thread_count(config.threads);
  out.lazy_load = true;
  out.max_loaded_models = config.maxLoadedModels;
  out.idle_unload_ms = config.idleUnloadMs;
  out.min_free_memory_mb = config.minFreeMemoryMb;
  out.busy_timeout_ms = config.busyTimeoutMs;
  out.voice_dir = strip_verbatim_prefix(paths.voices);
  // UI management is on only when no model is ready; this is read before `models` is moved out.
  out.ui_management = models.empty();
  out.models = std::move(models);

  std::error_code ec;
  // The cache folder may not exist yet, and the temporary file needs its parent.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  if (auto written = write_through_tmp(target, server_runtime_config_text(out)); !written)
    return std::unexpected(written.error());

  // The path is recorded only after the file was written.
  engine.runtime_config_path = target;
  log_info("service", fmt::format("已渲染服务配置：{}", path_text(target)));
  return target;
}

std::uint32_t default_thread_count(std::uint32_t configured, std::uint32_t physical_cores,
                                   std::uint32_t logical_processors) {
  // Fallback chain. For example, configured 0, physical cores 0 and logical processors 8 give 8;
  // all three zero give 4.
  if (configured != 0) return configured;
  if (physical_cores != 0) return physical_cores;
  if (logical_processors != 0) return logical_processors;
  return 4;
}

std::uint32_t default_thread_count(std::uint32_t configured) {
  // Core counts are queried only when no thread count is configured.
  if (configured != 0) return configured;
  return default_thread_count(0, platform::physical_core_count(),
                              platform::logical_processor_count());
}

std::string strip_verbatim_prefix(const fs::path& path) {
  std::string text = path_text(path);
  // For example, \\?\C:\models\a becomes C:/models/a. All backslashes become slashes, even without
  // the prefix.
  if (text.starts_with(R"(\\?\)")) text.erase(0, 4);
  std::ranges::replace(text, '\\', '/');
  return text;
}

}  // namespace vantrel
