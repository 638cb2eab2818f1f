#include "engine/kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "engine/github_mirror.hpp"
#include "engine/release_archive.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

struct KindText {
  std::string_view display_name;
  std::string_view vendor;
  std::string_view description;
};

KindText kind_text(KernelKind kind) {
  switch (kind) {
    case KernelKind::Cpu:
      return {"CPU", "ggml",
              "通用推理内核，兼容所有机器。发布包内含 x64 / SSE4.2 / AVX2 / AVX-512 "
              "多套微架构实现，运行时自动挑选最快的一套。"};
    case KernelKind::Cuda:
      return {"NVIDIA GPU（CUDA）", "NVIDIA",
              "NVIDIA 显卡推理内核。需要 NVIDIA 显卡驱动。判定「已就绪」只看 ggml-cuda.dll —— "
              "NVIDIA 运行时（cuBLAS / cuDART / cuFFT）由 NVIDIA 自行发行，不归本程序管理，"
              "也不作为安装判定条件。"};
    case KernelKind::Vulkan:
      return {"Vulkan GPU", "Khronos",
              "跨厂商显卡推理内核（NVIDIA / AMD / Intel 均可）。需要显卡驱动自带 Vulkan "
              "运行时；开启后可把推理从 CPU 卸载到 GPU。"};
    case KernelKind::Metal:
      return {"Apple GPU（Metal）", "Apple",
              "Apple Silicon 与 macOS 显卡内核，仅 macOS 构建提供。"};
    case KernelKind::Hip:
      return {"AMD GPU（ROCm / HIP）", "AMD",
              "AMD 显卡推理内核。上游 release 未附带 HIP 构建，需要按上游源码自行编译。"};
  }
  return {};
}

std::optional<std::string_view> not_applicable_reason(KernelKind kind, ReleasePlatform platform) {
  switch (kind) {
    case KernelKind::Cpu:
      return std::nullopt;
    case KernelKind::Cuda:
      if (platform == ReleasePlatform::Windows) return std::nullopt;
      return "上游 release 未提供本平台的 CUDA 构建，需按上游源码自行编译";
    case KernelKind::Vulkan:
      if (platform != ReleasePlatform::Macos) return std::nullopt;
      return "上游 release 未提供 macOS 的 Vulkan 构建（macOS 请用 Metal）";
    case KernelKind::Metal:
      if (platform == ReleasePlatform::Macos) return std::nullopt;
      return "Metal 为 macOS 专属内核，当前平台无需安装";
    case KernelKind::Hip:
      return "上游 release 未提供 HIP（ROCm）构建，需按上游源码自行编译";
  }
  return std::nullopt;
}

std::string_view platform_text(ReleasePlatform platform) {
  switch (platform) {
    case ReleasePlatform::Windows:
      return "windows";
    case ReleasePlatform::Macos:
      return "macos";
    case ReleasePlatform::Ubuntu:
      return "ubuntu";
  }
  return "windows";
}

std::string library_name(ReleasePlatform platform, std::string_view stem) {
  const std::string_view ext = platform == ReleasePlatform::Windows ? "dll"
                               : platform == ReleasePlatform::Macos ? "dylib"
                                                                    : "so";
  if (platform == ReleasePlatform::Windows) return fmt::format("{}.{}", stem, ext);
  return fmt::format("lib{}.{}", stem, ext);
}

std::vector<KernelFile> kernel_patterns(KernelKind kind, ReleasePlatform platform) {
  auto file = [&](std::string_view stem, std::string_view label) {
    return KernelFile{library_name(platform, stem), std::string(label), std::nullopt, false};
  };
  switch (kind) {
    case KernelKind::Cpu:
      return {file("ggml", "ggml 动态库加载器"), file("ggml-base", "ggml 基础算子"),
              file("ggml-cpu-*", "CPU 微架构内核")};
    case KernelKind::Cuda:
      return {file("ggml-cuda", "CUDA 内核")};
    case KernelKind::Vulkan:
      return {file("ggml-vulkan", "Vulkan 内核")};
    case KernelKind::Metal:
      return {file("ggml-metal", "Metal 内核"), file("ggml-blas", "Accelerate / BLAS 后端")};
    case KernelKind::Hip:
      return {file("ggml-hip", "HIP 内核")};
  }
  return {};
}

