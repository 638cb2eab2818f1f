/*
 * Turns a JSON-valued Result into a reply: compact value text, or the error object.
 */
#include "core/reply.hpp"

#include "core/json_tree.hpp"

namespace vantrel {

CommandReply app_result_to_reply(const Result<json::Value>& result) {
  if (!result) return error_reply(result.error());
  return {true, json::write_value(*result)};
}

}  // namespace vantrel
