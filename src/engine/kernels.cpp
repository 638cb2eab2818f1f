/*
 * Builds the catalogue of kernel kinds and installs one kind from the pinned release. The
 * catalogue matches each kind's library-file patterns against the engine folder's file names. An
 * install first checks the kind against the Windows release archives and plans its assets (the
 * main archive, plus a CUDA runtime companion). It then downloads and unpacks them into a per-kind
 * cache work folder, copies every unpacked library into the engine folder, and rebuilds the
 * catalogue to confirm the kind now counts as installed. Progress goes out as "resolving",
 * "downloading", "skipped", "verifying" and "done" phases, and any failure as "failed". A per-kind
 * mutex serialises installs of the same kind.
 */
#include "engine/kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "engine/release_archive.hpp"
#include "engine/release_install.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// The fixed catalogue texts of a kind. The views point at string literals, so they stay valid for
// the whole program.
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

// An empty result means the kind applies to `platform`, and any text becomes `KernelSpec::reason`.
// CPU always applies, CUDA only on Windows, Vulkan everywhere except macOS, Metal only on macOS,
// and HIP never.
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

// Used only in the "no archive for this platform" message. A value outside the enum falls back to
// "windows".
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

// Windows uses the bare stem, and the other platforms add a "lib" prefix. For stem "ggml-cuda"
// this gives "ggml-cuda.dll", "libggml-cuda.dylib" or "libggml-cuda.so". A stem holding "*" keeps
// it, e.g. "ggml-cpu-*.dll", which `pattern_matches` later treats as a wildcard.
std::string library_name(ReleasePlatform platform, std::string_view stem) {
  const std::string_view ext = platform == ReleasePlatform::Windows ? "dll"
                               : platform == ReleasePlatform::Macos ? "dylib"
                                                                    : "so";
  if (platform == ReleasePlatform::Windows) return fmt::format("{}.{}", stem, ext);
  return fmt::format("lib{}.{}", stem, ext);
}

// Every pattern of a kind must match for the kind to count as installed. Each file starts with no
// match and `present` false until `kernel_catalogue` fills them in. For CPU, any one "ggml-cpu-*"
// library satisfies the third pattern.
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

// Only the first '*' is a wildcard, so any later star is matched literally as part of the suffix.
// The comparison is case-sensitive.
bool pattern_matches(std::string_view pattern, std::string_view name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  // The length check stops the prefix and suffix from overlapping. For example, pattern "ab*ba"
  // against name "aba" starts and ends correctly but is rejected because 3 < 4. An empty star
  // match is allowed: "ggml-cpu-*.dll" accepts "ggml-cpu-.dll".
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

// The library files below `dir`: regular files only, links neither followed nor taken.
std::vector<fs::path> unpacked_libraries(const fs::path& dir) {
  std::vector<fs::path> out;
  (void)platform::walk_tree(dir, {}, [&](const platform::WalkEntry& e) {
    const std::string name = e.path.filename().string();
    // Names that are not valid UTF-8 are skipped. The extension test runs on the ASCII-lowercased
    // name, so "GGML.DLL" also counts.
    if (e.kind == platform::EntryKind::File && utf8_is_valid(name)) {
      const std::string lower = platform::ascii_lower(name);
      if (lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib"))
        out.push_back(e.path);
    }
    // Every folder is entered, so libraries nested at any depth of the unpacked archive are
    // collected.
    return platform::WalkNext::Enter;
  });
  return out;
}

// One mutex per kind, indexed by the enum value. This relies on the enumerators being 0 to 4 and
// on `kKernelKinds` listing all five. The function-local static is built once, on first use.
std::mutex& kind_mutex(KernelKind kind) {
  static std::array<std::mutex, kKernelKinds.size()> mutexes;
  return mutexes[static_cast<std::size_t>(kind)];
}

// The platform whose release archives are installed.
constexpr ReleasePlatform kInstallPlatform = ReleasePlatform::Windows;

// `required` is false only for the CUDA runtime companion, whose failure does not fail the
// install.
struct PlannedAsset {
  ReleaseAsset asset;
  bool required = true;
};

// The archive suffixes of `kind`, or why it cannot be installed here.
Result<std::vector<std::string_view>> installable_suffixes(KernelKind kind,
                                                           std::string_view display_name) {
  // Both kinds always have a reason on Windows, so dereferencing the optional holds as long as
  // `kInstallPlatform` is Windows.
  if (kind == KernelKind::Metal || kind == KernelKind::Hip)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    std::string(*not_applicable_reason(kind, kInstallPlatform))));
  std::vector<std::string_view> suffixes = kernel_asset_suffixes(kind, kInstallPlatform);
  // On Windows, CPU, CUDA and Vulkan all have suffixes, so this branch fires only if the suffix
  // table or the install platform changes.
  if (suffixes.empty())
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("上游 release 未提供 {} 在 {} 平台的内核包",
                                                display_name, platform_text(kInstallPlatform))));
  return suffixes;
}