bool pattern_matches(std::string_view pattern, std::string_view name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

// The library files below `dir`: regular files only, links neither followed nor taken.
std::vector<fs::path> unpacked_libraries(const fs::path& dir) {
  std::vector<fs::path> out;
  (void)platform::walk_tree(dir, {}, [&](const platform::WalkEntry& e) {
    const std::string name = e.path.filename().string();
    if (e.kind == platform::EntryKind::File && utf8_is_valid(name)) {
      const std::string lower = platform::ascii_lower(name);
      if (lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib"))
        out.push_back(e.path);
    }
    return platform::WalkNext::Enter;
  });
  return out;
}

void emit_kernel_progress(EventEmitter& events, InstallProgress progress) {
  events.emit_record(kKernelEvent, progress);
}

InstallProgress kernel_progress_payload(std::string_view kind, std::string_view phase,
                                        std::string message) {
  return {std::string(kind), std::string(phase), 0, 0, std::nullopt,
          std::nullopt,      std::move(message)};
}

std::mutex& kind_mutex(KernelKind kind) {
  static std::array<std::mutex, kKernelKinds.size()> mutexes;
  return mutexes[static_cast<std::size_t>(kind)];
}

struct PlannedAsset {
  ReleaseAsset asset;
  bool required = true;
};

// Steps 4 on of an install, every failure returned for the caller to report.
Result<KernelInstallReport> run_install(Environment& env, EventEmitter& events,
                                        const KernelInstallTarget& target, KernelKind kind) {
  const std::string_view kind_name = kernel_kind_text(kind);
  const std::string display_name(kind_text(kind).display_name);
  auto emit = [&](std::string_view phase, std::string message) {
    emit_kernel_progress(events, kernel_progress_payload(kind_name, phase, std::move(message)));
  };
  constexpr ReleasePlatform platform = ReleasePlatform::Windows;

  if (kind == KernelKind::Metal || kind == KernelKind::Hip)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    std::string(*not_applicable_reason(kind, platform))));
  const std::vector<std::string_view> suffixes = kernel_asset_suffixes(kind, platform);
  if (suffixes.empty())
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("上游 release 未提供 {} 在 {} 平台的内核包",
                                                display_name, platform_text(platform))));

  if (target.mirror)
    emit("resolving", fmt::format("查询上游 release {} 的 {} 内核包（经加速节点 {}）",
                                  kEngineVersion, display_name, *target.mirror));
  else
    emit("resolving",
         fmt::format("查询上游 release {} 的 {} 内核包", kEngineVersion, display_name));

  auto release = fetch_release_by_tag(env.http, env.addresses.github_api, kEngineRepository,
                                      kEngineVersion, target.mirror);
  if (!release) return std::unexpected(release.error());

  const auto main = find_release_asset(release->assets, suffixes);
  if (!main)
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("上游 release {} 中未找到 {} 的内核包（已尝试后缀：{}）",
                             kEngineVersion, display_name, fmt::join(suffixes, " / "))));
  std::vector<PlannedAsset> plan{{*main, true}};
  if (kind == KernelKind::Cuda)
    if (auto companion = find_companion_runtime_asset(release->assets, main->name))
      plan.push_back({*companion, false});

  KernelInstallReport report;
  report.kind = std::string(kind_name);
  for (const PlannedAsset& p : plan) report.assets.push_back(p.asset.name);

  const fs::path work = target.cache_dir / "kernels" / std::string(kind_name);
  const fs::path extract = work / "extract";
  remove_copy_leftovers(target.engine_dir);
  (void)platform::remove_tree(work);
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  for (const PlannedAsset& p : plan) {
    const ReleaseAsset& asset = p.asset;
    emit("downloading", fmt::format("正在下载 {}（{}）", asset.name, format_byte_size(asset.size)));
    std::optional<std::uint64_t> last_percent;
    const AssetProgress progress = [&](std::uint64_t received, std::uint64_t total) {
      const auto percent = whole_percent(received, total);
      if (!percent || percent == last_percent) return;
      last_percent = percent;
      InstallProgress event =
          kernel_progress_payload(kind_name, "downloading",
                                  fmt::format("正在下载 {}：{} / {}", asset.name,
                                              format_byte_size(received), format_byte_size(total)));
      event.received = received;
      event.total = total;
      event.percent = static_cast<float>(*percent);
      emit_kernel_progress(events, std::move(event));
    };
    const fs::path archive = work / asset.name;
    auto got = download_release_asset(
        env.http, asset, apply_github_mirror(target.mirror, asset.browser_download_url), archive,
        progress);
    Result<void> unpacked;
    if (got) {
      emit("extracting", fmt::format("正在解压 {}", asset.name));
      unpacked = extract_archive_with_tar(env.processes, env.programs, archive, extract);
    }
    const std::optional<AppError> failure = !got        ? std::optional(got.error())
                                            : !unpacked ? std::optional(unpacked.error())
                                                        : std::nullopt;
    if (failure) {
      if (p.required) return std::unexpected(*failure);
      emit("skipped",
           fmt::format("已跳过可选的伴随运行时（不影响内核状态）：{}", failure->message()));
      continue;
    }
    report.bytes += *got;
  }

  const std::vector<fs::path> libraries = unpacked_libraries(extract);
  if (libraries.empty())
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("{} 内核包解压后没有任何库文件，包内容可能已变更", display_name)));
  emit("verifying", fmt::format("正在安装 {} 个库文件到 engine/", libraries.size()));

  fs::create_directories(target.engine_dir, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  for (const fs::path& library : libraries) {
    const std::string name = library.filename().string();
    if (auto copied = platform::copy_file(library, target.engine_dir / name); !copied)
      return std::unexpected(AppError::io(copied.error()));
    report.installedFiles.push_back(name);
  }
  std::sort(report.installedFiles.begin(), report.installedFiles.end());
  report.installedFiles.erase(
      std::unique(report.installedFiles.begin(), report.installedFiles.end()),
      report.installedFiles.end());

  const std::vector<KernelSpec> catalogue = kernel_catalogue(target.engine_dir, platform);
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const KernelSpec& s) { return s.kind == kind_name; });
  if (entry == catalogue.end())
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, "内核状态复检失败"));
  if (!entry->installed)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("{} 安装后仍未通过检查，缺失：{}", display_name,
                                                fmt::join(kernel_missing_items(*entry), "、"))));
  (void)platform::remove_tree(work);
  emit("done", fmt::format("{} 内核已就绪", display_name));
  return report;
}

}  // namespace

