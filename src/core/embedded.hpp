#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

const EmbeddedEntry* find_embedded_entry(EmbeddedTable table, std::string_view path);
// The entry's bytes, decoded when stored as Brotli; nullopt when the stream is damaged.
std::optional<std::string> embedded_contents(const EmbeddedEntry& entry);

// The built front end ("/index.html", "/assets/...").
EmbeddedTable embedded_dist();
// The engines tree ("registry/<family>.json", "server.template.json").
EmbeddedTable embedded_engines();

}  // namespace vantrel
