/*
 * Loads an optional JSON behaviour file from the folder of the running program and provides typed
 * lookups into it. program_folder locates that folder, read_behaviour parses the file found there,
 * and the *_at helpers read single fields with fallbacks. A missing file, a missing key and a
 * value of the wrong type therefore all produce the caller's defaults.
 */
#include "behaviour.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vantrel::standin {

std::filesystem::path program_folder() {
  std::error_code ec;
  // Resolves the running executable through /proc/self/exe. If that link cannot be read, it falls
  // back to the current working directory.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

std::expected<Json, std::string> read_behaviour(const std::filesystem::path& folder) {
  const auto path = folder / kBehaviourFile;
  std::error_code ec;
  // A missing file is not an error and yields an empty object, so every lookup returns its
  // fallback. An error from exists also reports false and leads here.
  if (!std::filesystem::exists(path, ec)) return Json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(kBehaviourFile) + " cannot be opened");
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions off, text that fails to parse becomes a discarded value instead of throwing.
  // Valid JSON that is not an object, such as an array, is also rejected.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return std::unexpected(std::string(kBehaviourFile) + " is not a JSON object");
  }
  return value;
}

std::int64_t int_at(const Json& object, std::string_view key, std::int64_t fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  // Only integer numbers count, so 3.5 or "3" returns the fallback.
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

bool bool_at(const Json& object, std::string_view key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string string_at(const Json& object, std::string_view key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Returns a static empty object rather than a temporary, so the reference stays valid and lookups
// can be chained, as in object_at(object_at(b, "a"), "b"), without checking each level.
const Json& object_at(const Json& object, std::string_view key) {
  static const Json kEmpty = Json::object();
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

}  // namespace vantrel::standin
