/*
 * Loads family manifests from a disk folder or, failing that, from the packed table, checking that
 * each text is valid UTF-8 before it is parsed. find_family_manifest looks up one family. The disk
 * file is used whenever its path exists, even when reading it then fails; otherwise the packed
 * registry/<family>.json is used. load_family_manifests makes the same choice for the whole
 * folder. It sorts the files by name and stops at the first manifest that fails to read or parse.
 */
#include "models/registry.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/json_fwd.hpp"
#include "platform/fs.hpp"

namespace vantrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackedDir = "registry/";

// Byte offset of the first byte that does not start a valid UTF-8 sequence.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  // Fast path: a string the library accepts as a whole has no offset to report.
  if (json::is_valid_utf8(s)) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte alone sets the expected length. 0x80–0xC1 (continuation bytes and overlong
    // leads) and 0xF5 and above give 0 and are reported at once.
    std::size_t len = c >= 0xC2 && c <= 0xDF   ? 2
                      : c >= 0xE0 && c <= 0xEF ? 3
                      : c >= 0xF0 && c <= 0xF4 ? 4
                                               : 0;
    // A sequence cut off by the end counts as invalid. In "a\xC3", i is 1 and the length is 2, but
    // only 1 byte is left, so the result is 1.
    if (len == 0 || s.size() - i < len) return i;
    // This catches bad continuation bytes and any other form the library rejects inside a sequence
    // whose length looks right.
    if (!json::is_valid_utf8(s.substr(i, len))) return i;
    i += len;
  }
  return std::nullopt;
}

std::string utf8_error_text(std::size_t at) {
  return fmt::format("invalid utf-8 sequence at byte {}", at);
}

// A plain file name: no separator, drive colon or NUL, and not "." or "..".
bool is_plain_family_name(std::string_view family) {
  if (family.empty() || family == "." || family == "..") return false;
  // The explicit length of 4 keeps the NUL in the set; a plain literal would end at it and match
  // only three characters.
  return family.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

AppError not_found(std::string_view family) {
  return AppError::config(
      fmt::format("内嵌与磁盘均未找到族清单 {}（应在 engines/registry/ 下）", family));
}

Result<FamilyManifest> read_disk_manifest(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text)
    return std::unexpected(AppError::config(
        fmt::format("读取族清单失败 {}：{}", path.string(), system_error_text(text.error()))));
  if (auto bad = first_invalid_utf8(*text))
    return std::unexpected(AppError::config(
        fmt::format("读取族清单失败 {}：{}", path.string(), utf8_error_text(*bad))));
  return parse_family_manifest(*text, path.string());
}

// The packed text, or the byte offset of its first invalid sequence.
std::expected<std::string, std::string> packed_text(const EmbeddedEntry& entry) {
  auto text = embedded_contents(entry);
  if (!text) return std::unexpected(std::string("packed contents are damaged"));
  if (auto bad = first_invalid_utf8(*text)) return std::unexpected(utf8_error_text(*bad));
  return std::move(*text);
}

// True for "json" exactly after the last dot; a name whose only dot leads has no extension.
bool has_json_extension(const std::string& name) {
  // Examples: "a.json" is true; ".json", "a.JSON" and "a.json.bak" are false.
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "json") == 0;
}

Result<std::vector<FamilyManifest>> load_disk(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(AppError::config(
        fmt::format("族清单目录不可读 {}：{}", dir.string(), system_error_text(ec))));
  std::vector<std::pair<std::string, fs::path>> files;
  // An error while advancing stops the listing without failing. The files found so far are still
  // loaded.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    if (has_json_extension(name)) files.emplace_back(std::move(name), p);
  }
  // Sorting by name makes the result independent of the order in which the directory is listed.
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FamilyManifest> out;
  out.reserve(files.size());
  for (const auto& [name, path] : files) {
    auto manifest = read_disk_manifest(path);
    // One bad manifest fails the whole load; no partial list is returned.
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    out.push_back(std::move(*manifest));
  }
  return out;
}

Result<std::vector<FamilyManifest>> load_packed(EmbeddedTable packed) {
  const auto dir = find_embedded_node(packed, kPackedDir);
  // A missing node and a node that is a file are reported the same way.
  if (!dir || !dir->is_directory())
    return std::unexpected(AppError::config("内嵌的 engines/registry 目录缺失（编译期未打包？）"));
  std::vector<const EmbeddedEntry*> files = embedded_directory_files(packed, *dir);
  std::stable_sort(files.begin(), files.end(), [](const EmbeddedEntry* a, const EmbeddedEntry* b) {
    return a->path < b->path;
  });
  std::vector<FamilyManifest> out;
  out.reserve(files.size());
  for (const EmbeddedEntry* e : files) {
    auto text = packed_text(*e);
    if (!text)
      return std::unexpected(
          AppError::config(fmt::format("内嵌族清单不是合法 UTF-8：{}", text.error())));
    auto manifest = parse_family_manifest(*text, e->path);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    out.push_back(std::move(*manifest));
  }
  return out;
}

}  // namespace

Result<FamilyManifest> find_family_manifest(const fs::path& registry_dir, std::string_view family,
                                            EmbeddedTable packed) {
  // Rejecting separators and ".." keeps the lookup inside the registry folder and the packed
  // directory.
  if (!is_plain_family_name(family)) return std::unexpected(not_found(family));

  const std::string file_name = fmt::format("{}.json", family);
  const fs::path disk_path = registry_dir / file_name;
  std::error_code ec;
  const fs::file_status status = fs::status(disk_path, ec);
  // Any existing path, even a folder, goes to the disk reader and returns its error. A missing
  // path, or a status error, falls back to the packed set.
  if (!ec && status.type() != fs::file_type::not_found) return read_disk_manifest(disk_path);

  const std::string packed_path = std::string(kPackedDir) + file_name;
  const auto node = find_embedded_node(packed, packed_path);
  // A packed directory with that name counts as not found.
  if (!node || node->is_directory()) return std::unexpected(not_found(family));
  const EmbeddedEntry* entry = node->file;
  auto text = packed_text(*entry);
  if (!text)
    return std::unexpected(
        AppError::config(fmt::format("内嵌族清单 {} 不是合法 UTF-8：{}", family, text.error())));
  return parse_family_manifest(*text, entry->path);
}

Result<std::vector<FamilyManifest>> load_family_manifests(const fs::path& registry_dir,
                                                          EmbeddedTable packed) {
  std::error_code ec;
  const fs::file_status status = fs::status(registry_dir, ec);
  // The folder wins whenever it exists, even if it is empty. A status error falls back to the
  // packed set.
  if (!ec && status.type() != fs::file_type::not_found) return load_disk(registry_dir);
  return load_packed(packed);
}

}  // namespace vantrel
