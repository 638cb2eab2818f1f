/*
 * Looks up files packed into the program by path and decodes their bytes. relate compares paths
 * component by component through next_component, so either separator, repeated separators and a
 * trailing one make no difference, and a stored path that continues past the wanted one makes the
 * wanted path a directory. Every lookup scans the table in stored order, and only the directory
 * listing and decoded contents allocate.
 */
#include "core/embedded.hpp"

#include <brotli/decode.h>

namespace vantrel {

// Compares bytes exactly, so unlike find_embedded_node, "registry/" or "\index.html" finds
// nothing; the first match in stored order wins.
const EmbeddedEntry* find_embedded_entry(EmbeddedTable table, std::string_view path) {
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_rooted(std::string_view path) {
  return !path.empty() && is_separator(path.front());
}

// The next component of `rest`, which then starts after it; empty when none is left.
std::string_view next_component(std::string_view& rest) {
  // For rest "//a/b" this returns "a" and leaves "/b"; for "///" it returns an empty view and
  // leaves rest empty.
  std::size_t begin = 0;
  while (begin < rest.size() && is_separator(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !is_separator(rest[end])) ++end;
  const std::string_view component = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return component;
}

// How a stored path relates to a wanted one.
struct Relation {
  enum Kind { Unrelated, Equal, Below } kind = Unrelated;
  std::size_t prefix_end = 0;  // Below: where the wanted part of the stored path ends
  std::size_t depth = 0;       // Below: components of the stored path past the wanted ones
};

Relation relate(std::string_view wanted, std::string_view stored) {
  if (is_rooted(wanted) != is_rooted(stored)) return {};
  std::string_view w = wanted;
  std::string_view s = stored;
  std::size_t matched = 0;
  for (;;) {
    const std::string_view cw = next_component(w);
    if (cw.empty()) break;
    const std::string_view cs = next_component(s);
    if (cs != cw) return {};
    ++matched;
  }
  // Reached when `wanted` has no component at all, such as "" or "/", which names no node.
  if (matched == 0) return {};  // the root
  // For wanted "registry/" and stored "registry/qwen3_tts.json", s is "/qwen3_tts.json" here, so
  // prefix_end is 8, depth becomes 1 and the relation is Below.
  const std::size_t prefix_end = stored.size() - s.size();
  std::size_t depth = 0;
  while (!next_component(s).empty()) ++depth;
  if (depth == 0) return {Relation::Equal, prefix_end, 0};
  return {Relation::Below, prefix_end, depth};
}

}  // namespace

std::optional<EmbeddedNode> find_embedded_node(EmbeddedTable table, std::string_view path) {
  for (const auto& e : table) {
    const Relation r = relate(path, e.path);
    if (r.kind == Relation::Equal) return EmbeddedNode{e.path, &e};
    if (r.kind == Relation::Below) return EmbeddedNode{e.path.substr(0, r.prefix_end), nullptr};
  }
  return std::nullopt;
}

std::vector<const EmbeddedEntry*> embedded_directory_files(EmbeddedTable table,
                                                           const EmbeddedNode& dir) {
  std::vector<const EmbeddedEntry*> out;
  if (!dir.is_directory()) return out;
  for (const auto& e : table) {
    const Relation r = relate(dir.path, e.path);
    if (r.kind == Relation::Below && r.depth == 1) out.push_back(&e);
  }
  return out;
}

std::optional<std::string> embedded_contents(const EmbeddedEntry& entry) {
  if (!entry.brotli) return std::string(reinterpret_cast<const char*>(entry.data), entry.size);
  // The buffer is exactly original_size bytes, so a stream that decodes to fewer bytes, or does
  // not fit, yields nullopt.
  std::string out(entry.original_size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.original_size)
    return std::nullopt;
  return out;
}

}  // namespace vantrel