std::string lookup_message(const std::optional<std::string>& mirror,
                           std::string_view display_name) {
  if (mirror)
    return fmt::format("查询上游 release {} 的 {} 内核包（经加速节点 {}）", kEngineVersion,
                       display_name, *mirror);
  return fmt::format("查询上游 release {} 的 {} 内核包", kEngineVersion, display_name);
}

// The kind's archive of the pinned release and, for CUDA, its optional runtime companion.
Result<std::vector<PlannedAsset>> plan_assets(Environment& env,
                                              const std::optional<std::string>& mirror,
                                              KernelKind kind,
                                              std::span<const std::string_view> suffixes,
                                              std::string_view display_name) {
  // The label text is appended to messages about the archive lookup.
  auto pinned =
      find_pinned_archive(env, mirror, suffixes, fmt::format(" {} 的内核包", display_name));
  if (!pinned) return std::unexpected(pinned.error());
  // The main archive goes first, so its failure stops `download_planned` before the companion is
  // fetched.
  std::vector<PlannedAsset> plan{{pinned->archive, true}};
  if (kind == KernelKind::Cuda)
    if (auto companion = find_companion_runtime_asset(pinned->release.assets, pinned->archive.name))
      plan.push_back({*companion, false});
  return plan;
}

// Downloads and unpacks every planned asset into `extract`; an optional one that fails is
// skipped with an event. The bytes downloaded.
Result<std::uint64_t> download_planned(Environment& env, const InstallEvents& events,
                                       const std::optional<std::string>& mirror,
                                       const std::vector<PlannedAsset>& plan, const fs::path& work,
                                       const fs::path& extract) {
  // Counts only assets that downloaded and unpacked successfully. A skipped companion adds
  // nothing.
  std::uint64_t bytes = 0;
  for (const PlannedAsset& p : plan) {
    const ReleaseAsset& asset = p.asset;
    events.phase("downloading",
                 fmt::format("正在下载 {}（{}）", asset.name, format_byte_size(asset.size)));
    // Each archive is saved as `work`/its name, but all of them unpack into the one shared
    // `extract` folder. This lets the companion's libraries join the main ones for
    // `install_libraries`.
    auto got = fetch_and_unpack(env, events, asset, mirror, work / asset.name, extract,
                                DownloadEvents(events, asset.name));
    if (!got) {
      // A required failure is returned as is, with the same result type, and no later asset is
      // fetched.
      if (p.required) return got;
      events.phase("skipped", fmt::format("已跳过可选的伴随运行时（不影响内核状态）：{}",
                                          got.error().message()));
      continue;
    }
    bytes += *got;
  }
  return bytes;
}

// Copies the unpacked libraries into `engine_dir`. Their file names, sorted, each once.
Result<std::vector<std::string>> install_libraries(const InstallEvents& events,
                                                   const fs::path& extract,
                                                   const fs::path& engine_dir,
                                                   std::string_view display_name) {
  // Libraries are taken from anywhere in the unpacked tree and copied flat into `engine_dir` under
  // their bare file names.
  const std::vector<fs::path> libraries = unpacked_libraries(extract);
  if (libraries.empty())
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("{} 内核包解压后没有任何库文件，包内容可能已变更", display_name)));
  // The reported count includes files that share a name, before they are de-duplicated.
  events.phase("verifying", fmt::format("正在安装 {} 个库文件到 engine/", libraries.size()));

  if (auto made = platform::create_folders(engine_dir); !made)
    return std::unexpected(AppError::io(made.error()));
  std::vector<std::string> names;
  for (const fs::path& library : libraries) {
    const std::string name = library.filename().string();
    if (auto copied = platform::copy_file(library, engine_dir / name); !copied)
      return std::unexpected(AppError::io(copied.error()));
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // Sorting then `unique` leaves each name once when the same file name sits in more than one
  // unpacked subfolder.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Whether the catalogue of `engine_dir` now counts the kind as installed.
Result<void> recheck_installed(const fs::path& engine_dir, std::string_view kind_name,
                               std::string_view display_name) {
  // Rebuilds the catalogue from the folder's current listing, so the check uses exactly the same
  // pattern matching as the kernel list. The entry can be absent only if `kind_name` is not one of
  // the catalogue's kind texts.
  const std::vector<KernelSpec> catalogue = kernel_catalogue(engine_dir, kInstallPlatform);
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                  [&](const KernelSpec& s) { return s.kind == kind_name; });
  if (entry == catalogue.end())
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete, "内核状态复检失败"));
  // The message joins the labels of every pattern that still has no matching file.
  if (!entry->installed)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("{} 安装后仍未通过检查，缺失：{}", display_name,
                                                fmt::join(kernel_missing_items(*entry), "、"))));
  return {};
}

