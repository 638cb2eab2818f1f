#pragma once

// The test-control file and the folder it lives in, shared by the stand-in server and CLI.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantrel::standin {

using Json = nlohmann::json;

inline constexpr std::string_view kBehaviourFile = "standin-behaviour.json";
inline constexpr std::string_view kJournalFile = "standin-journal.jsonl";

// The folder of the running program (the engine folder).
std::filesystem::path program_folder();

// The behaviour file of `folder`, read afresh: an empty object when the file does not exist, an
// error text when it cannot be read or is not a JSON object.
std::expected<Json, std::string> read_behaviour(const std::filesystem::path& folder);

// Member lookups that give `fallback` when the member is missing or of another type.
std::int64_t int_at(const Json& object, std::string_view key, std::int64_t fallback);
bool bool_at(const Json& object, std::string_view key, bool fallback);
std::string string_at(const Json& object, std::string_view key, std::string_view fallback);
// The member when it is an object, else an empty object.
const Json& object_at(const Json& object, std::string_view key);

}  // namespace vantrel::standin
