#pragma once

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"

namespace vantrel {

// Calls the command `name` of the command table with the JSON `args`, as the router would.
inline CommandReply call_command(AppState& state, std::string_view name, std::string_view args) {
  auto table = command_table();
  auto cmd = std::ranges::find(table, name, &Command::name);
  EXPECT_NE(cmd, table.end()) << name;
  if (cmd == table.end()) return {false, "no such command"};
  auto taken = take_command_args(name, cmd->args.specs(), args, {});
  EXPECT_TRUE(taken.has_value()) << taken.error();
  if (!taken) return {false, taken.error()};
  return cmd->handler(state, *taken);
}

}  // namespace vantrel
