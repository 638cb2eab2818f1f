#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/command_args.hpp"
#include "core/events.hpp"
#include "core/reply.hpp"
#include "core/worker_pool.hpp"

namespace vantrel {

struct AppState;

// A command's work once its arguments are taken. The managed states are the fields of AppState.
using Handler = CommandReply (*)(AppState& state, const CommandArgs& args);

// One entry of a command table.
struct Command {
  std::string_view name;
  ArgList args;  // the JSON arguments, in the order they are taken
  Handler handler;
};

// One call of a page command, as the host hands it over.
struct CommandCall {
  std::string command;
  std::string args = "{}";  // the JSON text of the argument object
  // Takes the one answer of the call: a value or an error (an AppError object or a plain text).
  std::function<void(CommandReply)> reply;
  // Opens the per-call channel that the page passed as {"__channel__": id}.
  std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
};

// Routes the page's commands by exact name to the handlers of a command table, which run on the
// worker pool. The table must outlive the router.
class CommandRouter {
 public:
  CommandRouter(AppState& state, WorkerPool& pool, std::span<const Command> commands);

  // False when the name is not in the table (the call is then not answered here); otherwise the
  // handler is started and answers the call itself.
  bool invoke_handler(CommandCall call);

 private:
  const Command* find_command(std::string_view name) const;

  AppState& state_;
  WorkerPool& pool_;
  std::span<const Command> commands_;
  std::size_t shortest_name_ = 0;  // name lengths in the table, for a quick refusal
  std::size_t longest_name_ = 0;
};

// The shell's answer to a name that is not a command.
std::string command_not_found_text(std::string_view command);

}  // namespace vantrel
