#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/json_tree.hpp"
#include "core/reply.hpp"
#include "core/worker_pool.hpp"

namespace vantrel {

// One call of a page command, as the host hands it over.
struct CommandCall {
  std::string command;
  json::Value args;  // the argument object
  // Takes the one answer of the call: a value or an error (an AppError object or a plain text).
  std::function<void(CommandReply)> reply;
  // Opens the per-call channel that the page passed as {"__channel__": id}.
  std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
};

// Routes the page's commands by exact name to their handlers, which run on the worker pool.
class CommandRouter {
 public:
  CommandRouter(AppState& state, WorkerPool& pool) : state_(state), pool_(pool) {}

  // False when the name is not a command (the call is then not answered here); otherwise the
  // handler is started and answers the call itself.
  bool invoke_handler(CommandCall call);

 private:
  AppState& state_;
  WorkerPool& pool_;
};

// The shell's answer to a name that is not a command.
std::string command_not_found_text(std::string_view command);

}  // namespace vantrel
