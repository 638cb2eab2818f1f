/*
 * Dispatches a page command by exact name to its table entry, takes its JSON arguments against the
 * entry's specs, and runs the handler on the worker pool, which then hands the reply to the call's
 * own callback. Name lengths recorded at construction let find_command refuse out-of-range names
 * before scanning.
 */
#include "commands/router.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

namespace vantrel {
namespace {

CommandReply run_command(AppState& state, const Command& command, const CommandCall& call) {
  try {
    // A bad or missing argument answers with the refusal, and the handler never runs.
    auto args = take_command_args(command.name, command.args.specs(), call.args, call.open_channel);
    if (!args) return refusal_reply(args.error());
    return command.handler(state, *args);
  } catch (const std::exception& e) {
    // Handlers report failures as values; this only keeps a stray exception from ending the
    // process with the call unanswered.
    return refusal_reply(fmt::format("command {} failed: {}", command.name, e.what()));
  }
}

}  // namespace

CommandRouter::CommandRouter(AppState& state, WorkerPool& pool, std::span<const Command> commands)
    : state_(state), pool_(pool), commands_(commands) {
  // An empty table leaves both bounds at zero, so find_command refuses every non-empty name.
  if (commands_.empty()) return;
  // Starting at SIZE_MAX lets the first name set the minimum.
  shortest_name_ = SIZE_MAX;
  for (const Command& c : commands_) {
    shortest_name_ = std::min(shortest_name_, c.name.size());
    longest_name_ = std::max(longest_name_, c.name.size());
  }
}

const Command* CommandRouter::find_command(std::string_view name) const {
  // Example: with names of 9 to 24 characters, a 30-character name is refused without the scan.
  if (name.size() < shortest_name_ || name.size() > longest_name_) return nullptr;
  for (const Command& c : commands_)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

bool CommandRouter::invoke_handler(CommandCall call) {
  const Command* command = find_command(call.command);
  // An entry with a null handler is treated like an unknown name.
  if (command == nullptr || command->handler == nullptr) return false;
  // The task keeps a pointer into the table, which must outlive it; without a reply callback, the
  // answer is dropped.
  pool_.spawn([&state = state_, command, call = std::move(call)] {
    CommandReply reply = run_command(state, *command, call);
    if (call.reply) call.reply(std::move(reply));
  });
  return true;
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace vantrel
