#include "engine/release_archive.hpp"
#include "core/http_file.hpp"
#include "core/http_head.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "core/tree_error.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "platform/fs_walk.hpp"
#include "platform/process.hpp"
#include "platform/sha256.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kTarOutputBytes = 64 * 1024;
// When this program started: temporary files older than that are left over from an earlier run.
const fs::file_time_type kProgramStart = fs::file_time_type::clock::now();

// Whether `path` lies inside `root` (both without "." or ".." parts).
bool is_within(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  for (auto p = path.begin(); r != root.end(); ++p, ++r)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// After unpacking, only folders, regular files and links that resolve inside `root` stay under
// it: devices, FIFOs and sockets are removed, as are links that lead outside or nowhere. Files
// and folders lose their set-user-ID, set-group-ID and sticky bits; folders become usable by
// their owner, so that everything below them is reached. A folder too deep to go into is
// removed whole and fails the sweep (ELOOP).
Result<void> remove_unsafe_entries(const fs::path& root) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  constexpr fs::perms kDropped = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
  bool too_deep = false;
  std::optional<AppError> refused;
  auto walked =
      platform::walk_tree(real_root, {.stop_at_failure = true}, [&](const platform::WalkEntry& e) {
        const fs::path& path = e.path;
        if (e.mount_point) {
          refused = mount_point_error(path);
          return platform::WalkNext::Stop;
        }
        bool keep = true;
        if (e.kind == platform::EntryKind::Link) {
          std::error_code resolve_ec;
          const fs::path target = fs::canonical(path, resolve_ec);
          keep = !resolve_ec && is_within(target, real_root);
        } else if (e.kind == platform::EntryKind::Folder) {
          if (std::distance(e.relative.begin(), e.relative.end()) >= platform::kMaxWalkDepth) {
            if (auto removed = platform::remove_tree(path); !removed) {
              refused = tree_error(removed.error());
              return platform::WalkNext::Stop;
            }
            too_deep = true;
            return platform::WalkNext::Skip;
          }
          const fs::file_status status = fs::symlink_status(path, ec);
          if (!ec)
            fs::permissions(path, (status.permissions() & ~kDropped) | fs::perms::owner_all, ec);
        } else if (e.kind == platform::EntryKind::File) {
          const fs::file_status status = fs::symlink_status(path, ec);
          if (!ec && (status.permissions() & kDropped) != fs::perms::none)
            fs::permissions(path, kDropped, fs::perm_options::remove, ec);
        } else {
          keep = false;
        }
        if (!keep) fs::remove(path, ec);
        return ec ? platform::WalkNext::Stop : platform::WalkNext::Enter;
      });
  if (refused) return std::unexpected(*refused);
  if (ec) return std::unexpected(AppError::io(ec));
  if (!walked) return std::unexpected(AppError::io(walked.error()));
  if (too_deep) return std::unexpected(AppError::io(ELOOP));
  return {};
}

// The hex digits of a "sha256:<hex>" digest; none for any other form.
std::optional<std::string_view> sha256_of(const std::optional<std::string>& digest) {
  constexpr std::string_view prefix = "sha256:";
  if (!digest || !digest->starts_with(prefix)) return std::nullopt;
  return std::string_view(*digest).substr(prefix.size());
}

// The request of one attempt at `url`; its body is not held in memory.
HttpRequest asset_request(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kReleaseUserAgent)}};
  request.connect_timeout = kReleaseConnectTimeout;
  request.stall_timeout = kReleaseStallTimeout;
  request.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  return request;
}

// The error of an attempt at `url` that stopped at `failure`.
AppError attempt_error(const std::string& url, const BodyFileFailure& failure) {
  using Stage = BodyFileFailure::Stage;
  switch (failure.stage) {
    case Stage::NoResponse:
      return AppError::http(fmt::format("{} 请求失败：{}", url, failure.text));
    case Stage::Status:
      return AppError::http(fmt::format("{} 返回 HTTP {}", url, failure.status));
    case Stage::Body:
      return AppError::http(fmt::format("读取 {} 响应体失败：{}", url, failure.text));
    case Stage::Open:
    case Stage::Write:
    case Stage::Close:
      break;
  }
  return AppError::io(failure.error);
}

// One attempt at `url`.
Result<std::uint64_t> download_from(HttpClient& http, const ReleaseAsset& asset,
                                    const std::string& url, const fs::path& destination,
                                    const AssetProgress& progress) {
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  const std::optional<std::string_view> expected_sha256 = sha256_of(asset.digest);
  std::optional<platform::Sha256> hash;
  if (expected_sha256) hash.emplace();

  BodyFileHooks hooks;
  hooks.on_head = [&](const HttpResponse& head) -> std::expected<void, std::error_code> {
    total = announced_length(head);
    if (total == 0) total = asset.size;
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    return {};
  };
  hooks.on_written = [&](std::string_view piece) {
    if (hash) hash->update(piece);
    received += piece.size();
    if (progress) progress(received, total);
  };
  if (auto got = receive_body_to_file(http, asset_request(url), destination, hooks); !got)
    return std::unexpected(attempt_error(url, got.error()));
  if (hash) {
    const std::string actual = hash->hex_digest();
    if (!platform::ascii_iequals(*expected_sha256, actual))
      return std::unexpected(AppError::http(fmt::format(
          "{} 的 SHA-256 校验失败：应为 {}，实际为 {}", url, *expected_sha256, actual)));
  }
  return received;
}

}  // namespace