// Steps 4 on of an install, every failure returned for the caller to report.
Result<KernelInstallReport> run_install(Environment& env, const InstallEvents& events,
                                        const KernelInstallTarget& target, KernelKind kind) {
  // Validation, lookup and planning all run before anything is written to disk. A failure after
  // `prepare_work_folder` leaves the work folder in place, because it is removed only after a
  // successful recheck, and that removal's result is ignored.
  const std::string_view kind_name = kernel_kind_text(kind);
  const std::string_view display_name = kind_text(kind).display_name;
  auto suffixes = installable_suffixes(kind, display_name);
  if (!suffixes) return std::unexpected(suffixes.error());
  events.phase("resolving", lookup_message(target.mirror, display_name));
  auto plan = plan_assets(env, target.mirror, kind, *suffixes, display_name);
  if (!plan) return std::unexpected(plan.error());

  KernelInstallReport report;
  report.kind = std::string(kind_name);
  for (const PlannedAsset& p : *plan) report.assets.push_back(p.asset.name);

  // For example, CUDA works in cache/kernels/cuda and unpacks into cache/kernels/cuda/extract.
  const fs::path work = target.cache_dir / "kernels" / std::string(kind_name);
  const fs::path extract = work / "extract";
  if (auto prepared = prepare_work_folder(work, target.engine_dir); !prepared)
    return std::unexpected(prepared.error());
  auto bytes = download_planned(env, events, target.mirror, *plan, work, extract);
  if (!bytes) return std::unexpected(bytes.error());
  report.bytes = *bytes;
  auto installed = install_libraries(events, extract, target.engine_dir, display_name);
  if (!installed) return std::unexpected(installed.error());
  report.installedFiles = std::move(*installed);
  if (auto checked = recheck_installed(target.engine_dir, kind_name, display_name); !checked)
    return std::unexpected(checked.error());
  (void)platform::remove_tree(work);
  events.phase("done", fmt::format("{} 内核已就绪", display_name));
  return report;
}

}  // namespace

// Any error opening or advancing the iterator ends the listing silently. A missing folder
// therefore gives an empty list, and every kind shows as not installed. Entries whose type cannot
// be read are skipped.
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
    // Installable needs both applicability and at least one archive suffix on `platform`. On
    // Windows this holds for CPU, CUDA and Vulkan.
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
  // Matching is exact and case-sensitive, so "CPU" or " cpu" is rejected with `BadRequest`.
  if (auto kind = kernel_kind_from_text(text)) return *kind;
  return std::unexpected(AppError(ErrorKind::BadRequest, fmt::format("未知的引擎内核：{}", text)));
}

Result<KernelInstallReport> install_kernel(Environment& env, EventEmitter& events,
                                           const KernelInstallTarget& target, KernelKind kind) {
  // The lock is held for the whole install, downloads included. A second install of the same kind
  // waits, while installs of different kinds can run at once.
  std::lock_guard serialised(kind_mutex(kind));
  // Every phase event goes out on `kKernelEvent`, tagged with the kind text.
  const InstallEvents install_events(events, kKernelEvent, std::string(kernel_kind_text(kind)));
  auto report = run_install(env, install_events, target, kind);
  // The "failed" event is sent while the lock is still held, and the error is returned unchanged.
  if (!report) install_events.phase("failed", report.error().message());
  return report;
}

}  // namespace vantrel