std::vector<std::string> list_kernel_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || kind_ec) continue;
    std::string name = it->path().filename().string();
    if (utf8_is_valid(name)) names.push_back(std::move(name));
  }
  return names;
}

std::vector<KernelSpec> kernel_catalogue(const fs::path& engine_dir, ReleasePlatform platform) {
  const std::vector<std::string> names = list_kernel_files(engine_dir);
  std::vector<KernelSpec> out;
  for (KernelKind kind : kKernelKinds) {
    const KindText text = kind_text(kind);
    KernelSpec spec;
    spec.kind = std::string(kernel_kind_text(kind));
    spec.displayName = std::string(text.display_name);
    spec.vendor = std::string(text.vendor);
    spec.description = std::string(text.description);
    const auto reason = not_applicable_reason(kind, platform);
    if (reason) spec.reason = std::string(*reason);
    spec.applicable = !reason;
    spec.installable = spec.applicable && !kernel_asset_suffixes(kind, platform).empty();
    spec.files = kernel_patterns(kind, platform);
    spec.installed = true;
    for (KernelFile& file : spec.files) {
      const auto hit = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return pattern_matches(file.pattern, name);
      });
      if (hit != names.end()) file.matched = *hit;
      file.present = hit != names.end();
      spec.installed = spec.installed && file.present;
    }
    out.push_back(std::move(spec));
  }
  return out;
}

std::vector<std::string> kernel_missing_items(const KernelSpec& spec) {
  std::vector<std::string> out;
  for (const KernelFile& file : spec.files)
    if (!file.present) out.push_back(file.label);
  return out;
}

std::string kernel_list_json(const std::vector<KernelSpec>& kernels) {
  return json::to_text(kernels);
}

Result<KernelKind> kernel_kind_argument(std::string_view text) {
  if (auto kind = kernel_kind_from_text(text)) return *kind;
  return std::unexpected(AppError(ErrorKind::BadRequest, fmt::format("未知的引擎内核：{}", text)));
}

Result<KernelInstallReport> install_kernel(Environment& env, EventEmitter& events,
                                           const KernelInstallTarget& target, KernelKind kind) {
  std::lock_guard serialised(kind_mutex(kind));
  auto report = run_install(env, events, target, kind);
  if (!report)
    emit_kernel_progress(events, kernel_progress_payload(kernel_kind_text(kind), "failed",
                                                         report.error().message()));
  return report;
}

}  // namespace vantrel
