#pragma once

#include <string>

#include "core/app_error.hpp"
#include "core/json.hpp"

namespace vantrel {

// A command's answer: the compact JSON text of its value, or of the error object.
struct CommandReply {
  bool ok = true;
  std::string body;

  friend bool operator==(const CommandReply&, const CommandReply&) = default;
};

inline CommandReply error_reply(const AppError& e) {
  return {false, e.to_json()};
}

CommandReply app_result_to_reply(const Result<json::Value>& result);

// The same rule for a described record as the success value.
template <class T>
CommandReply record_result_to_reply(const Result<T>& result) {
  if (!result) return error_reply(result.error());
  return {true, json::to_text(*result)};
}

// A command that answers no value answers null.
inline CommandReply record_result_to_reply(const Result<void>& result) {
  if (!result) return error_reply(result.error());
  return {true, "null"};
}

}  // namespace vantrel
