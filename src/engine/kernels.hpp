#pragma once

// The compute kernels: which library files make up each kind, which are installed in the engine
// folder, and the install of one kind from the pinned release with "engine://kernel" events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.hpp"
#include "core/environment.hpp"
#include "core/events.hpp"
#include "core/json_record.hpp"
#include "engine/release.hpp"

namespace vantrel {

struct KernelFile {
  std::string pattern;  // a file name, possibly with one "*"
  std::string label;
  std::optional<std::string> matched;
  bool present = false;
};

struct KernelSpec {
  std::string kind;
  std::string displayName;
  std::string vendor;
  std::string description;
  std::vector<KernelFile> files;
  std::optional<std::string> reason;
  bool installed = false;
  bool installable = false;
  bool applicable = false;
  std::optional<bool> availableOnDevice;
};

struct KernelInstallReport {
  std::string kind;
  std::vector<std::string> installedFiles;
  std::uint64_t bytes = 0;
  std::vector<std::string> assets;
};

inline constexpr std::string_view kKernelEvent = "engine://kernel";

// The five kernels in kind order, matched against the engine folder's file names.
std::vector<KernelSpec> kernel_catalogue(const std::filesystem::path& engine_dir,
                                         ReleasePlatform platform);

// Names of the folder's regular files (links followed) that are valid UTF-8, in listing order.
std::vector<std::string> list_kernel_files(const std::filesystem::path& dir);

// Labels of the kernel's files that are not present, in pattern order.
std::vector<std::string> kernel_missing_items(const KernelSpec& spec);

// The catalogue as the page's kernel panel reads it.
std::string kernel_list_json(const std::vector<KernelSpec>& kernels);

// What a kernel install works on.
struct KernelInstallTarget {
  std::filesystem::path engine_dir;
  std::filesystem::path cache_dir;
  std::optional<std::string> mirror;  // normalised origin
};

// The kind named by a command argument: exactly one of the five kind texts, else `BadRequest`.
Result<KernelKind> kernel_kind_argument(std::string_view text);

// Installs kernel `kind` from the pinned release; every failure is also a "failed" event.
// Installs of one kind run one at a time.
Result<KernelInstallReport> install_kernel(Environment& env, EventEmitter& events,
                                           const KernelInstallTarget& target, KernelKind kind);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<KernelFile> {
  using C = KernelFile;
  static constexpr std::string_view name = "KernelFile";
  static constexpr auto fields = std::tuple{
      required("pattern", &C::pattern),
      required("label", &C::label),
      required("present", &C::present),
      optional("matched", &C::matched).omit_if_none(),
  };
};

template <>
struct Record<KernelSpec> {
  using C = KernelSpec;
  static constexpr std::string_view name = "KernelSpec";
  static constexpr auto fields = std::tuple{
      required("kind", &C::kind),
      required("displayName", &C::displayName),
      required("vendor", &C::vendor),
      required("description", &C::description),
      required("installed", &C::installed),
      required("installable", &C::installable),
      required("applicable", &C::applicable),
      optional("reason", &C::reason).omit_if_none(),
      required("files", &C::files),
      optional("availableOnDevice", &C::availableOnDevice).omit_if_none(),
  };
};

template <>
struct Record<KernelInstallReport> {
  using C = KernelInstallReport;
  static constexpr std::string_view name = "KernelInstallReport";
  static constexpr auto fields = std::tuple{
      required("kind", &C::kind),
      required("installedFiles", &C::installedFiles),
      required("bytes", &C::bytes),
      required("assets", &C::assets),
  };
};

}  // namespace vantrel::json