Result<std::uint64_t> download_release_asset(HttpClient& http, const ReleaseAsset& asset,
                                             const std::vector<std::string>& urls,
                                             const fs::path& destination,
                                             const AssetProgress& progress) {
  std::string last_error;
  for (const std::string& url : urls) {
    auto got = download_from(http, asset, url, destination, progress);
    if (got) return got;
    last_error = got.error().message();
  }
  return std::unexpected(AppError::http(fmt::format("下载 {} 失败：{}", asset.name, last_error)));
}

void remove_copy_leftovers(const fs::path& folder) {
  const pid_t own_pid = platform::current_process_id();
  (void)platform::walk_tree(folder, {}, [&](const platform::WalkEntry& e) {
    if (e.kind != platform::EntryKind::File) return platform::WalkNext::Enter;
    const auto owner = platform::temporary_file_owner(e.path.filename().native());
    if (!owner) return platform::WalkNext::Enter;
    // This run's own copies may be under way; an earlier run with the same id wrote before it.
    std::error_code ec;
    if (*owner == own_pid && fs::last_write_time(e.path, ec) >= kProgramStart)
      return platform::WalkNext::Enter;
    (void)platform::remove_file(e.path);
    return platform::WalkNext::Enter;
  });
}

Result<void> extract_archive_with_tar(ProcessRunner& processes, ProgramLookup& programs,
                                      const fs::path& archive, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  auto cannot_start = [](std::string text) {
    return AppError(ErrorKind::RuntimeIncomplete,
                    fmt::format("无法调用系统 tar 解压内核包（{}）；请确认系统自带 tar", text));
  };
  const auto tar = programs.find(kTarProgram);
  if (!tar) return std::unexpected(cannot_start(AppError::io(ENOENT).payload()));
  // bsdtar's defaults keep members inside the destination: a leading "/" is dropped, a member
  // with ".." and one reached through a symbolic link are refused. Owners and modes of the
  // archive are not restored (run as root it would); what it still makes that is not a plain
  // file, folder or inner link is removed afterwards, whether the unpacking failed or not.
  auto run = processes.run_capture({*tar,
                                    {"--no-same-owner", "--no-same-permissions", "-xf",
                                     archive.string(), "-C", destination.string()},
                                    std::nullopt},
                                   kTarTimeout, kTarOutputBytes);
  auto swept = remove_unsafe_entries(destination);
  if (!run) return std::unexpected(cannot_start(run.error().payload()));
  if (run->exit.code != 0) {
    const std::string code =
        run->exit.code ? fmt::format("Some({})", *run->exit.code) : std::string("None");
    return std::unexpected(
        AppError(ErrorKind::RuntimeIncomplete,
                 fmt::format("解压内核包失败（tar 退出码 {}）：{}", code, archive.string())));
  }
  return swept;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  // Makes the folder `target`, never through a link there.
  auto make_folder = [](const fs::path& target) -> Result<void> {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) return std::unexpected(AppError::io(ELOOP));
    if (auto made = platform::create_folders(target); !made)
      return std::unexpected(AppError::io(made.error()));
    return {};
  };
  if (auto made = make_folder(destination); !made) return made;
  Result<void> copied;
  auto walked =
      platform::walk_tree(source, {.stop_at_failure = true}, [&](const platform::WalkEntry& e) {
        const fs::path target = destination / e.relative;
        if (e.mount_point) {
          copied = std::unexpected(mount_point_error(e.path));
        } else if (e.kind == platform::EntryKind::Folder) {
          copied = make_folder(target);
        } else if (e.kind == platform::EntryKind::File) {
          std::error_code ec;
          const fs::file_status status = fs::symlink_status(e.path, ec);
          if (ec) return platform::WalkNext::Skip;
          if (auto written = platform::copy_file(e.path, target); !written) {
            copied = std::unexpected(AppError::io(written.error()));
          } else {
            // Programs stay runnable: the read and execute bits come along.
            constexpr fs::perms kKept = fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec;
            fs::permissions(
                target,
                (status.permissions() & kKept) | fs::perms::owner_read | fs::perms::owner_write,
                ec);
            if (ec) copied = std::unexpected(AppError::io(ec));
          }
        }
        return copied ? platform::WalkNext::Enter : platform::WalkNext::Stop;
      });
  if (!copied) return copied;
  if (!walked) return std::unexpected(AppError::io(walked.error()));
  // The modes set after each copy.
  if (auto synced = platform::sync_file_system(destination); !synced)
    return std::unexpected(AppError::io(synced.error()));
  return {};
}

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1'048'576;
  constexpr std::uint64_t kGiB = 1'073'741'824;
  if (bytes < kMiB) return fmt::format("{} KB", bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0));
  if (bytes < kGiB) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMiB);
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / kGiB);
}

std::optional<std::uint64_t> whole_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return std::nullopt;
  std::uint64_t scaled = 0;
  if (__builtin_mul_overflow(received, std::uint64_t{100}, &scaled))
    scaled = std::numeric_limits<std::uint64_t>::max();
  return scaled / total;
}

}  // namespace vantrel
