#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One file packed into the program at build time.
struct EmbeddedEntry {
  std::string_view path;      // "/index.html", "registry/qwen3_tts.json"
  const unsigned char* data;  // stored bytes (a Brotli stream when `brotli`)
  std::size_t size;           // stored size
  std::size_t original_size;  // size once decoded
  bool brotli;
};

using EmbeddedTable = std::span<const EmbeddedEntry>;

// The stored file whose path is exactly `path`.
const EmbeddedEntry* find_embedded_entry(EmbeddedTable table, std::string_view path);

// What a path names in a packed tree: a stored file, or a directory (a path with files below it).
struct EmbeddedNode {
  std::string_view path;                // as stored: "registry", "registry/qwen3_tts.json"
  const EmbeddedEntry* file = nullptr;  // null for a directory
  bool is_directory() const { return file == nullptr; }
};

// The first node whose path equals `path` component by component: "/" and "\" both end a
// component, and repeated or trailing separators do not count ("registry/" finds the directory
// "registry"). The root is no node. Allocates nothing.
std::optional<EmbeddedNode> find_embedded_node(EmbeddedTable table, std::string_view path);
// The files directly inside the directory `dir`, in stored order.
std::vector<const EmbeddedEntry*> embedded_directory_files(EmbeddedTable table,
                                                           const EmbeddedNode& dir);
// The entry's bytes, decoded when stored as Brotli; nullopt when the stream is damaged.
std::optional<std::string> embedded_contents(const EmbeddedEntry& entry);

// The built front end ("/index.html", "/assets/...").
EmbeddedTable embedded_dist();
// The engines tree ("registry/<family>.json", "server.template.json").
EmbeddedTable embedded_engines();

}  // namespace vantrel
